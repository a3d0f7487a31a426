#pragma once

#include "qel/jsonobject.h"

#include <cstdint>
#include <limits>
#include <string>

namespace kestravon {

// How one member of a settings body is checked before its record reads it, so that a value the
// lenient readers would turn into something else (1e30 into 0, -5 into 4294967291, "abc" into
// 0) is refused instead of stored. A number is a JSON number, a truth value (1 or 0) or a
// numeric text; it is truncated toward zero and must then lie within [low, high].
class BodyRule
{
public:
    enum Kind {
        Unchecked, // not taken from the body (the path names the unit)
        Number,
        Flag, // 0 or 1, true or false
        Text, // a JSON string
        OptionalText, // a JSON string, or absent for the empty text
        Mask, // a bit mask as its number, or an array of bit numbers 1 to high (0 adds none)
    };

    static constexpr BodyRule unchecked() { return BodyRule(Unchecked, 0, 0); }
    static constexpr BodyRule number(double low, double high)
    {
        return BodyRule(Number, low, high);
    }
    static constexpr BodyRule flag() { return BodyRule(Flag, 0, 1); }
    static constexpr BodyRule text() { return BodyRule(Text, 0, 0); }
    static constexpr BodyRule optionalText() { return BodyRule(OptionalText, 0, 0); }
    static constexpr BodyRule mask(int bits) { return BodyRule(Mask, 0, bits); }
    // Any value of the member's type, for members without a narrower meaning.
    static constexpr BodyRule uint32()
    {
        return number(0, std::numeric_limits<std::uint32_t>::max());
    }

    constexpr Kind kind() const { return m_kind; }
    constexpr double low() const { return m_low; }
    constexpr double high() const { return m_high; }
    constexpr bool isFlag() const { return m_kind == Flag; }

    // Throws qel::InvalidArgumentException (-202) whose message is the reply's text:
    // "<key> field not in request", "<key> field is not a number", "<key> field is not a text",
    // "<key> field holds a NUL character" or "<key> field out of range". A numeric text is read
    // as the records read it.
    void check(const qel::JsonObject &body, const char *key) const;
    // Whether a value read elsewhere (a stored one) lies within the rule's range. A flag takes
    // any number as a truth value; texts and unchecked members take any value.
    bool allows(double value) const;

private:
    constexpr BodyRule(Kind kind, double low, double high)
        : m_kind(kind)
        , m_low(low)
        , m_high(high)
    { }

    Kind m_kind;
    double m_low;
    double m_high;
};

} // namespace kestravon
