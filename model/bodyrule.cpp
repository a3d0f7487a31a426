#include "bodyrule.h"

#include "qel/exception.h"
#include "qel/jsonarray.h"
#include "qel/jsonvalue.h"
#include "qel/string.h"

#include <cmath>
#include <cstdlib>
#include <string>

namespace kestravon {

namespace {

[[noreturn]] void refuse(const char *key, const char *what)
{
    throw qel::InvalidArgumentException(std::string(key) + " field " + what,
                                        qel::ErrorCode::InvalidArgument);
}

// The number a value stands for; false for a value that is none (a text that is not wholly a
// number, null, an array, an object).
bool numberOf(const qel::JsonValue &value, double &number)
{
    if (value.isDouble() || value.isBool()) {
        number = value.toDouble();
        return true;
    }
    if (!value.isString())
        return false;
    // Read as the records read it (JsonValue::toDouble), so that a text passes the check only
    // when it is stored as the number checked: "0x10" is none.
    number = qel::String::toDouble(value.toString(), std::nan(""));
    return !std::isnan(number);
}

bool within(double number, double low, double high)
{
    const double whole = std::trunc(number);
    return whole >= low && whole <= high; // NaN fails both
}

} // namespace

void BodyRule::check(const qel::JsonObject &body, const char *key) const
{
    if (m_kind == Unchecked)
        return;
    const qel::JsonValue value = body.value(key);
    if (value.isUndefined()) {
        if (m_kind == OptionalText)
            return;
        refuse(key, "not in request");
    }
    if (m_kind == Text || m_kind == OptionalText) {
        if (!value.isString())
            refuse(key, "is not a text");
        // A NUL would end the text where C strings and the database read it.
        if (value.toString().find('\0') != std::string::npos)
            refuse(key, "holds a NUL character");
        return;
    }
    if (m_kind == Mask && value.isArray()) {
        const qel::JsonArray bits = value.toArray();
        for (int i = 0; i < bits.size(); ++i) {
            double bit = 0;
            if (!numberOf(bits.at(i), bit))
                refuse(key, "is not a number");
            if (!within(bit, 0, m_high))
                refuse(key, "out of range");
        }
        return;
    }
    double number = 0;
    if (!numberOf(value, number))
        refuse(key, "is not a number");
    const double high = m_kind == Mask ? std::ldexp(1.0, static_cast<int>(m_high)) - 1 : m_high;
    if (!within(number, m_low, high))
        refuse(key, "out of range");
}

bool BodyRule::allows(double value) const
{
    if (m_kind == Number)
        return within(value, m_low, m_high);
    if (m_kind == Mask)
        return within(value, 0, std::ldexp(1.0, static_cast<int>(m_high)) - 1);
    return true;
}

} // namespace kestravon
