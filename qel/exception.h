/*
 * Defines the exception tree that failures are thrown with. Each object carries a message, a
 * number and optionally a cause it owns, while its class supplies a fixed description. The classes
 * come from one list that is expanded twice: here into declarations, and in the source file into
 * method bodies, so both always match. A handler can catch a whole branch through its base, and
 * code that holds just an Exception reference can still copy or throw the real class through
 * clone() and rethrow().
 */
#pragma once

#include "object.h"

#include <exception>
#include <string>

namespace qel {

// Root of every failure. The code is what crosses library boundaries: exports return it and the
// loaders turn it back into an exception.
class Exception : public std::exception, public Object
{
public:
    // The code is stored as given and not checked against the class; each throw site has to pass
    // the one that belongs to it.
    Exception(const std::string &message, int code);
    // Builds a chain: the cause is copied deeply and owned by the new exception.
    Exception(const std::string &message, int code, const Exception &cause);
    // Copies the whole chain of causes, so two exceptions never share one. Throwing an lvalue, as
    // rethrow() does, makes such a copy.
    Exception(const Exception &other);
    // Replaces the cause with a deep copy of the other's, or with null when the other has none.
    Exception &operator=(const Exception &other);
    // Deletes the cause, whose own destructor deletes the next one, down to the end of the chain.
    ~Exception() override;

    const std::string &getMessage() const { return m_message; }
    int getCode() const { return m_code; }
    // Null when there is no cause. The pointer still belongs to this exception and is valid until
    // it is assigned to or destroyed; clone() gives a copy to keep.
    const Exception *getCause() const { return m_cause; }

