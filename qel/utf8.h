#pragma once

#include <QString>

#include <string>

namespace qel {

// The one conversion between the suite's texts (UTF-8 in std::string and const char*) and Qt's.
class Utf8
{
public:
    // A null pointer gives a null QString, "" an empty one. Malformed bytes become U+FFFD.
    static QString toQString(const char *text);
    // The whole text, embedded NUL bytes included.
    static QString toQString(const std::string &text);
    static std::string fromQString(const QString &text);
};

} // namespace qel
