#pragma once

#include "model/computer.h"
#include "model/telvodata.h"

#include <map>
#include <string>

namespace kestravon {

// What the web server holds for one host: its computer and, by device id, each unit's state.
class TelvoDataByHost : public qel::Object
{
public:
    TelvoDataByHost();
    TelvoDataByHost(const TelvoDataByHost &other);
    TelvoDataByHost &operator=(const TelvoDataByHost &other);
    ~TelvoDataByHost() override;

    virtual TelvoDataByHost &copy(const TelvoDataByHost &other);
    virtual void clear();

    std::map<std::string, TelvoData> devices; // ids compare byte for byte
    Computer computer;
};

} // namespace kestravon
