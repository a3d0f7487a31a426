/*
 * Sorts SQLite failures into the kinds callers act on. The constructor reduces the result code to
 * its primary value once, and the predicates compare that stored value.
 */
#include "sqlexception.h"

namespace qel {

namespace {

// SQLite's primary result codes that the callers tell apart.
enum : int {
    Error = 1,
    Busy = 5,
    Locked = 6,
    NoMemory = 7,
    ReadOnly = 8,
    Interrupted = 9,
    IoError = 10,
    Corrupt = 11,
    Full = 13,
    CannotOpen = 14,
    Protocol = 15,
    Constraint = 19,
    NotADatabase = 26,
};

} // namespace

// The mask drops the extended part: 2067 & 0xFF is 19, a constraint failure. A code of 0 stays 0
// and matches no predicate.
SqlException::SqlException(const std::string &message, int nativeCode)
    : DataException(message, ErrorCode::Data)
    , m_nativeCode(nativeCode & 0xFF)
{ }

int SqlException::nativeCode() const
{
    return m_nativeCode;
}

bool SqlException::isBusy() const
{
    return m_nativeCode == Busy || m_nativeCode == Locked;
}

bool SqlException::isConstraint() const
{
    return m_nativeCode == Constraint;
}

bool SqlException::isDamage() const
{
    return m_nativeCode == Corrupt || m_nativeCode == NotADatabase;
}

bool SqlException::isOfTheDatabase() const
{
    switch (m_nativeCode) {
    case Busy:
    case Locked:
    case NoMemory:
    case ReadOnly:
    case Interrupted:
    case IoError:
    case Corrupt:
    case Full:
    case CannotOpen:
    case Protocol:
    case NotADatabase:
        return true;
    // Constraint and the general Error land here, as does 0: they count as the statement's own
    // failure.
    default:
        return false;
    }
}

bool SqlException::isMissingTable() const
{
    // Code 1 covers many kinds of error, so SQLite's message text has to single this one out.
    return m_nativeCode == Error && getMessage().find("no such table") != std::string::npos;
}

Exception *SqlException::clone() const
{
    return new SqlException(*this);
}

void SqlException::rethrow() const
{
    // Throws a copy typed SqlException; a derived class needs its own override to keep its type.
    throw *this;
}

} // namespace qel
