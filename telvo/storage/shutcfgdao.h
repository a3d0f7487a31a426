#pragma once

#include "recorddao.h"

#include "model/deviceshutcfg.h"

namespace kestravon {

// The table "SHUTCFG": each device's shutdown policy, keyed by device id; a null or empty id is
// refused with "Error: Device ID is empty.". devShutEnabled reads back only as 1 or 0 (any other
// stored value as its default), every other field as stored. counterPowerLo has the last column,
// which exists adds (default 10) to a table made before it.
class ShutCfgDAO : public RecordDAO<DeviceShutCfg>
{
public:
    ShutCfgDAO(qel::SqlDataBase *db, const char *table = nullptr);
    ShutCfgDAO(qel::SqlDataBase *db, const std::string &table);
    ~ShutCfgDAO() override;

    // True when the table is there, which then has the counterPowerLo column.
    bool exists() override;
};

} // namespace kestravon
