#pragma once

#include <map>
#include <string>
#include <vector>

namespace qel {

// The settings of one database connection: driver, database name, server and account, and the
// driver's connect options, kept ordered by name.
class SqlDataBaseConfig
{
public:
    SqlDataBaseConfig();
    // Starts empty, then takes the other's settings.
    SqlDataBaseConfig(const SqlDataBaseConfig &other);
    SqlDataBaseConfig &operator=(const SqlDataBaseConfig &other);
    virtual ~SqlDataBaseConfig();

    virtual void assign(const SqlDataBaseConfig &other);
    virtual void reset();
    virtual void clearOptions();
    // A null or empty name does nothing; a null or empty value removes the option.
    virtual void setOption(const char *name, const char *value);
    virtual void setOption(const std::string &name, const std::string &value);
    // Empty for a name that is not set (a null name too); never throws.
    virtual std::string option(const char *name) const;
    virtual std::string option(const std::string &name) const;
    // Ascending.
    virtual std::vector<std::string> optionNames() const;

    // A read-only connection to the SQLite file at path, which it neither creates nor changes.
    static SqlDataBaseConfig sqliteReader(const std::string &path);

    std::map<std::string, std::string> options;
    std::string driver;
    std::string databaseName; // the file's path for SQLite
    std::string hostName;
    int port = 0;
    std::string userName;
    std::string password;
};

} // namespace qel
