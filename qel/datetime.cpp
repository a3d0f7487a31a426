#include "datetime.h"
#include "utf8.h"

#include <QDateTime>
#include <QLocale>

namespace qel {

const char *const DateTime::DefaultFormat = "yyyy/MM/dd HH:mm:ss.zzz";

namespace {

// QDateTime::toString and fromString follow the system locale in Qt 5 (digits included); the
// C locale keeps machine-read texts the same on every machine.
std::string writeText(long long ms, const QString &format, int offsetMs)
{
    const QDateTime local = QDateTime::fromMSecsSinceEpoch(ms + offsetMs);
    return QLocale::c().toString(local, format).toStdString();
}

long long readText(const QString &text, const QString &format, bool *ok)
{
    const QDateTime local = QLocale::c().toDateTime(text, format);
    if (ok)
        *ok = local.isValid();
    return local.toMSecsSinceEpoch();
}

} // namespace

long long DateTime::now(int offsetMs)
{
    return QDateTime::currentMSecsSinceEpoch() + offsetMs;
}

std::string DateTime::toString(long long ms, const char *format, int offsetMs)
{
    return writeText(ms, Utf8::toQString(format ? format : DefaultFormat), offsetMs);
}

std::string DateTime::toString(long long ms, const std::string &format, int offsetMs)
{
    return writeText(ms, Utf8::toQString(format.c_str()), offsetMs);
}

long long DateTime::fromString(const char *text, const char *format)
{
    return readText(Utf8::toQString(text), Utf8::toQString(format), nullptr);
}

long long DateTime::fromString(const std::string &text, const std::string &format)
{
    return fromString(text.c_str(), format.c_str());
}

long long DateTime::fromString(const char *text, const char *format, bool *ok)
{
    return readText(Utf8::toQString(text), Utf8::toQString(format), ok);
}

long long DateTime::fromString(const std::string &text, const std::string &format, bool *ok)
{
    return fromString(text.c_str(), format.c_str(), ok);
}

int DateTime::utcOffset()
{
    return QDateTime::currentDateTime().offsetFromUtc() * 1000;
}

int DateTime::utcOffset(long long ms)
{
    return QDateTime::fromMSecsSinceEpoch(ms).offsetFromUtc() * 1000;
}

long long DateTime::addMSecs(long long ms, long long n)
{
    return ms + n;
}

long long DateTime::addSecs(long long ms, long long n)
{
    return ms + n * 1000;
}

long long DateTime::addMinutes(long long ms, long long n)
{
    return addSecs(ms, n * 60);
}

long long DateTime::addHours(long long ms, long long n)
{
    return addSecs(ms, n * 3600);
}

long long DateTime::addDays(long long ms, long long n)
{
    return QDateTime::fromMSecsSinceEpoch(ms).addDays(n).toMSecsSinceEpoch();
}

long long DateTime::addWeeks(long long ms, long long n)
{
    return addDays(ms, n * 7);
}

long long DateTime::addMonths(long long ms, int n)
{
    return QDateTime::fromMSecsSinceEpoch(ms).addMonths(n).toMSecsSinceEpoch();
}

long long DateTime::addYears(long long ms, int n)
{
    return QDateTime::fromMSecsSinceEpoch(ms).addYears(n).toMSecsSinceEpoch();
}

} // namespace qel
