/*
 * Converts numbers to and from text and trims, strips, quotes, formats and splits UTF-8 strings.
 * Work that depends on characters goes through QString and back, while plain ASCII takes a
 * bytewise path in the trimming, case and splitting functions. The std::string overloads mostly
 * forward to the const char * ones, so the rules live in one place. The integer functions are
 * stamped out by one macro over shared templates. The functions keep no state between calls.
 */
#include "string.h"

#include "utf8.h"

#include <QString>
#include <QStringList>
#include <QVector>

#include <cstdio>
#include <cstring>

namespace qel {

namespace {

// The result is never null, so the std::string overloads do not reach the null branches of the
// pointer forms. Text after an embedded NUL is not seen.
const char *chars(const std::string &text)
{
    return text.c_str();
}

// Plain ASCII maps onto itself through UTF-16, so the helpers below skip the round trip for it:
// they run on every request of the web server.
bool isAscii(const char *text)
{
    for (; *text; ++text) {
        // The cast matters where char is signed: a UTF-8 lead byte such as 0xC3 would be negative
        // and pass as ASCII.
        if (static_cast<unsigned char>(*text) >= 0x80)
            return false;
    }
    return true;
}

// The white space QString::trimmed removes, as far as ASCII goes.
bool isAsciiSpace(char c)
{
    // The range from tab to carriage return also covers line feed, vertical tab and form feed.
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// Maps byte by byte and keeps the length, so it is valid only for text that has passed isAscii().
template<typename Map> std::string mapAscii(const char *text, Map map)
{
    std::string result(text);
    for (char &c : result)
        c = map(c);
    return result;
}

std::string pad(const QString &digits, int width, char fill)
{
    // The width is a minimum, so longer digits stay whole. The sign is part of the text being
    // padded: -5 at width 4 with fill 0 gives 00-5. The uchar cast keeps a fill above 0x7F from
    // being sign-extended.
    return Utf8::fromQString(digits.rightJustified(width, QChar(uchar(fill))));
}

// The QString reader for each type. `long` reads through the 32-bit readers on purpose.
template<typename T> struct Reader;
template<> struct Reader<int>
{
    static int read(const QString &s, bool *ok, int base) { return s.toInt(ok, base); }
};
template<> struct Reader<unsigned int>
{
    static unsigned int read(const QString &s, bool *ok, int base) { return s.toUInt(ok, base); }
};
template<> struct Reader<long>
{
    // 3000000000 does not fit 32 bits, so toInt clears ok and the caller gets its default even
    // where long has 64 bits.
    static long read(const QString &s, bool *ok, int base) { return s.toInt(ok, base); }
};
template<> struct Reader<unsigned long>
{
    // The largest value read is 4294967295; one more gives the default.
    static unsigned long read(const QString &s, bool *ok, int base) { return s.toUInt(ok, base); }
};
template<> struct Reader<long long>
{
    static long long read(const QString &s, bool *ok, int base) { return s.toLongLong(ok, base); }
};
template<> struct Reader<unsigned long long>
{
    static unsigned long long read(const QString &s, bool *ok, int base)
    {
        return s.toULongLong(ok, base);
    }
};

// The ok flag, not the value, decides, so a text of 0 is told apart from one that is no number. An
// empty text fails the conversion and gives def as well.
template<typename T> T readDecimal(const char *text, T def)
{
    if (!text)
        return def;
    bool ok = false;
    const T value = Reader<T>::read(Utf8::toQString(text), &ok, 10);
    return ok ? value : def;
}

template<typename T> T readHex(const char *text, T def)
{
    if (!text || !*text)
        return def;
    QString s = Utf8::toQString(text);
    // One trailing h, looked at before any white space.
    if (s.endsWith(QLatin1Char('h')) || s.endsWith(QLatin1Char('H')))
        s.chop(1);
    bool ok = false;
    // Base 16 accepts a 0x prefix, so 0x1F and 1Fh both give 31. In "1Fh " the last character is a
    // space, the h stays, and the result is def. The type's range applies here too: FFFFFFFF is
    // too large for int and gives def.
    const T value = Reader<T>::read(s, &ok, 16);
    return ok ? value : def;
}

template<typename T> std::string writeHex(T value, int width, char fill, bool upperCase)
{
    // Signed values are widened first, so a negative one shows its 64-bit two's complement.
    using Wide = std::conditional_t<std::is_signed_v<T>, long long, unsigned long long>;
    // An int of -1 becomes ffffffffffffffff, while an unsigned int with all bits set stays
    // ffffffff.
    QString digits = QString::number(static_cast<qulonglong>(static_cast<Wide>(value)), 16);
    // Case is changed before padding, so a letter used as fill keeps its own case.
    if (upperCase)
        digits = digits.toUpper();
    return pad(digits, width, fill);
}

} // namespace

// Defines the six functions of one integer type: two writers, and a decimal and a hexadecimal
// reader, each in a pointer and a std::string form. The definitions must match the signatures that
// the declaring macro in the header produces.
#define QEL_STRING_DEFINE_INTEGER(Type, Name)                                                      \
    std::string String::toString(Type value, int width, char fill)                                 \
    {                                                                                              \
        return pad(QString::number(value, 10), width, fill);                                       \
    }                                                                                              \
    std::string String::toHex(Type value, int width, char fill, bool upperCase)                    \
    {                                                                                              \
        return writeHex(value, width, fill, upperCase);                                            \
    }                                                                                              \
    Type String::to##Name(const char *text, Type def)                                              \
    {                                                                                              \
        return readDecimal<Type>(text, def);                                                       \
    }                                                                                              \
    Type String::to##Name(const std::string &text, Type def)                                       \
    {                                                                                              \
        return readDecimal<Type>(chars(text), def);                                                \
    }                                                                                              \
    Type String::hexTo##Name(const char *text, Type def)                                           \
    {                                                                                              \
        return readHex<Type>(text, def);                                                           \
    }                                                                                              \
    Type String::hexTo##Name(const std::string &text, Type def)                                    \
    {                                                                                              \
        return readHex<Type>(chars(text), def);                                                    \
    }

// The same type list drives the declarations. A type added to it also needs a Reader
// specialization above, because the primary template has no definition.
QEL_STRING_INTEGER_TYPES(QEL_STRING_DEFINE_INTEGER)
#undef QEL_STRING_DEFINE_INTEGER

std::string String::toString(float value, int precision, bool scientific)
{
    // Widening is exact, so enough digits reveal the float's own rounding: 0.1f with precision 10
    // gives 0.1000000015.
    return toString(double(value), precision, scientific);
}

std::string String::toString(double value, int precision, bool scientific)
{
    // With precision 2, 1234.5 is written as 1234.50, or as 1.23e+03 in scientific form.
    return Utf8::fromQString(QString::number(value, scientific ? 'e' : 'f', precision));
}

float String::toFloat(const char *text, float def)
{
    if (!text)
        return def;
    bool ok = false;
    const float value = Utf8::toQString(text).toFloat(&ok);
    return ok ? value : def;
}

float String::toFloat(const std::string &text, float def)
{
    return toFloat(chars(text), def);
}

double String::toDouble(const char *text, double def)
{
    if (!text)
        return def;
    bool ok = false;
    const double value = Utf8::toQString(text).toDouble(&ok);
    return ok ? value : def;
}

double String::toDouble(const std::string &text, double def)
{
    return toDouble(chars(text), def);
}

std::string String::trim(const char *text)
{
    if (!text)
        return std::string();
    if (isAscii(text)) {
        // Both ends move inwards over the caller's buffer and one copy is made at the end. The
        // comparisons of text with end stop the loops on text that is all white space, which
        // leaves an empty result.
        const char *end = text + std::strlen(text);
        while (text < end && isAsciiSpace(*text))
            ++text;
        while (end > text && isAsciiSpace(end[-1]))
            --end;
        return std::string(text, end);
    }
    // Text with other characters needs Qt's Unicode rules, which also remove a no-break space.
    return Utf8::fromQString(Utf8::toQString(text).trimmed());
}

std::optional<bool> String::switchOf(const std::string &text)
{
    const std::string word = toLower(trim(text));
    if (word == "true" || word == "yes" || word == "on")
        return true;
    if (word == "false" || word == "no" || word == "off")
        return false;
    // Reading twice with different defaults exposes a failed conversion, which a single default
    // could not, as it might be the real value. The word abc gives 0 and 1, so there is no answer;
    // 2 gives 2 both times and is on; 0 gives 0 both times and is off.
    const long long number = toLongLong(word, 0);
    if (number != toLongLong(word, 1))
        return std::nullopt; // not a number: the two defaults came back
    return number != 0;
}

bool String::toSwitch(const std::string &text)
{
    return switchOf(text).value_or(false);
}

std::string String::trim(const std::string &text)
{
    return trim(chars(text));
}

std::string String::toUpper(const char *text)
{
    if (!text)
        return std::string();
    if (isAscii(text))
        return mapAscii(text,
                        [](char c) { return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c; });
    // Full Unicode mapping can change the length, as when ß becomes SS, so it cannot be done in
    // place like the ASCII path.
    return Utf8::fromQString(Utf8::toQString(text).toUpper());
}

std::string String::toUpper(const std::string &text)
{
    return toUpper(chars(text));
}

std::string String::toLower(const char *text)
{
    if (!text)
        return std::string();
    if (isAscii(text))
        return mapAscii(text,
                        [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; });
    return Utf8::fromQString(Utf8::toQString(text).toLower());
}

std::string String::toLower(const std::string &text)
{
    return toLower(chars(text));
}

std::string String::toAscii(const char *text)
{
    // Form KD splits é into e and a combining accent, and the fi ligature into two letters, so the
    // loop below keeps the plain letters and drops the accent. A character without such a
    // decomposition, such as ß, disappears entirely.
    const QString decomposed = Utf8::toQString(text).normalized(QString::NormalizationForm_KD);
    QString ascii;
    ascii.reserve(decomposed.size());
    for (const QChar c : decomposed) {
        if (c.unicode() < 0x80)
            ascii.append(c);
    }
    return Utf8::fromQString(ascii);
}

std::string String::toAscii(const std::string &text)
{
    return toAscii(chars(text));
}

std::string String::strip(const char *text, const char *chars, bool anyOf)
{
    if (!text || !*text)
        return std::string();
    if (!chars || !*chars)
        return text;

    // Whole characters, so that a multi-byte character is never cut in half.
    QVector<uint> result = Utf8::toQString(text).toUcs4();
    const QVector<uint> set = Utf8::toQString(chars).toUcs4();
    // The number of characters that one match removes: a single one in anyOf mode, otherwise the
    // whole sequence.
    const int n = anyOf ? 1 : set.size();

    // Reads n characters from pos on, so callers must first check that at least n remain.
    auto occursAt = [&](int pos) {
        if (anyOf)
            return set.contains(result.at(pos));
        for (int i = 0; i < n; ++i) {
            if (result.at(pos + i) != set.at(i))
                return false;
        }
        return true;
    };

    bool removed = true;
    // Each round tries the front once and then the back, until neither matches. The order shows
    // when matches overlap: stripping aba as a whole from ababa takes the front and leaves ba,
    // which is too short for another match.
    while (removed && !result.isEmpty()) {
        removed = false;
        if (result.size() >= n && occursAt(0)) {
            result.remove(0, n);
            removed = true;
            if (result.isEmpty())
                break;
        }
        if (result.size() >= n && occursAt(result.size() - n)) {
            result.remove(result.size() - n, n);
            removed = true;
        }
    }
    return Utf8::fromQString(QString::fromUcs4(result.constData(), result.size()));
}

std::string String::strip(const std::string &text, const char *chars, bool anyOf)
{
    return strip(text.c_str(), chars, anyOf);
}

std::string String::unquote(const char *text)
{
    // The two kinds need not match or pair up: a lone quote at one end goes too, while quotes
    // inside the text stay.
    return strip(text, "\"'", true);
}

std::string String::unquote(const std::string &text)
{
    return unquote(chars(text));
}

std::string String::quote(const char *text, const char *quoteText)
{
    const std::string body = orEmpty(text);
    const std::string q = orEmpty(quoteText);
    // Empty text becomes an empty quoted text. Without this case, the check for a lone quote
    // further down would be reached with nothing to wrap.
    if (body.empty())
        return q + q;
    if (q.empty())
        return body;

    const bool opens = body.compare(0, q.size(), q) == 0;
    // The size test comes first because the subtraction is unsigned and would wrap for a body
    // shorter than the quote. The front comparison needs no such test, since compare() clamps the
    // length.
    const bool closes
        = body.size() >= q.size() && body.compare(body.size() - q.size(), q.size(), q) == 0;
    // Each end is completed on its own, so "a gains only its closing quote and an already quoted
    // text is unchanged. A text that is a single quote character counts as both opened and closed,
    // and ends up as three of them.
    std::string result = body;
    if (!opens)
        result.insert(0, q);
    if (!closes)
        result.append(q);
    // The text was the quote itself: it still needs one on each side.
    if (result == q)
        result = q + body + q;
    return result;
}

std::string String::quote(const std::string &text, const char *quoteText)
{
    return quote(chars(text), quoteText);
}

std::string String::inDoubleQuotes(const std::string &text)
{
    return '"' + text + '"';
}

const char *String::orEmpty(const char *text)
{
    // The pointer is either the caller's own or a string literal, so there is nothing to free.
    return text ? text : "";
}

std::string String::quote(const char *text)
{
    return quote(text, "\"");
}

std::string String::quote(const std::string &text)
{
    return quote(chars(text), "\"");
}

std::string String::format(const char *format, ...)
{
    // Must come before vformat(), whose std::string parameter cannot be built from a null pointer.
    if (!format || !*format)
        return std::string();
    va_list arguments;
    va_start(arguments, format);
    const std::string result = vformat(format, arguments);
    va_end(arguments);
    return result;
}

// Receives the call from the std::string template, whose c_str() is never null, so no null check
// is needed.
std::string String::formatArgs(const char *format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    const std::string result = vformat(format, arguments);
    va_end(arguments);
    return result;
}

std::string String::vformat(const std::string &format, va_list arguments)
{
    constexpr size_t step = 4096;
    std::vector<char> buffer(step);
    for (;;) {
        // Each attempt consumes its own copy: a va_list cannot be read twice.
        va_list attempt;
        va_copy(attempt, arguments);
        // vsnprintf returns the full length the text needs without its final NUL, even when the
        // buffer is too small. That lets the second attempt succeed without guessing.
        const int needed = vsnprintf(buffer.data(), buffer.size(), format.c_str(), attempt);
        va_end(attempt);
        // Covers both a formatting error (negative) and an empty result (0).
        if (needed <= 0)
            return std::string();
        // The comparison is strict because the NUL takes a byte. A text of 4096 characters does
        // not fit the first buffer; it grows to (4096 / 4096 + 1) * 4096 = 8192 bytes and the next
        // pass returns.
        if (size_t(needed) < buffer.size())
            return std::string(buffer.data(), size_t(needed));
        // Grow in whole steps, straight to the size the text needs.
        buffer.resize((size_t(needed) / step + 1) * step);
    }
}

std::vector<std::string> String::split(const char *text, const char *separator)
{
    std::vector<std::string> parts;
    if (!text || !*text)
        return parts;
    // An empty separator has to be handled before the loop below: strstr would match it at the
    // start each time and never advance.
    if (!separator || !*separator) {
        parts.emplace_back(text);
        return parts;
    }
    if (isAscii(text) && isAscii(separator)) {
        const size_t step = std::strlen(separator);
        const char *start = text;
        // Each piece ends where the next separator begins and the search resumes just after it, so
        // "a,,b" gives a, an empty piece and b.
        for (const char *at; (at = std::strstr(start, separator)); start = at + step)
            parts.emplace_back(start, at);
        // The rest after the last separator is a piece as well, so "a," ends with an empty one, as
        // KeepEmptyParts does on the Qt path.
        parts.emplace_back(start);
        return parts;
    }
    const QStringList pieces = Utf8::toQString(text).split(Utf8::toQString(separator),
                                                           Qt::KeepEmptyParts, Qt::CaseSensitive);
    parts.reserve(size_t(pieces.size()));
    for (const QString &piece : pieces)
        parts.push_back(Utf8::fromQString(piece));
    return parts;
}

std::vector<std::string> String::split(const std::string &text, const char *separator)
{
    return split(chars(text), separator);
}

std::vector<std::string> String::split(const char *text, char separator)
{
    // A NUL separator makes this an empty string, which returns the whole text as one piece.
    const char sep[2] = { separator, '\0' };
    return split(text, sep);
}

std::vector<std::string> String::split(const std::string &text, char separator)
{
    return split(chars(text), separator);
}

} // namespace qel
