/*
 * Describes the table of dialer settings to RecordDAO and adds no statements of its own. Each
 * layout entry ties a column to a DeviceDialCfg member, and both constructors pass the same
 * layout.
 */
#include "dialercfgdao.h"

namespace kestravon {

namespace {

const char *const IdError = "Error: Device ID is empty.";

const TableLayout<DeviceDialCfg> &tableLayout()
{
    // Built on the first call and shared by all objects of the class. The id is the primary key,
    // so a device has at most one row, with its eight phone numbers in columns of their own.
    static const TableLayout<DeviceDialCfg> table {
        "DIALCFG",
        { false, IdError, IdError, IdError },
        {
            textColumn<&DeviceDialCfg::id>("id", "TEXT PRIMARY KEY"),
            numberColumn<&DeviceDialCfg::trigger>("trigger"),
            numberColumn<&DeviceDialCfg::triggerTmr>("triggerTmr"),
            numberColumn<&DeviceDialCfg::outputTmr>("outputTmr"),
            textColumn<&DeviceDialCfg::phone1>("phone1"),
            textColumn<&DeviceDialCfg::phone2>("phone2"),
            textColumn<&DeviceDialCfg::phone3>("phone3"),
            textColumn<&DeviceDialCfg::phone4>("phone4"),
            textColumn<&DeviceDialCfg::phone5>("phone5"),
            textColumn<&DeviceDialCfg::phone6>("phone6"),
            textColumn<&DeviceDialCfg::phone7>("phone7"),
            textColumn<&DeviceDialCfg::phone8>("phone8"),
        },
        false,
        " ",
    };
    return table;
}

} // namespace

DialerCfgDAO::DialerCfgDAO(qel::SqlDataBase *db, const char *table)
    : RecordDAO(db, table, tableLayout())
{ }

DialerCfgDAO::DialerCfgDAO(qel::SqlDataBase *db, const std::string &table)
    : RecordDAO(db, table, tableLayout())
{ }

DialerCfgDAO::~DialerCfgDAO() = default;

} // namespace kestravon
