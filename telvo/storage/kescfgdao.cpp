/*
 * Both constructors pass the RecordDAO base one static layout that ties four columns to members of
 * the record, the first of them the primary key.
 */
#include "kescfgdao.h"

namespace kestravon {

namespace {

const TableLayout<KesConfig> &tableLayout()
{
    // Built on the first call and shared by later ones; the member style is stored under the
    // column name listStyle.
    static const TableLayout<KesConfig> table {
        "KESCFG",
        { true, "Error: Table ID is null.", "Error: Device ID is null.",
          "Error: Table ID is null." },
        {
            numberColumn<&KesConfig::id>("id", "INTEGER PRIMARY KEY"),
            numberColumn<&KesConfig::detect>("detect"),
            numberColumn<&KesConfig::theme>("theme"),
            numberColumn<&KesConfig::style>("listStyle"),
        },
        false,
        " ",
    };
    return table;
}

} // namespace

KesCfgDAO::KesCfgDAO(qel::SqlDataBase *db, const char *table)
    : RecordDAO(db, table, tableLayout())
{ }

KesCfgDAO::KesCfgDAO(qel::SqlDataBase *db, const std::string &table)
    : RecordDAO(db, table, tableLayout())
{ }

KesCfgDAO::~KesCfgDAO() = default;

} // namespace kestravon
