#pragma once

#include "object.h"

#include <cstdarg>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

namespace qel {

// The integer types that have number/text helpers, with the name part of their functions.
// `long` is a 32-bit value throughout the suite, whatever the C++ type's width: texts outside
// that range read as the default.
#define QEL_STRING_INTEGER_TYPES(X)                                                                \
    X(int, Int)                                                                                    \
    X(unsigned int, UInt)                                                                          \
    X(long, Long)                                                                                  \
    X(unsigned long, ULong)                                                                        \
    X(long long, LongLong)                                                                         \
    X(unsigned long long, ULongLong)

// Static text helpers. Texts are UTF-8; a null const char* text counts as empty. Nothing here
// throws for bad input: a text that is not a number gives the caller's default.
class String : public Object
{
public:
    String() = default;

    using Object::toString;

#define QEL_STRING_DECLARE_INTEGER(Type, Name)                                                     \
    /* Decimal, padded on the left with fill up to width; never truncated. */                      \
    static std::string toString(Type value, int width = 0, char fill = '0');                       \
    /* Base 16 without prefix; a negative value is written as its 64-bit two's complement. */      \
    static std::string toHex(Type value, int width = 0, char fill = '0', bool upperCase = false);  \
    /* Decimal with optional sign and white space around it; anything else gives def. */           \
    static Type to##Name(const char *text, Type def = 0);                                          \
    static Type to##Name(const std::string &text, Type def = 0);                                   \
    /* Base 16, with an optional 0x prefix or a trailing h. */                                     \
    static Type hexTo##Name(const char *text, Type def = 0);                                       \
    static Type hexTo##Name(const std::string &text, Type def = 0);

    QEL_STRING_INTEGER_TYPES(QEL_STRING_DECLARE_INTEGER)
#undef QEL_STRING_DECLARE_INTEGER

    // Fixed ('f') or scientific ('e') notation with precision digits after the point.
    static std::string toString(float value, int precision, bool scientific = false);
    static std::string toString(double value, int precision, bool scientific = false);

    // C-locale decimal numbers; a value outside the type's range gives def.
    static float toFloat(const char *text, float def = 0.0f);
    static float toFloat(const std::string &text, float def = 0.0f);
    static double toDouble(const char *text, double def = 0.0);
    static double toDouble(const std::string &text, double def = 0.0);
    // A switch as people write it in a settings file: "true"/"yes"/"on" or "false"/"no"/"off"
    // (any case, white space around it ignored), else a number that is on when not 0. None for
    // any other text.
    static std::optional<bool> switchOf(const std::string &text);
    // As switchOf; any other text is off, as a text that is not a number reads as 0.
    static bool toSwitch(const std::string &text);

    // Unicode white space removed at both ends.
    static std::string trim(const char *text);
    static std::string trim(const std::string &text);
    // Unicode case mapping, independent of the locale.
    static std::string toUpper(const char *text);
    static std::string toUpper(const std::string &text);
    static std::string toLower(const char *text);
    static std::string toLower(const std::string &text);
    // Accents and compatibility forms reduced to plain letters; anything else outside ASCII
    // removed.
    static std::string toAscii(const char *text);
    static std::string toAscii(const std::string &text);

    // Removes every leading and trailing occurrence of one character of chars (anyOf) or of
    // the whole of chars; the front is looked at before the back.
    static std::string strip(const char *text, const char *chars, bool anyOf);
    static std::string strip(const std::string &text, const char *chars, bool anyOf);
    // Every double and single quote removed at both ends.
    static std::string unquote(const char *text);
    static std::string unquote(const std::string &text);
    // Puts quoteText at either end where it is not there yet.
    static std::string quote(const char *text, const char *quoteText);
    static std::string quote(const std::string &text, const char *quoteText);
    static std::string quote(const char *text);
    static std::string quote(const std::string &text);

    // The text between double quotes, as it is (nothing escaped): names and paths in messages.
    static std::string inDoubleQuotes(const std::string &text);
    // The text itself, or "" for a null pointer.
    static const char *orEmpty(const char *text);

    // printf-style formatting. Only our own texts are format strings: outside text goes in as
    // an argument ("%s").
    static std::string format(const char *format, ...) __attribute__((format(printf, 1, 2)));
    // The same with a std::string format. A template rather than a C variadic function:
    // va_start on a reference parameter is undefined.
    template<typename S, typename... Args,
             typename = std::enable_if_t<std::is_same_v<S, std::string>>>
    static std::string format(const S &format, Args... args)
    {
        return formatArgs(format.c_str(), args...);
    }
    static std::string vformat(const std::string &format, va_list arguments);

    // Every occurrence of separator splits; empty pieces stay. An empty text gives no pieces,
    // a null or empty separator the whole text.
    static std::vector<std::string> split(const char *text, const char *separator);
    static std::vector<std::string> split(const std::string &text, const char *separator);
    static std::vector<std::string> split(const char *text, char separator);
    static std::vector<std::string> split(const std::string &text, char separator);

private:
    // Carries the format attribute, so the compiler checks what reaches it from the std::string
    // form as far as it can (-Wformat=2 flags a format that is not a literal).
    static std::string formatArgs(const char *format, ...) __attribute__((format(printf, 1, 2)));
};

} // namespace qel