    // The class's fixed description, never the message.
    const char *what() const noexcept override;
    // The same fixed text as what(), as a string; toString() returns it too, so neither shows the
    // message.
    virtual std::string name() const;
    virtual std::string className() const;
    // Returns a new object of the real class with its chain of causes; the caller owns it and must
    // delete it.
    virtual Exception *clone() const;
    // Throws a copy with the real class, so that handlers for derived classes match even when the
    // caller has just an Exception pointer, such as the one from getCause().
    [[noreturn]] virtual void rethrow() const;
    std::string toString() const override;

protected:
    // The one source of what(). It must return text that outlives the object and needs no
    // allocation, since it may not throw; the listed classes return string literals.
    virtual const char *description() const noexcept;

private:
    std::string m_message;
    // Owned, and null at the end of a chain. A raw pointer is why the copy constructor, the
    // assignment and the destructor are written by hand: the implicit ones would let two
    // exceptions delete the same cause.
    Exception *m_cause = nullptr;
    int m_code = 0;
};

// The class tree: name, base, fixed description. The code each throw site passes is in
// ErrorCode below.
#define QEL_EXCEPTION_CLASSES(X)                                                                   \
    X(LogicException, Exception, "Logic error")                                                    \
    X(RuntimeException, Exception, "Runtime error")                                                \
    X(ApplicationException, Exception, "Application error")                                        \
    X(IllegalStateException, LogicException, "Illegal State")                                      \
    X(InvalidAccessException, LogicException, "Invalid Access")                                    \
    X(InvalidArgumentException, LogicException, "Invalid Argument")                                \
    X(NotImplementedException, LogicException, "Not Implemented")                                  \
    X(NullPointerException, LogicException, "Null pointer")                                        \
    X(NullValueException, LogicException, "Null value")                                            \
    X(RangeException, LogicException, "Invalid range")                                             \
    X(UnhandledException, LogicException, "Unhandled error")                                       \
    X(BadCastException, RuntimeException, "Bad cast error")                                        \
    X(DataException, RuntimeException, "Data error")                                               \
    X(ExistsException, RuntimeException, "Already exists error")                                   \
    X(IOException, RuntimeException, "Input/Output error")                                         \
    X(LibraryAlreadyLoadedException, RuntimeException, "Library already loaded")                   \
    X(LibraryLoadException, RuntimeException, "Loading Library error")                             \
    X(NoPermissionException, RuntimeException, "No enough permissions")                            \
    X(NoThreadAvailableException, RuntimeException, "No thread available")                         \
    X(NotFoundException, RuntimeException, "Not Found error")                                      \
    X(OutOfMemoryException, RuntimeException, "Out Of Memory error")                               \
    X(OverflowException, RuntimeException, "Overflow error")                                       \
    X(PropertyNotSupportedException, RuntimeException, "System property isn't supported")          \
    X(RegularExpressionException, RuntimeException, "Regular Expression error")                    \
    X(SystemException, RuntimeException, "System error")                                           \
    X(TimeoutException, RuntimeException, "Timeout reached")                                       \
    X(CircularReferenceException, DataException, "Circular reference detected")                    \
    X(DataFormatException, DataException, "Invalid data format")                                   \
    X(SyntaxException, DataException, "Invalid syntax")                                            \
    X(FileException, IOException, "File error")                                                    \
    X(ProtocolException, IOException, "Protocol error")                                            \
    X(CreateFileException, FileException, "Creating file error")                                   \
    X(FileAccessDeniedException, FileException, "Access denied over file")                         \
    X(FileExistsException, FileException, "File already exists")                                   \
    X(FileNotFoundException, FileException, "File not found")                                      \
    X(FileNotOpenException, FileException, "File not open error")                                  \
    X(FileReadOnlyException, FileException, "File is read-only")                                   \
    X(OpenFileException, FileException, "Opening file error")                                      \
    X(PathNotFoundException, FileException, "Path not found")                                      \
    X(ReadFileException, FileException, "Reading file error")                                      \
    X(WriteFileException, FileException, "Writing file error")

// The generated classes add no data, so the defaulted copy operations just run those of the base,
// down to Exception, where the cause is cloned. Constructors are not inherited by themselves, so
// both forms are repeated and passed up one level at a time.
#define QEL_DECLARE_EXCEPTION(Class, Base, Text)                                                   \
    class Class : public Base                                                                      \
    {                                                                                              \
    public:                                                                                        \
        Class(const std::string &message, int code)                                                \
            : Base(message, code)                                                                  \
        { }                                                                                        \
        Class(const std::string &message, int code, const Exception &cause)                        \
            : Base(message, code, cause)                                                           \
        { }                                                                                        \
        Class(const Class &other) = default;                                                       \
        Class &operator=(const Class &other) = default;                                            \
        std::string name() const override;                                                         \
        std::string className() const override;                                                    \
        Exception *clone() const override;                                                         \
        [[noreturn]] void rethrow() const override;                                                \
                                                                                                   \
    protected:                                                                                     \
        const char *description() const noexcept override;                                         \
    };

// The classes are defined in list order and a base must be complete before it is derived from, so
// an entry has to stand below its base: IOException, then FileException, then
// FileNotFoundException.
QEL_EXCEPTION_CLASSES(QEL_DECLARE_EXCEPTION)

// The codes the throw sites pass, one per class.
namespace ErrorCode {
// Codes must stay negative: guardedExport passes a negative code through and turns any other into
// -1, which then no longer tells the failures apart. No entry uses -1 itself. The digits follow
// the class tree, a derived class extending those of its base: IO is -320, File -3201 and
// FileNotOpen -32012.
enum : int {
    Logic = -2,
    NullPointer = -200,
    InvalidArgument = -202,
    NotImplemented = -203,
    IllegalState = -205,
    OutOfMemory = -300,
    NotFound = -302,
    Timeout = -304,
    System = -305,
    LibraryLoad = -306,
    IO = -320,
    Protocol = -3200,
    File = -3201,
    FileNotOpen = -32012,
    PathNotFound = -32013,
    OpenFile = -32017,
    Data = -330,
    DataFormat = -3301,
};
} // namespace ErrorCode

// Inside a catch (...): the text of the exception being handled, for a log line. A qel
// exception's message, a standard one's what(), or "unknown exception".
std::string currentExceptionText();

} // namespace qel
