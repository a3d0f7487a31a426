/*
 * Implements how exceptions are copied, named and thrown again, with one macro writing the same
 * methods for each class in the list. An exception owns its cause, and the virtual clone() keeps
 * the cause's real class in every copy, so a chain stays whole when it is thrown or stored.
 * currentExceptionText turns whatever is being handled into text.
 */
#include "exception.h"

#include <typeinfo>

namespace qel {

Exception::Exception(const std::string &message, int code)
    : m_message(message)
    , m_code(code)
{ }

// clone() is virtual, so the copy has the cause's own class although the parameter is a plain
// Exception. The caller's object may go away afterwards.
Exception::Exception(const std::string &message, int code, const Exception &cause)
    : m_message(message)
    , m_cause(cause.clone())
    , m_code(code)
{ }

Exception::Exception(const Exception &other)
    : std::exception(other)
    , Object(other)
    , m_message(other.m_message)
    , m_cause(other.m_cause ? other.m_cause->clone() : nullptr)
    , m_code(other.m_code)
{ }

Exception &Exception::operator=(const Exception &other)
{
    if (this != &other) {
        // Cloned before the old cause is deleted, so a clone that throws leaves this object as it
        // was.
        Exception *cause = other.m_cause ? other.m_cause->clone() : nullptr;
        delete m_cause;
        m_cause = cause;
        m_message = other.m_message;
        m_code = other.m_code;
    }
    return *this;
}

Exception::~Exception()
{
    delete m_cause;
}

const char *Exception::what() const noexcept
{
    return description();
}

const char *Exception::description() const noexcept
{
    return "Exception";
}

std::string Exception::name() const
{
    return description();
}

std::string Exception::className() const
{
    return typeName(typeid(*this));
}

Exception *Exception::clone() const
{
    return new Exception(*this);
}

void Exception::rethrow() const
{
    // Throws a copy with the static type, here Exception; hence the override in each listed class.
    throw *this;
}

std::string Exception::toString() const
{
    return name();
}

// clone() and rethrow() are written out per class because new Class(*this) and throw *this fix the
// class at compile time. Base is unused here; it is a parameter so that one list serves both
// macros.
#define QEL_DEFINE_EXCEPTION(Class, Base, Text)                                                    \
    const char *Class::description() const noexcept                                                \
    {                                                                                              \
        return Text;                                                                               \
    }                                                                                              \
    std::string Class::name() const                                                                \
    {                                                                                              \
        return Text;                                                                               \
    }                                                                                              \
    std::string Class::className() const                                                           \
    {                                                                                              \
        return typeName(typeid(*this));                                                            \
    }                                                                                              \
    Exception *Class::clone() const                                                                \
    {                                                                                              \
        return new Class(*this);                                                                   \
    }                                                                                              \
    void Class::rethrow() const                                                                    \
    {                                                                                              \
        throw *this;                                                                               \
    }

QEL_EXCEPTION_CLASSES(QEL_DEFINE_EXCEPTION)

std::string currentExceptionText()
{
    try {
        // Throws the current exception again just to sort it by type. With none being handled,
        // this ends the process through std::terminate.
        throw;
    } catch (const Exception &error) {
        // Must come before std::exception, a base of Exception, whose handler would return the
        // fixed description instead of the message.
        return error.getMessage();
    } catch (const std::exception &error) {
        return error.what();
    } catch (...) {
        return "unknown exception";
    }
}

} // namespace qel
