/*
 * Fallbacks for a service without a settings version or paged logs, and the pairing of argument
 * names with values for a call's trace.
 */
#include "corvane/serviceoperations.h"

#include <cstring>

namespace kestravon {

ServiceOperations::~ServiceOperations() = default;

std::uint64_t ServiceOperations::settingsVersion()
{
    return 0;
}

LogEntryList ServiceOperations::logPage(const ServiceCall &call, LogRead whole, const char *,
                                        const LogPage &page)
{
    // The log is read whole before the page is taken from it.
    return page.of(log(call, whole));
}

std::string argumentsText(const char *names, std::initializer_list<std::string> values)
{
    std::string text;
    const char *name = names ? std::strchr(names, ',') : nullptr;
    for (const std::string &value : values) {
        // The call itself holds the values to the operation's parameters.
        if (!name)
            break;
        // In "(id, red)" name stands at the comma; this moves it to "red", whose length 3 ends at
        // ")".
        name += std::strspn(name, ", ");
        const std::size_t length = std::strcspn(name, ",)");
        text += " " + std::string(name, length) + "=" + value;
        name = name[length] == ',' ? name + length : nullptr;
    }
    return text;
}

} // namespace kestravon
