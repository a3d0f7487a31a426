/*
 * Maps the table of known units to Device through a column layout that both constructors pass to
 * RecordDAO. The only query written here is selectAll, which turns the rows into a map by id.
 */
#include "devicelistdao.h"

namespace kestravon {

namespace {

const char *const IdError = "Error: Device ID is empty.";

// Written from last by insert, read into idPc.
TableColumn<Device> idPcColumn()
{
    // The two directions use different members: a last of 5000 is stored as the text "5000" and
    // comes back in idPc, while last has its own column.
    return { "idPc", "TEXT",
             [](const Device &d) { return qel::Variant(std::to_string((long long)d.last)); },
             [](Device &d, const qel::Variant &v) { d.idPc = v.toStdString(); }, false };
}

const TableLayout<Device> &tableLayout()
{
    static const TableLayout<Device> table {
        "DEVICELIST",
        { false, IdError, IdError, IdError },
        {
            textColumn<&Device::id>("id", "TEXT PRIMARY KEY"),
            signedColumn<&Device::family>("family"),
            signedColumn<&Device::model>("model"),
            textColumn<&Device::userName>("userName"),
            textColumn<&Device::userProd>("userProd"),
            textColumn<&Device::version>("version"),
            idPcColumn(),
            int64Column<&Device::last>("last"),
        },
        false,
        " ",
    };
    return table;
}

} // namespace

DeviceListDAO::DeviceListDAO(qel::SqlDataBase *db, const char *table)
    : RecordDAO(db, table, tableLayout())
{ }

DeviceListDAO::DeviceListDAO(qel::SqlDataBase *db, const std::string &table)
    : RecordDAO(db, table, tableLayout())
{ }

DeviceListDAO::~DeviceListDAO() = default;

std::map<std::string, Device> DeviceListDAO::selectAll()
{
    std::map<std::string, Device> devices;
    qel::SqlQuery query = database().prepare(selectText());
    query.exec();
    while (query.next()) {
        // Column 0 is the id, first in the layout. SQLite lets a TEXT primary key be null, so such
        // rows are skipped here.
        if (query.value(0).toStdString().empty())
            continue;
        const Device device = readRow(query);
        devices[device.id].copy(device);
    }
    return devices;
}

} // namespace kestravon
