/*
 * Describes the SCHEDULE table column by column and hands that description to RecordDAO, which
 * builds and runs all its statements; both constructors pass the same layout.
 */
#include "scheduledao.h"

namespace kestravon {

namespace {

// Built at first use and kept until the program ends, because each ScheduleDAO holds only a
// reference to it.
const TableLayout<DeviceSchedule> &tableLayout()
{
    // The id must stay first, where RecordDAO looks for the key. The closing true makes update set
    // the id as well, to the value its WHERE clause matches.
    static const TableLayout<DeviceSchedule> table {
        "SCHEDULE",
        { false, "Error: Table ID is null.", "Error: Device ID is null.",
          "Error: Table ID is null." },
        {
            textColumn<&DeviceSchedule::id>("id", "TEXT PRIMARY KEY"),
            numberColumn<&DeviceSchedule::idList>("idList"),
            numberColumn<&DeviceSchedule::status>("status"),
            numberColumn<&DeviceSchedule::activeDay>("activeDay"),
            boolColumn<&DeviceSchedule::specific>("specific"),
            numberColumn<&DeviceSchedule::year>("year"),
            numberColumn<&DeviceSchedule::month>("month"),
            numberColumn<&DeviceSchedule::day>("day"),
            numberColumn<&DeviceSchedule::hourOn>("hourOn"),
            numberColumn<&DeviceSchedule::minOn>("minOn"),
            numberColumn<&DeviceSchedule::utcOn>("utcOn"),
            numberColumn<&DeviceSchedule::hourOff>("hourOff"),
            numberColumn<&DeviceSchedule::minOff>("minOff"),
            numberColumn<&DeviceSchedule::utcOff>("utcOff"),
            numberColumn<&DeviceSchedule::allWeekDay>("allWeekDay"),
            numberColumn<&DeviceSchedule::allMonth>("allMonth"),
        },
        true,
        " ",
    };
    return table;
}

} // namespace

ScheduleDAO::ScheduleDAO(qel::SqlDataBase *db, const char *table)
    : RecordDAO(db, table, tableLayout())
{ }

ScheduleDAO::ScheduleDAO(qel::SqlDataBase *db, const std::string &table)
    : RecordDAO(db, table, tableLayout())
{ }

ScheduleDAO::~ScheduleDAO() = default;

} // namespace kestravon
