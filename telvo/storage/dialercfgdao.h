#pragma once

#include "recorddao.h"

#include "model/devicedialcfg.h"

namespace kestravon {

// The table "DIALCFG": each device's dialer settings, keyed by device id; a null or empty id is
// refused with "Error: Device ID is empty.".
class DialerCfgDAO : public RecordDAO<DeviceDialCfg>
{
public:
    DialerCfgDAO(qel::SqlDataBase *db, const char *table = nullptr);
    DialerCfgDAO(qel::SqlDataBase *db, const std::string &table);
    ~DialerCfgDAO() override;
};

} // namespace kestravon
