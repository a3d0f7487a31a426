/*
 * Describes the SHUTCFG table for RecordDAO and brings older tables up to that description.
 * RecordDAO's statements name every column, so on a table without counterPowerLo they fail until
 * exists has run once and added it. The layout and that upgrade share the column's name and type.
 */
#include "shutcfgdao.h"

namespace kestravon {

namespace {

const char *const IdError = "Error: Device ID is empty.";
// Used by both CREATE TABLE and ALTER TABLE, so a new table and an upgraded one get the same
// column and default.
const char *const PowerLoColumn = "counterPowerLo";
const char *const PowerLoType = "INTEGER DEFAULT 10";

const TableLayout<DeviceShutCfg> &tableLayout()
{
    // The closing false keeps the id out of the SET list of an update, which starts at enabled;
    // the id then appears only in the WHERE clause.
    static const TableLayout<DeviceShutCfg> table {
        "SHUTCFG",
        { false, IdError, IdError, IdError },
        {
            textColumn<&DeviceShutCfg::id>("id", "TEXT PRIMARY KEY"),
            numberColumn<&DeviceShutCfg::enabled>("enabled"),
            numberColumn<&DeviceShutCfg::counterManual>("counterManual"),
            numberColumn<&DeviceShutCfg::counterOpBattery>("counterOpBattery"),
            numberColumn<&DeviceShutCfg::counterLoBattery>("counterLoBattery"),
            numberColumn<&DeviceShutCfg::counterFailure>("counterFailure"),
            numberColumn<&DeviceShutCfg::counterTimer>("counterTimer"),
            numberColumn<&DeviceShutCfg::counterBatLevel>("counterBatLevel"),
            numberColumn<&DeviceShutCfg::remCtrlDelay>("remCtrlDelay"),
            switchColumn<&DeviceShutCfg::devShutEnabled>("devShutEnabled"),
            // A command value, not a switch: it reads back as stored.
            numberColumn<&DeviceShutCfg::devStandByKeep>("devStandByKeep"),
            numberColumn<&DeviceShutCfg::devShutTimer>("devShutTimer"),
            numberColumn<&DeviceShutCfg::cliShutEnabled>("cliShutEnabled"),
            numberColumn<&DeviceShutCfg::cliHibernate>("cliHibernate"),
            numberColumn<&DeviceShutCfg::cliShutTimer>("cliShutTimer"),
            textColumn<&DeviceShutCfg::cliRun>("cliRun"),
            // Last, so that the column added to an older table lands where a new one has it.
            numberColumn<&DeviceShutCfg::counterPowerLo>(PowerLoColumn, PowerLoType),
        },
        false,
        "  ",
    };
    return table;
}

} // namespace

ShutCfgDAO::ShutCfgDAO(qel::SqlDataBase *db, const char *table)
    : RecordDAO(db, table, tableLayout())
{ }

ShutCfgDAO::ShutCfgDAO(qel::SqlDataBase *db, const std::string &table)
    : RecordDAO(db, table, tableLayout())
{ }

ShutCfgDAO::~ShutCfgDAO() = default;

// More than a query: it may alter the table. Rows already there then read 10 for the new column,
// and a later call finds the column and changes nothing.
bool ShutCfgDAO::exists()
{
    if (!RecordDAO::exists())
        return false;
    qel::SqlQuery columns = database().prepare("PRAGMA table_info(" + table + ")");
    columns.exec();
    const int name = columns.indexOf("name");
    while (columns.next()) {
        if (columns.value(name).toStdString() == PowerLoColumn)
            return true;
    }
    // Older tables lack the column, and without it the countdown length was lost at every
    // restart.
    database()
        .prepare("ALTER TABLE " + table + " ADD COLUMN " + PowerLoColumn + ' ' + PowerLoType)
        .exec();
    // Reached only when the column was added, since a failed ALTER TABLE throws.
    return true;
}

} // namespace kestravon
