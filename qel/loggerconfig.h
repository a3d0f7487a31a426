#pragma once

#include <string>

namespace qel {

// What a logger writes, and where: a plain record.
struct LoggerConfig
{
    LoggerConfig() = default;
    LoggerConfig(const std::string &name, int level, int output)
        : name(name)
        , level(level)
        , output(output)
    { }

    std::string name;
    int level = 5; // the lowest level written; FATAL by default
    int output = 0; // 0 nothing, 1 standard error, 2 the file, 3 both
    std::string filename;
};

} // namespace qel
