#pragma once

#include <QJsonValue>

#include <string>

namespace qel {

// The one-line log texts of JSON objects and arrays share their element form.
namespace JsonLogText {

// A text in double quotes with its quotes, backslashes and control characters escaped, so
// that a value from outside cannot break or forge a log line.
std::string quoted(const QString &text);
// The log text of one value: null, 1 or 0 for bools, a number as a stream writes a double,
// quoted texts, arrays and objects as their own log texts, "<undefined>" in quotes.
std::string element(const QJsonValue &value);

} // namespace JsonLogText

} // namespace qel
