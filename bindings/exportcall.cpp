/*
 * Holds the parts of the loaders' shared call path that need no template: working out the file to
 * load, turning failures into SystemException, and registering a library's logger.
 */
#include "exportcall.h"

#include "qel/exception.h"
#include "qel/file.h"
#include "qel/logger.h"

namespace kestravon {
namespace exportcall {

std::string libraryPath(const char *file)
{
    if (!file || !*file)
        throw qel::InvalidArgumentException("Empty library filename.",
                                            qel::ErrorCode::InvalidArgument);
    std::string path = file;
    // "dir.d/client" becomes "dir.d/client.so", while "client.so" stays as it is.
    if (qel::File::extension(path).empty())
        path += ".so";
    return path;
}

void throwNotLoaded(const char *library)
{
    throw qel::SystemException(std::string("Library ") + library + " not loaded.",
                               qel::ErrorCode::System);
}

void throwFailed(const char *library, const char *operation, int answer, const std::string &reason)
{
    const std::string text = std::string("Error executing ") + library + "::" + operation + "().";
    // Without a reason the answer is dropped, since only the cause carries it.
    if (reason.empty())
        throw qel::SystemException(text, qel::ErrorCode::System);
    throw qel::SystemException(text + " " + reason, qel::ErrorCode::System,
                               qel::Exception(reason, answer));
}

qel::Logger *adoptLogger(const char *name, qel::Logger *logger)
{
    // A null logger does not reach set, so the registry is left as it was.
    return logger ? qel::Logger::set(name, logger) : nullptr;
}

} // namespace exportcall
} // namespace kestravon
