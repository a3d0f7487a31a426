#pragma once

#include "tabledao.h"
#include "tablelayout.h"

#include <string>

namespace kestravon {

// The table-access classes of the tables that keep one record per key. Every operation that
// touches the database first refuses a null database (NullPointerException "Error: NULL
// database.", -200), then a missing key (InvalidArgumentException, -202, with the table's text),
// before anything is prepared. Statements are prepared anew on every call; failures of the
// database layer (DataException, -330) pass through unchanged: nothing is caught, logged or
// retried.
template<typename R> class RecordDAO : public TableDAO
{
public:
    ~RecordDAO() override;

    // Runs the CREATE TABLE statement; it fails when the table exists already.
    virtual void create();
    // The record of the first row with this key, or a default-constructed record (whose key
    // stays at its default) when there is none.
    virtual R select(const char *id);
    virtual R select(const std::string &id);
    // The same, with the stored values that were not used for want of the column's kind.
    R select(const std::string &id, StoredValueFaults *faults);
    // Deletes the key's row; a key without one is no error.
    virtual void remove(const char *id);
    virtual void remove(const std::string &id);
    // Fails when the key has a row already.
    virtual void insert(const R &record);
    // Overwrites the key's row; a key without one changes nothing.
    virtual void update(const R &record);
    // Updates the key's row when there is one, inserts it otherwise.
    virtual void store(const R &record);

protected:
    RecordDAO(qel::SqlDataBase *db, const char *table, const TableLayout<R> &layout);
    RecordDAO(qel::SqlDataBase *db, const std::string &table, const TableLayout<R> &layout);

    // "SELECT <every column> FROM <table>".
    std::string selectText() const;
    // The current row of an executed query; a value not of its column's kind leaves the member
    // at its default, and is told in faults when given.
    R readRow(const qel::SqlQuery &query, StoredValueFaults *faults = nullptr) const;
    void checkId(const char *id, const char *error) const;
    void checkRecord(const R &record) const;

    const TableLayout<R> &layout;

private:
    void write(const R &record, const std::string &sql, bool updating);
};

} // namespace kestravon
