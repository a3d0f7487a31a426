#pragma once

#include "exception.h"

#include <exception>
#include <string>
#include <type_traits>

// Marks the C entry points of a deliverable: the only symbols it exports. Every other symbol is
// hidden, so each library keeps its own copy of the class libraries.
#define QEL_EXPORT extern "C" __attribute__((visibility("default")))

namespace qel {

// The body of an entry point that answers with a number: what the body returns (1 for a body
// without a result), the negative code of a qel::Exception it throws (-1 for one without a
// negative code, so a failure never reads as success), -1 for any other exception. No exception
// leaves an entry point.
template<typename Body> auto guardedExport(Body body)
{
    using Answer = std::conditional_t<std::is_void_v<decltype(body())>, int, decltype(body())>;
    try {
        if constexpr (std::is_void_v<decltype(body())>) {
            body();
            return Answer(1);
        } else {
            return body();
        }
    } catch (const Exception &e) {
        return Answer(e.getCode() < 0 ? e.getCode() : -1);
    } catch (...) {
        return Answer(-1);
    }
}

// The same, and the message of a failure kept in failure (the class's description for an
// exception that is not a qel::Exception), so that the library can tell its caller why; failure
// is cleared first.
template<typename Body> auto guardedExport(Body body, std::string &failure)
{
    failure.clear();
    return guardedExport([&] {
        try {
            return body();
        } catch (const Exception &e) {
            failure = e.getMessage();
            throw;
        } catch (const std::exception &e) {
            failure = e.what();
            throw;
        }
    });
}

} // namespace qel
