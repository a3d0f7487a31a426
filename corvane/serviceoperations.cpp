#include "corvane/serviceoperations.h"

#include "qel/exception.h"

namespace kestravon {

ServiceOperations::~ServiceOperations() = default;

LogEntryList ServiceOperations::getDeviceLogPage(const char *host, const char *id,
                                                 const char *table, const LogPage &page)
{
    const std::string name = table ? table : "";
    if (name == "EVENTLOG")
        return page.of(getDeviceLog(host, id));
    if (name == "HISTLOGHOUR")
        return page.of(getDeviceLogHour(host, id));
    if (name == "HISTLOGDAY")
        return page.of(getDeviceLogDay(host, id));
    if (name == "HISTLOGMONTH")
        return page.of(getDeviceLogMonth(host, id));
    throw qel::InvalidArgumentException("Unknown log table <" + name + ">.",
                                        qel::ErrorCode::InvalidArgument);
}

} // namespace kestravon
