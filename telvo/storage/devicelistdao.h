#pragma once

#include "recorddao.h"

#include "model/device.h"

#include <map>
#include <string>

namespace kestravon {

// The table "DEVICELIST": every unit the agent has seen, keyed by its device id, with its
// identity and names only. The idPc column holds the time in milliseconds at which the row was
// first stored: insert writes the device's last there, and update never touches it. A null or
// empty id is refused with "Error: Device ID is empty.".
class DeviceListDAO : public RecordDAO<Device>
{
public:
    DeviceListDAO(qel::SqlDataBase *db, const char *table = nullptr);
    DeviceListDAO(qel::SqlDataBase *db, const std::string &table);
    ~DeviceListDAO() override;

    // Every row with an id, keyed by the id.
    virtual std::map<std::string, Device> selectAll();
};

} // namespace kestravon
