#pragma once

#include "qel/exception.h"

#include <string>

namespace qel {

// A failure of the SQL toolkit: a DataException (-330) that also tells which kind of failure
// SQLite reported, so that its caller can wait for a lock, give up a row whose key is taken, or
// put a damaged file aside.
class SqlException : public DataException
{
public:
    // nativeCode: SQLite's result code as the toolkit reports it; 0 when it gives none.
    SqlException(const std::string &message, int nativeCode);
    SqlException(const SqlException &other) = default;
    SqlException &operator=(const SqlException &other) = default;

    // SQLite's primary result code (the low byte of an extended one).
    int nativeCode() const;
    // Another connection holds a lock the statement needs.
    bool isBusy() const;
    // The row breaks a constraint: its key is taken.
    bool isConstraint() const;
    // The file is no database, or a damaged one.
    bool isDamage() const;
    // A failure of the database as a whole (a lock, a full disk, an I/O error, damage), which may
    // have undone the open transaction; any other failure is the statement's own.
    bool isOfTheDatabase() const;
    // The statement names a table the database does not have (dropped by someone else).
    bool isMissingTable() const;

    Exception *clone() const override;
    [[noreturn]] void rethrow() const override;

private:
    int m_nativeCode;
};

} // namespace qel
