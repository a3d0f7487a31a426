#pragma once

#include "bindings/recordcontainers.h"

#include "model/logpage.h"

#include <cstdint>
#include <functional>
#include <string>

namespace qel {
class HttpServerResponse;
}

namespace kestravon {

// The body {"logs":[...]} of a log route, written page by page as the rows are read, so that
// neither the rows nor the text of a long table are ever in memory whole. The body is the one
// the whole list would give.
class LogStream
{
public:
    // Rows per page: a page and its text stay well under a megabyte.
    static constexpr int PageRows = 500;

    using Reader = std::function<LogEntryList(const LogPage &page)>;

    // The range a query asks for: "from" and "to" in milliseconds, both included, and "limit",
    // the most rows the reply carries; each optional, the whole table by default. Other
    // parameters are left alone. Empty, or the text of the refusal, such as
    // "from parameter out of range".
    static std::string readRange(const std::string &query, LogPage &range, std::int64_t &limit);

    LogStream(Reader reader, const LogPage &range, std::int64_t limit);

    // The first page, read before the reply begins so that its failure can be the reply.
    void readFirst();
    // The body from the first page on; stops early, leaving the reply cut short, when the peer
    // goes or stopped() says so. The number of rows written.
    std::int64_t write(qel::HttpServerResponse &response, const std::function<bool()> &stopped);

private:
    LogEntryList read();

    Reader m_reader;
    LogPage m_page;
    std::int64_t m_left;
    LogEntryList m_rows;
};

} // namespace kestravon
