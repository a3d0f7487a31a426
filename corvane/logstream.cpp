/*
 * Turns a log query into a JSON reply that is read and sent in pages. readRange checks the query
 * text, the constructor takes the resulting range and limit, readFirst fetches the opening page,
 * and write sends it and fetches the rest. m_page holds the position reached and m_left the rows
 * still allowed, so an object serves one reply and its calls must come in that order.
 */
#include "corvane/logstream.h"

#include "qel/json.h"
#include "qel/net/httpserverresponse.h"

#include <algorithm>
#include <limits>

namespace kestravon {

namespace {

// A whole number of 0 or more, digits only.
bool wholeNumber(const std::string &text, std::int64_t &value)
{
    // At most 19 digits keeps std::stoull from overflowing: even nineteen nines fit in 64 unsigned
    // bits. They exceed the signed range, though, which the next check refuses.
    if (text.empty() || text.size() > 19
        || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return false;
    const unsigned long long number = std::stoull(text);
    if (number > static_cast<unsigned long long>(std::numeric_limits<std::int64_t>::max()))
        return false;
    value = static_cast<std::int64_t>(number);
    return true;
}

} // namespace

std::string LogStream::readRange(const std::string &query, LogPage &range, std::int64_t &limit)
{
    struct Parameter
    {
        const char *name;
        std::int64_t *value;
        std::int64_t least;
        bool seen;
    };
    // A limit of 0 is refused by its least value of 1, while from and to may be 0.
    Parameter parameters[] = {
        { "from", &range.fromMs, 0, false },
        { "to", &range.toMs, 0, false },
        { "limit", &limit, 1, false },
    };
    std::size_t start = 0;
    // The <= lets an empty query pass once as an empty item that matches no name; start then lies
    // beyond the end and the loop stops.
    while (start <= query.size()) {
        const std::size_t end = std::min(query.find('&', start), query.size());
        const std::string item = query.substr(start, end - start);
        start = end + 1;
        const std::size_t equals = item.find('=');
        const std::string name = item.substr(0, equals);
        for (Parameter &parameter : parameters) {
            if (name != parameter.name)
                continue;
            // A name without "=" counts as an empty value and is refused as out of range.
            const std::string text = equals == std::string::npos ? "" : item.substr(equals + 1);
            if (parameter.seen)
                return name + " parameter given twice";
            parameter.seen = true;
            std::int64_t value = 0;
            if (!wholeNumber(text, value) || value < parameter.least)
                return name + " parameter out of range";
            *parameter.value = value;
        }
    }
    // Compared after the loop, since the parameters may come in any order. Equal ends are
    // accepted.
    if (range.fromMs > range.toMs)
        return "from parameter after to parameter";
    return std::string();
}

LogStream::LogStream(Reader reader, const LogPage &range, std::int64_t limit)
    : m_reader(std::move(reader))
    , m_page(range)
    , m_left(limit)
{ }

LogEntryList LogStream::read()
{
    // With a limit of 1200 the counts are 500, 500, 200 and then 0, which ends the reading without
    // calling the reader.
    m_page.count = static_cast<std::int32_t>(std::min<std::int64_t>(PageRows, m_left));
    if (m_page.count <= 0)
        return LogEntryList();
    LogEntryList rows = m_reader(m_page);
    if (rows.size() > static_cast<std::size_t>(m_page.count))
        rows.resize(static_cast<std::size_t>(m_page.count));
    m_left -= static_cast<std::int64_t>(rows.size());
    if (!rows.empty()) {
        // The next page resumes after this row; event tells apart rows with the same time.
        m_page.after = true;
        m_page.afterMs = rows.back().dateTime;
        m_page.afterEvent = rows.back().event;
    }
    return rows;
}

void LogStream::readFirst()
{
    m_rows = read();
}

std::int64_t LogStream::write(qel::HttpServerResponse &response,
                              const std::function<bool()> &stopped)
{
    std::int64_t written = 0;
    std::string text = "{\"logs\":[";
    bool full = true;
    for (;;) {
        for (const LogEntry &row : m_rows) {
            // The count runs across pages, so only the very first row goes without a comma.
            if (written++)
                text += ',';
            text += qel::JsonDocument(row.toJson()).toJson(false);
        }
        // Taken before the rows are cleared. A short page means the table has ended; the test for
        // a count above 0 ends the loop once the limit is used up, when 0 rows equal a count of 0.
        full = m_rows.size() == static_cast<std::size_t>(m_page.count) && m_page.count > 0;
        m_rows.clear();
        response.writeChunk(text);
        text.clear();
        if (!full)
            break;
        // Without its end the reply reads as cut short, and the connection closes.
        if (response.isLost() || stopped())
            return written;
        // Part of the body is already out, so a failure here can no longer become the reply.
        m_rows = read();
    }
    response.writeChunk("]}");
    response.endChunked();
    return written;
}

} // namespace kestravon
