/*
 * Turns a TableLayout into the SQL of a table with one row per key: its column list gives the
 * names, placeholders, bound values and members read back. Operations on a row take database()
 * first, check the key, then prepare and run. insert and update build different texts and meet in
 * write; store picks between them by looking for the row. A layout's first column must be the key,
 * since checkRecord and store take it from there.
 */
#include "recorddao.h"

#include "qel/exception.h"

#include "model/device.h"
#include "model/devicedialcfg.h"
#include "model/deviceeventapp.h"
#include "model/devicemailcfg.h"
#include "model/deviceschedule.h"
#include "model/deviceshutcfg.h"
#include "model/kesconfig.h"
#include "model/notifyconfig.h"

namespace kestravon {

// Only a reference to the layout is kept, so it must outlive the object, as the function-local
// statics of ScheduleDAO and ShutCfgDAO do.
template<typename R>
RecordDAO<R>::RecordDAO(qel::SqlDataBase *db, const char *table, const TableLayout<R> &layout)
    : TableDAO(db, table, layout.defaultName)
    , layout(layout)
{ }

template<typename R>
RecordDAO<R>::RecordDAO(qel::SqlDataBase *db, const std::string &table,
                        const TableLayout<R> &layout)
    : TableDAO(db, table, layout.defaultName)
    , layout(layout)
{ }

template<typename R> RecordDAO<R>::~RecordDAO() = default;

template<typename R> void RecordDAO<R>::create()
{
    qel::SqlDataBase &base = database();
    std::string sql = "CREATE TABLE " + table + " (";
    for (std::size_t i = 0; i < layout.columns.size(); ++i)
        sql += std::string(i ? ", " : " ") + layout.columns[i].name + ' '
            + layout.columns[i].sqlType;
    base.prepare(sql + ")").exec();
}

template<typename R> R RecordDAO<R>::select(const char *id)
{
    R record;
    qel::SqlDataBase &base = database();
    checkId(id, layout.key.selectError);
    qel::SqlQuery query = base.prepare(selectText() + " WHERE id = :id");
    query.bindValue(":id", qel::Variant(id));
    query.exec();
    if (query.first())
        record = readRow(query);
    return record;
}

template<typename R> R RecordDAO<R>::select(const std::string &id)
{
    return select(id.c_str());
}

template<typename R> R RecordDAO<R>::select(const std::string &id, StoredValueFaults *faults)
{
    R record;
    qel::SqlDataBase &base = database();
    checkId(id.c_str(), layout.key.selectError);
    qel::SqlQuery query = base.prepare(selectText() + " WHERE id = :id");
    query.bindValue(":id", qel::Variant(id));
    query.exec();
    if (query.first())
        record = readRow(query, faults);
    return record;
}

template<typename R> void RecordDAO<R>::remove(const char *id)
{
    qel::SqlDataBase &base = database();
    checkId(id, layout.key.removeError);
    qel::SqlQuery query = base.prepare("DELETE FROM " + table + " WHERE id = :id");
    query.bindValue(":id", qel::Variant(id));
    query.exec();
}

template<typename R> void RecordDAO<R>::remove(const std::string &id)
{
    remove(id.c_str());
}

// Names and placeholders grow in one pass and so pair up by position: "id, idList" with ":id,
// :idList". Columns whose updated is false are written here too.
template<typename R> void RecordDAO<R>::insert(const R &record)
{
    std::string names, holders;
    for (const TableColumn<R> &column : layout.columns) {
        names += std::string(names.empty() ? "" : ", ") + column.name;
        holders += std::string(holders.empty() ? ":" : ", :") + column.name;
    }
    write(record, "INSERT INTO " + table + " (" + names + ") VALUES (" + holders + ")", false);
}

template<typename R> void RecordDAO<R>::update(const R &record)
{
    std::string sets;
    // Starting at 1 leaves the key out of SET; write still binds it for the WHERE clause, provided
    // the key column has updated set. Starting at 0 gives "SET id = :id, ... WHERE id = :id": the
    // same value in both places, so the row keeps its key.
    for (std::size_t i = layout.updateSetsKey ? 0 : 1; i < layout.columns.size(); ++i) {
        const TableColumn<R> &column = layout.columns[i];
        if (column.updated)
            sets += std::string(sets.empty() ? "" : ", ") + column.name + " = :" + column.name;
    }
    write(record, "UPDATE " + table + " SET " + sets + layout.gap + "WHERE id = :id", true);
}

template<typename R> void RecordDAO<R>::store(const R &record)
{
    // Called only to refuse a null database, so that this is reported before a missing key, as in
    // the other operations.
    database();
    checkRecord(record);
    if (hasRow(layout.columns.front().value(record)))
        update(record);
    else
        insert(record);
}

// readRow fetches values by position, so the columns must stand in layout order.
template<typename R> std::string RecordDAO<R>::selectText() const
{
    std::string sql = "SELECT ";
    for (std::size_t i = 0; i < layout.columns.size(); ++i)
        sql += std::string(i ? ", " : "") + layout.columns[i].name;
    return sql + layout.gap + "FROM " + table;
}

template<typename R>
R RecordDAO<R>::readRow(const qel::SqlQuery &query, StoredValueFaults *faults) const
{
    R record;
    for (std::size_t i = 0; i < layout.columns.size(); ++i) {
        const TableColumn<R> &column = layout.columns[i];
        const qel::Variant value = query.value(int(i));
        const std::string held = unusableValue(column.kind, value);
        if (held.empty()) {
            column.read(record, value);
        } else if (faults) {
            // The last entry is the column's default, taken from a fresh record: the value the
            // caller gets instead of the stored one.
            faults->push_back({ column.name, held, column.value(R()).toStdString() });
        }
    }
    return record;
}

template<typename R> void RecordDAO<R>::checkId(const char *id, const char *error) const
{
    if (!id || (!layout.key.numeric && !*id))
        throw qel::InvalidArgumentException(error, qel::ErrorCode::InvalidArgument);
}

// A numeric key counts as missing when it is 0, a text key when it is empty.
template<typename R> void RecordDAO<R>::checkRecord(const R &record) const
{
    const qel::Variant key = layout.columns.front().value(record);
    if (layout.key.numeric ? key.toUInt() == 0 : key.toStdString().empty())
        throw qel::InvalidArgumentException(layout.key.recordError,
                                            qel::ErrorCode::InvalidArgument);
}

template<typename R>
void RecordDAO<R>::write(const R &record, const std::string &sql, bool updating)
{
    qel::SqlDataBase &base = database();
    checkRecord(record);
    qel::SqlQuery query = base.prepare(sql);
    for (const TableColumn<R> &column : layout.columns) {
        // In an update, a column with updated false has no placeholder in the SET list, so it is
        // not bound.
        if (column.updated || !updating)
            query.bindValue(std::string(":") + column.name, column.value(record));
    }
    query.exec();
}

// The member templates are defined in this source file, so a further record type needs its own
// line here or its users fail to link.
template class RecordDAO<KesConfig>;
template class RecordDAO<NotifyConfig>;
template class RecordDAO<Device>;
template class RecordDAO<DeviceSchedule>;
template class RecordDAO<DeviceMailCfg>;
template class RecordDAO<DeviceEventApp>;
template class RecordDAO<DeviceDialCfg>;
template class RecordDAO<DeviceShutCfg>;

} // namespace kestravon
