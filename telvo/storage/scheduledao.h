#pragma once

#include "recorddao.h"

#include "model/deviceschedule.h"

namespace kestravon {

// The table "SCHEDULE": each device's switch-off and switch-on schedule, keyed by device id.
// A null or empty id is refused by remove with "Error: Device ID is null." and by the other
// operations with "Error: Table ID is null.".
class ScheduleDAO : public RecordDAO<DeviceSchedule>
{
public:
    ScheduleDAO(qel::SqlDataBase *db, const char *table = nullptr);
    ScheduleDAO(qel::SqlDataBase *db, const std::string &table);
    ~ScheduleDAO() override;
};

} // namespace kestravon
