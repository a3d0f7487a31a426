#include "mailcfgdao.h"

#include "passwordcipher.h"

#include "qel/exception.h"

#include <set>

namespace kestravon {

namespace {

const char *const IdError = "Error: Device ID is empty.";
// The columns that came after the table, in their order at its end: exists adds them to an
// older one, rows kept, each with the value a row without it reads as.
const char *const CopyType = "TEXT DEFAULT ''";
const char *const TestTextType = "TEXT DEFAULT ''";
const char *const TestTimeType = "INTEGER DEFAULT 0";
const struct AddedColumn
{
    const char *name;
    const char *sqlType;
} AddedColumns[] = {
    { "cc", CopyType },           { "bcc", CopyType },          { "testresult", TestTextType },
    { "testtime", TestTimeType }, { "testtext", TestTextType },
};

// Read as stored: select opens it, so that a key that cannot be had costs only the password.
TableColumn<DeviceMailCfg> passwordColumn()
{
    return { "password", "TEXT",
             [](const DeviceMailCfg &m) {
                 return qel::Variant(PasswordCipher::protect(m.password));
             },
             [](DeviceMailCfg &m, const qel::Variant &v) {
                 m.password = v.toStdString();
             } };
}

// Recipient n of the list, empty past its end; select appends the columns in order.
template<std::size_t n> TableColumn<DeviceMailCfg> toColumn(const char *name)
{
    return { name, "TEXT",
             [](const DeviceMailCfg &m) {
                 return qel::Variant(n < m.to.size() ? m.to[n] : std::string());
             },
             [](DeviceMailCfg &m, const qel::Variant &v) {
                 m.to.push_back(v.toStdString());
             } };
}

// The first copy recipient of a list (the one the settings have); empty when there is none,
// which select reads back as no entry, as before the column was there.
template<std::vector<std::string> DeviceMailCfg::*list>
TableColumn<DeviceMailCfg> copyColumn(const char *name)
{
    return { name,
             CopyType,
             [](const DeviceMailCfg &m) {
                 return qel::Variant((m.*list).empty() ? std::string() : (m.*list).front());
             },
             [](DeviceMailCfg &m, const qel::Variant &v) {
                 const std::string text = v.toStdString();
                 m.*list = text.empty() ? std::vector<std::string>()
                                        : std::vector<std::string> { text };
             },
             true,
             StoredKind::Any };
}

const TableLayout<DeviceMailCfg> &tableLayout()
{
    static const TableLayout<DeviceMailCfg> table {
        "MAILCFG",
        { false, IdError, IdError, IdError },
        {
            textColumn<&DeviceMailCfg::id>("id", "TEXT PRIMARY KEY"),
            textColumn<&DeviceMailCfg::server>("server"),
            numberColumn<&DeviceMailCfg::port>("port"),
            textColumn<&DeviceMailCfg::from>("_from"),
            numberColumn<&DeviceMailCfg::auth>("auth"),
            textColumn<&DeviceMailCfg::username>("username"),
            passwordColumn(),
            numberColumn<&DeviceMailCfg::secure>("secure"),
            numberColumn<&DeviceMailCfg::enable>("enable"),
            toColumn<0>("to1"),
            toColumn<1>("to2"),
            toColumn<2>("to3"),
            toColumn<3>("to4"),
            toColumn<4>("to5"),
            // Last, so that the columns added to an older table land where a new one has them.
            copyColumn<&DeviceMailCfg::cc>("cc"),
            copyColumn<&DeviceMailCfg::bcc>("bcc"),
            textColumn<&DeviceMailCfg::testResult>("testresult", TestTextType),
            numberColumn<&DeviceMailCfg::testTime>("testtime", TestTimeType),
            textColumn<&DeviceMailCfg::testText>("testtext", TestTextType),
        },
        false,
        " ",
    };
    return table;
}

} // namespace

MailCfgDAO::MailCfgDAO(qel::SqlDataBase *db, const char *table)
    : RecordDAO(db, table, tableLayout())
{ }

MailCfgDAO::MailCfgDAO(qel::SqlDataBase *db, const std::string &table)
    : RecordDAO(db, table, tableLayout())
{ }

MailCfgDAO::~MailCfgDAO() = default;

bool MailCfgDAO::exists()
{
    if (!RecordDAO::exists())
        return false;
    qel::SqlQuery columns = database().prepare("PRAGMA table_info(" + table + ")");
    columns.exec();
    const int name = columns.indexOf("name");
    std::set<std::string> present;
    while (columns.next())
        present.insert(columns.value(name).toStdString());
    // Without them the copy recipients were answered as stored and lost at the next restart,
    // and a test mail's outcome never reached whoever asked for it.
    for (const AddedColumn &column : AddedColumns) {
        if (present.count(column.name) == 0)
            database()
                .prepare("ALTER TABLE " + table + " ADD COLUMN " + column.name + ' '
                         + column.sqlType)
                .exec();
    }
    return true;
}

DeviceMailCfg MailCfgDAO::select(const char *id)
{
    DeviceMailCfg record = RecordDAO::select(id);
    record.password = PasswordCipher::unprotect(record.password);
    return record;
}

DeviceMailCfg MailCfgDAO::select(const std::string &id, std::string *passwordFailure,
                                 StoredValueFaults *faults)
{
    DeviceMailCfg record = RecordDAO::select(id, faults);
    passwordFailure->clear();
    try {
        record.password = PasswordCipher::unprotect(record.password);
    } catch (const qel::Exception &e) {
        record.password.clear();
        *passwordFailure = e.getMessage();
    }
    return record;
}

} // namespace kestravon
