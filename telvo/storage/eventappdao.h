#pragma once

#include "recorddao.h"

#include "model/deviceeventapp.h"

namespace kestravon {

// The table "EVENTAPP": each device's ten most recent events (time in seconds and event code,
// pair 1 the most recent), keyed by device id; a null or empty id is refused with "Error:
// Device ID is empty.". The record's leading numbers and flags are not kept.
class EventAppDAO : public RecordDAO<DeviceEventApp>
{
public:
    EventAppDAO(qel::SqlDataBase *db, const char *table = nullptr);
    EventAppDAO(qel::SqlDataBase *db, const std::string &table);
    ~EventAppDAO() override;
};

} // namespace kestravon
