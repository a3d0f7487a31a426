#include "sqlexception.h"

#include "qel/application.h"

namespace qel {

namespace {

// SQLite's primary result codes that the callers tell apart.
enum : int {
    Busy = 5,
    Locked = 6,
    Corrupt = 11,
    Constraint = 19,
    NotADatabase = 26,
};

} // namespace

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

Exception *SqlException::clone() const
{
    return new SqlException(*this);
}

void SqlException::rethrow() const
{
    throw *this;
}

} // namespace qel
