/*
 * Both constructors hand the RecordDAO base one static table layout, which pairs each column with
 * the functions that read and write its member. The columns are the id, then a date and a code for
 * each event pair.
 */
#include "eventappdao.h"

namespace kestravon {

namespace {

const char *const IdError = "Error: Device ID is empty.";

// A time in seconds: read as a 64-bit number, its low 32 bits kept.
template<std::uint32_t DeviceEventApp::*M> TableColumn<DeviceEventApp> dateColumn(const char *name)
{
    return { name,
             "INTEGER",
             [](const DeviceEventApp &e) { return qel::Variant(e.*M); },
             [](DeviceEventApp &e, const qel::Variant &v) {
                 // Going through 64 bits lets seconds past 2147483647 come back whole; a stored
                 // 4294967297 would keep only 1.
                 e.*M = std::uint32_t(std::uint64_t(v.toLongLong()));
             },
             true,
             StoredKind::Integer };
}

const TableLayout<DeviceEventApp> &tableLayout()
{
// For n = 1 this gives the columns dateEvent1 and idEvent1; the trailing comma joins them to the
// next pair.
#define KES_EVENT_PAIR_COLUMNS(n)                                                                  \
    dateColumn<&DeviceEventApp::dateEvent##n>("dateEvent" #n),                                     \
        numberColumn<&DeviceEventApp::idEvent##n>("idEvent" #n),
    static const TableLayout<DeviceEventApp> table {
        "EVENTAPP",
        { false, IdError, IdError, IdError },
        { textColumn<&DeviceEventApp::id>("id", "TEXT PRIMARY KEY"),
          KES_DEVICE_EVENT_PAIRS(KES_EVENT_PAIR_COLUMNS) },
        false,
        " ",
    };
#undef KES_EVENT_PAIR_COLUMNS
    return table;
}

} // namespace

EventAppDAO::EventAppDAO(qel::SqlDataBase *db, const char *table)
    : RecordDAO(db, table, tableLayout())
{ }

EventAppDAO::EventAppDAO(qel::SqlDataBase *db, const std::string &table)
    : RecordDAO(db, table, tableLayout())
{ }

EventAppDAO::~EventAppDAO() = default;

} // namespace kestravon
