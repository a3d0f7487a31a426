/*
 * Gives deviceLogPage its default body: the table name selects one of four virtual log operations,
 * whose list the page then cuts.
 */
#include "telvomanagerbase.h"

#include "qel/exception.h"

namespace kestravon {

TelvoManagerBase::TelvoManagerBase() = default;

TelvoManagerBase::~TelvoManagerBase() = default;

LogEntryList TelvoManagerBase::deviceLogPage(const char *id, const char *table, const LogPage &page)
{
    // Null is replaced first, because building a std::string from a null pointer is undefined
    // behaviour.
    const std::string name = table ? table : "";
    if (name == "EVENTLOG")
        return page.of(deviceLog(id));
    if (name == "HISTLOGHOUR")
        return page.of(deviceLogHour(id));
    if (name == "HISTLOGDAY")
        return page.of(deviceLogDay(id));
    if (name == "HISTLOGMONTH")
        return page.of(deviceLogMonth(id));
    throw qel::InvalidArgumentException("Unknown log table <" + name + ">.",
                                        qel::ErrorCode::InvalidArgument);
}

} // namespace kestravon
