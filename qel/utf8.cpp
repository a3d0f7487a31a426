/*
 * Converts text both ways between UTF-8 and QString; the std::string directions pass explicit
 * sizes, so embedded NUL bytes survive.
 */
#include "utf8.h"

namespace qel {

QString Utf8::toQString(const char *text)
{
    return QString::fromUtf8(text);
}

QString Utf8::toQString(const std::string &text)
{
    return QString::fromUtf8(text.data(), int(text.size()));
}

std::string Utf8::fromQString(const QString &text)
{
    const QByteArray bytes = text.toUtf8();
    return std::string(bytes.constData(), size_t(bytes.size()));
}

} // namespace qel
