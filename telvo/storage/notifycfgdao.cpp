/*
 * Gives the RecordDAO base a static layout of four number columns, from which the base does the
 * reading and writing, so that only the constructors are left to define here.
 */
#include "notifycfgdao.h"

namespace kestravon {

namespace {

const TableLayout<NotifyConfig> &tableLayout()
{
    // One instance serves each object of the class, whichever constructor and table name it was
    // made with.
    static const TableLayout<NotifyConfig> table {
        "NOTIFYCFG",
        { true, "Error: Table ID is null.", "Error: Device ID is null.",
          "Error: Table ID is null." },
        {
            numberColumn<&NotifyConfig::id>("id", "INTEGER PRIMARY KEY"),
            numberColumn<&NotifyConfig::option>("option"),
            numberColumn<&NotifyConfig::valPercent>("valPercent"),
            numberColumn<&NotifyConfig::valSecond>("valSecond"),
        },
        false,
        " ",
    };
    return table;
}

} // namespace

NotifyCfgDAO::NotifyCfgDAO(qel::SqlDataBase *db, const char *table)
    : RecordDAO(db, table, tableLayout())
{ }

NotifyCfgDAO::NotifyCfgDAO(qel::SqlDataBase *db, const std::string &table)
    : RecordDAO(db, table, tableLayout())
{ }

NotifyCfgDAO::~NotifyCfgDAO() = default;

} // namespace kestravon
