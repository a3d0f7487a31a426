#include "deviceid.h"

#include <cctype>

namespace kestravon {

namespace {

std::uint32_t fnv1a(const std::string &text)
{
    std::uint32_t h = 2166136261u;
    for (const char c : text) {
        h ^= static_cast<unsigned char>(c);
        h *= 16777619u;
    }
    return h;
}

// Where the number at the end of the path begins; the path's size when it ends in none. A
// number with a leading zero is not one the kernel gives.
std::size_t numberAt(const std::string &path)
{
    std::size_t begin = path.size();
    while (begin > 0 && std::isdigit(static_cast<unsigned char>(path[begin - 1])))
        --begin;
    if (begin == path.size() || (path[begin] == '0' && begin + 1 != path.size()))
        return path.size();
    return begin;
}

} // namespace

std::uint32_t DeviceId::pathHash(const std::string &path)
{
    std::uint32_t h = 0;
    for (const char c : path)
        h = (h + std::uint32_t(std::int32_t(static_cast<signed char>(c)))) << 2;
    return h;
}

std::uint32_t DeviceId::serialHash(const std::string &path)
{
    const std::uint32_t own = pathHash(path);
    const std::size_t begin = numberAt(path);
    if (begin == path.size() || path.size() - begin > 6)
        return own;
    const std::string name = path.substr(0, begin);
    const unsigned long number = std::stoul(path.substr(begin));
    for (unsigned long lower = 0; lower < number; ++lower) {
        if (pathHash(name + std::to_string(lower)) == own)
            return fnv1a(path);
    }
    return own;
}

std::uint32_t DeviceId::hidIdentifier(const std::string &path)
{
    const std::uint32_t h = fnv1a("hid:" + path);
    std::uint32_t id = 0;
    for (int k = 0; k < 4; ++k)
        id |= (((h >> (8 * k)) & 0xFF) % 255) << (8 * k);
    return id != 0 ? id : 1;
}

} // namespace kestravon
