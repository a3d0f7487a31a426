#pragma once

// What the three library loaders share: the path they load, their failure texts, and the call
// of an export looked up by name (the loader keeps each address until it unloads).

#include "qel/exception.h"
#include "qel/libloader.h"

#include <string>
#include <type_traits>
#include <utility>

namespace qel {
class Logger;
}

namespace kestravon {
namespace exportcall {

// The path to load: the name as given, with ".so" appended when its last path component has
// no extension. A null or empty name throws InvalidArgumentException "Empty library filename."
// (-202).
std::string libraryPath(const char *file);

// SystemException (-305) "Library <library> not loaded."
[[noreturn]] void throwNotLoaded(const char *library);
// SystemException (-305) "Error executing <library>::<operation>()."; with the library's reason
// for the failure, that text, a blank and the reason, and the reason also as the exception's
// cause, with the export's answer as its code.
[[noreturn]] void throwFailed(const char *library, const char *operation, int answer = -1,
                              const std::string &reason = std::string());

// The export of that name as its function-pointer type; a name the library itself does not
// export throws LibraryLoadException (-306).
template<typename Fn> Fn bind(qel::LibLoader &library, const char *name)
{
    return reinterpret_cast<Fn>(library.symbol(name));
}

// Records and containers cross by pointer, numbers and texts as they are.
template<typename T> auto argument(T &&value)
{
    using Plain = std::remove_cv_t<std::remove_reference_t<T>>;
    if constexpr (std::is_class_v<Plain>)
        return &value;
    else
        return static_cast<Plain>(value);
}

// The export of that name called with the handle first and the arguments after it; the
// library must be loaded and the handle set, else SystemException "Library <library> not
// loaded.". Returns the export's answer.
template<typename Fn, typename... Args>
auto invoke(qel::LibLoader &library, const void *handle, const char *libraryName,
            const char *exportName, Args &&...args)
{
    if (!library.isLoaded() || !handle)
        throwNotLoaded(libraryName);
    return bind<Fn>(library, exportName)(handle, argument(args)...);
}

// One call of an operation that reports failures: invoke, with the address of a new default
// result last when the operation has one. A negative answer throws with the operation's name
// and what reason() says of it (nothing, for a library that does not tell).
template<typename Result, typename Fn, typename Reason, typename... Args>
Result explainedCall(qel::LibLoader &library, const void *handle, const char *libraryName,
                     const char *exportName, const char *operation, Reason reason, Args &&...args)
{
    if constexpr (std::is_void_v<Result>) {
        const int answer = invoke<Fn>(library, handle, libraryName, exportName, args...);
        if (answer < 0)
            throwFailed(libraryName, operation, answer, reason());
    } else {
        Result result;
        const int answer = invoke<Fn>(library, handle, libraryName, exportName, args..., result);
        if (answer < 0)
            throwFailed(libraryName, operation, answer, reason());
        return result;
    }
}

// The same for a library that keeps its code and text behind the boundary.
template<typename Result, typename Fn, typename... Args>
Result call(qel::LibLoader &library, const void *handle, const char *libraryName,
            const char *exportName, const char *operation, Args &&...args)
{
    return explainedCall<Result, Fn>(
        library, handle, libraryName, exportName, operation, [] { return std::string(); }, args...);
}

// The text an export of the form int (const void *handle, std::string *text) gives for the last
// failure; empty when the library lacks it or it fails.
template<typename Fn>
std::string failureText(qel::LibLoader &library, const void *handle, const char *exportName)
{
    std::string text;
    try {
        if (library.isLoaded() && bind<Fn>(library, exportName)(handle, &text) < 0)
            text.clear();
    } catch (...) {
        text.clear();
    }
    return text;
}

// One call of an operation that answers quietly: without the library or the handle nothing is
// called and the default answer comes back; otherwise the export's own answer.
template<typename Fn, typename... Args>
auto quietCall(qel::LibLoader &library, const void *handle, const char *exportName, Args... args)
{
    using Answer = decltype(std::declval<Fn>()(handle, args...));
    if (!library.isLoaded() || !handle)
        return Answer();
    return bind<Fn>(library, exportName)(handle, args...);
}

// A container that the export fills; empty without the library or the handle. The export's
// answer is not looked at: what it left in the container is the answer.
template<typename Container, typename Fn>
Container quietList(qel::LibLoader &library, const void *handle, const char *exportName)
{
    Container list;
    quietCall<Fn>(library, handle, exportName, &list);
    return list;
}

// Loads the path and runs open, which tells whether it opened the library's object. A library
// whose open fails or throws is of no use and is released again; a false answer then throws
// SystemException (-305) with the failure text.
template<typename Open>
void loadAndOpen(qel::LibLoader &library, const std::string &path, Open open, const char *failure)
{
    library.load(path);
    bool opened = false;
    try {
        opened = open();
    } catch (...) {
        library.unload();
        throw;
    }
    if (!opened) {
        library.unload();
        throw qel::SystemException(failure, qel::ErrorCode::System);
    }
}

// Runs a step of a release; a failure does not stop the release.
template<typename Step> void releaseStep(Step &&step)
{
    try {
        step();
    } catch (...) {
        // The release goes on with its other steps; it has no caller to tell.
    }
}

// Runs every step, whatever the ones before it threw: a release must go on to its end.
template<typename... Steps> void releaseEach(Steps &&...steps)
{
    (releaseStep(steps), ...);
}

// The library's logger of that name, adopted into this program's registry so that both write
// its lines through one object and one configuration; null when the library has none.
qel::Logger *adoptLogger(const char *name, qel::Logger *logger);

template<typename Fn>
qel::Logger *getLogger(qel::LibLoader &library, const void *handle, const char *exportName,
                       const char *name)
{
    if (!library.isLoaded() || !handle || !name)
        return nullptr;
    qel::Logger *logger = nullptr;
    if (bind<Fn>(library, exportName)(handle, name, &logger) < 0)
        return nullptr;
    return adoptLogger(name, logger);
}

} // namespace exportcall
} // namespace kestravon
