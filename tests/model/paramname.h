#pragma once

#include <cctype>
#include <cstddef>
#include <string>

namespace modeltest {

// A stable, readable name for case index of a value-parameterised test: the index, then the
// letters and digits of text, a minus sign spelt out and everything else one '_' (the test
// framework allows nothing else in a name).
inline std::string paramName(std::size_t index, const char *text)
{
    std::string name = std::to_string(index) + "_";
    for (const char *c = text ? text : ""; *c; ++c) {
        if (std::isalnum(static_cast<unsigned char>(*c)))
            name += *c;
        else if (*c == '-')
            name += name.back() == '_' ? "minus" : "_minus";
        else if (name.back() != '_')
            name += '_';
    }
    while (name.back() == '_')
        name.pop_back();
    return name;
}

} // namespace modeltest
