#include "httpconnection.h"

#include "qel/application.h"

#include <civetweb.h>

namespace qel {

namespace {

const size_t flushThreshold = 64 * 1024;

} // namespace

HttpConnection::HttpConnection(mg_connection *connection)
    : m_connection(connection)
{ }

HttpConnection::~HttpConnection() = default;

void HttpConnection::write(const void *data, size_t length)
{
    if (length == 0)
        return;
    m_written = true;
    m_pending.append(static_cast<const char *>(data), length);
    if (m_pending.size() >= flushThreshold)
        flush();
}

void HttpConnection::flush()
{
    if (m_pending.empty() || !m_connection)
        return;
    // A peer that went away only loses its reply.
    mg_write(m_connection, m_pending.data(), m_pending.size());
    m_pending.clear();
}

} // namespace qel
