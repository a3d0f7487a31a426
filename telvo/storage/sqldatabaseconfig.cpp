/*
 * Keeps the settings of one connection as plain values: copying goes through assign, and the
 * std::string overloads pass to the const char * ones, so the rules for null and empty arguments
 * are kept in one place.
 */
#include "sqldatabaseconfig.h"

#include "qel/lookup.h"

namespace qel {

SqlDataBaseConfig::SqlDataBaseConfig() = default;

SqlDataBaseConfig::SqlDataBaseConfig(const SqlDataBaseConfig &other)
{
    // A virtual call made during construction runs this class's assign, not an override in a
    // derived class.
    assign(other);
}

SqlDataBaseConfig &SqlDataBaseConfig::operator=(const SqlDataBaseConfig &other)
{
    assign(other);
    return *this;
}

SqlDataBaseConfig::~SqlDataBaseConfig() = default;

void SqlDataBaseConfig::assign(const SqlDataBaseConfig &other)
{
    // The fields are listed by hand: a new one must be added here and in reset, or copies lose it
    // and reset leaves it set.
    driver = other.driver;
    databaseName = other.databaseName;
    hostName = other.hostName;
    userName = other.userName;
    password = other.password;
    port = other.port;
    options = other.options;
}

void SqlDataBaseConfig::reset()
{
    driver.clear();
    databaseName.clear();
    hostName.clear();
    userName.clear();
    password.clear();
    port = 0;
    clearOptions();
}

void SqlDataBaseConfig::clearOptions()
{
    options.clear();
}

void SqlDataBaseConfig::setOption(const char *name, const char *value)
{
    if (!name || !*name)
        return;
    // After setOption("A", "1"), setOption("A", "") drops the entry, so optionNames no longer
    // lists "A".
    if (!value || !*value)
        options.erase(name);
    else
        options[name] = value;
}

void SqlDataBaseConfig::setOption(const std::string &name, const std::string &value)
{
    setOption(name.c_str(), value.c_str());
}

std::string SqlDataBaseConfig::option(const char *name) const
{
    if (!name)
        return std::string();
    return qel::valueOr(options, name);
}

std::string SqlDataBaseConfig::option(const std::string &name) const
{
    return option(name.c_str());
}

std::vector<std::string> SqlDataBaseConfig::optionNames() const
{
    std::vector<std::string> names;
    // The map iterates in key order, which makes the result ascending without a sort.
    for (const auto &entry : options)
        names.push_back(entry.first);
    return names;
}

SqlDataBaseConfig SqlDataBaseConfig::sqliteReader(const std::string &path)
{
    SqlDataBaseConfig config;
    config.driver = "QSQLITE";
    config.databaseName = path;
    // The value has to be non-empty, because setOption would take an empty one as a removal.
    config.setOption("QSQLITE_OPEN_READONLY", "1");
    return config;
}

} // namespace qel
