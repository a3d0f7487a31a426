#include "writequeue.h"

#include "storage/sqldatabase.h"
#include "storage/sqlexception.h"

#include "qel/application.h"
#include "qel/exception.h"

#include <algorithm>
#include <exception>
#include <set>

namespace kestravon {

void WriteQueue::add(Item item)
{
    if (!item.key.empty() && has(item.key)) {
        for (auto it = m_waiting.begin(); it != m_waiting.end();) {
            if (it->key == item.key) {
                count(*it, -1);
                it = m_waiting.erase(it);
            } else {
                ++it;
            }
        }
    }
    count(item, 1);
    m_waiting.push_back(std::move(item));
    while (m_history > MaxHistory)
        dropOldest(History);
    while (m_rows > MaxRows)
        dropOldest(Row);
}

bool WriteQueue::has(const std::string &key) const
{
    const auto found = m_keys.find(key);
    return found != m_keys.end() && found->second > 0;
}

std::size_t WriteQueue::size() const
{
    return m_waiting.size() + m_uncommitted.size();
}

std::size_t WriteQueue::takeDropped()
{
    const std::size_t dropped = m_dropped;
    m_dropped = 0;
    return dropped;
}

std::vector<std::function<void()>> WriteQueue::takeGivenUp()
{
    std::vector<std::function<void()>> givenUp;
    givenUp.swap(m_givenUp);
    return givenUp;
}

WriteQueue::Result WriteQueue::flush(qel::SqlDataBase &db, bool commitDue)
{
    Result result;
    result.dropped = takeGivenUp();
    if (m_waiting.empty() && !m_inTransaction)
        return result;
    std::set<std::string> failed;
    const auto fail = [&](const std::string &table, const std::string &message, bool kept) {
        if (failed.insert(table).second)
            result.failures.push_back({ table, message, kept });
    };
    if (!m_inTransaction) {
        try {
            db.transaction();
            m_inTransaction = true;
        } catch (const qel::Exception &e) {
            fail(std::string(), e.getMessage(), true);
            result.aborted = true;
            return result;
        }
    }

    bool durable = false;
    std::set<std::string> written;
    std::deque<Item> retry; // stores that failed on their own: the next flush tries again
    while (!m_waiting.empty()) {
        Item item = std::move(m_waiting.front());
        m_waiting.pop_front();
        count(item, -1);
        std::string failure;
        bool wholeDatabase = false;
        bool constraint = false;
        try {
            item.write();
        } catch (const qel::SqlException &e) {
            failure = e.getMessage();
            // A row whose key is taken is in the table already; anything else of the database
            // may have undone the transaction.
            constraint = e.isConstraint();
            wholeDatabase = !constraint;
        } catch (const qel::Exception &e) {
            failure = e.getMessage();
        } catch (const std::exception &e) {
            failure = e.what();
        }
        if (failure.empty()) {
            durable = durable || item.kind != History;
            written.insert(item.table);
            countKey(item.key, 1);
            m_uncommitted.push_back(std::move(item));
            continue;
        }
        // Two samples of one second: the table keeps the first, and that is all there is to it.
        if (!(constraint && item.kind == History))
            fail(item.table, failure, wholeDatabase || item.kind == Store);
        if (wholeDatabase) {
            count(item, 1);
            m_waiting.push_front(std::move(item));
            abort(db);
            result.aborted = true;
            break;
        }
        if (item.kind == Store)
            retry.push_back(std::move(item));
        else if (item.dropped)
            result.dropped.push_back(std::move(item.dropped));
    }
    for (Item &item : retry) {
        count(item, 1);
        m_waiting.push_back(std::move(item));
    }

    if (!result.aborted && m_inTransaction && (durable || commitDue)) {
        try {
            db.commit();
            m_inTransaction = false;
            for (Item &item : m_uncommitted) {
                countKey(item.key, -1);
                if (item.done)
                    result.done.push_back(std::move(item.done));
            }
            m_uncommitted.clear();
            result.committed = true;
        } catch (const qel::Exception &e) {
            fail(std::string(), e.getMessage(), true);
            abort(db);
            result.aborted = true;
        }
    }
    if (!result.aborted)
        result.written.assign(written.begin(), written.end());
    return result;
}

void WriteQueue::transactionLost()
{
    m_inTransaction = false;
    for (auto it = m_uncommitted.rbegin(); it != m_uncommitted.rend(); ++it) {
        countKind(it->kind, 1); // its key counts already
        m_waiting.push_front(std::move(*it));
    }
    m_uncommitted.clear();
    while (m_history > MaxHistory)
        dropOldest(History);
    while (m_rows > MaxRows)
        dropOldest(Row);
}

void WriteQueue::clear()
{
    m_waiting.clear();
    m_uncommitted.clear();
    m_givenUp.clear();
    m_keys.clear();
    m_history = 0;
    m_rows = 0;
    m_inTransaction = false;
}

void WriteQueue::abort(qel::SqlDataBase &db)
{
    try {
        db.rollback();
    } catch (...) {
        // SQLite may have rolled it back itself.
    }
    transactionLost();
}

void WriteQueue::dropOldest(Kind kind)
{
    const auto oldest = std::find_if(m_waiting.begin(), m_waiting.end(),
                                     [kind](const Item &item) { return item.kind == kind; });
    if (oldest == m_waiting.end())
        return;
    count(*oldest, -1);
    if (oldest->dropped)
        m_givenUp.push_back(std::move(oldest->dropped));
    m_waiting.erase(oldest);
    ++m_dropped;
}

void WriteQueue::count(const Item &item, int by)
{
    countKey(item.key, by);
    countKind(item.kind, by);
}

void WriteQueue::countKey(const std::string &key, int by)
{
    if (key.empty())
        return;
    int &keys = m_keys[key];
    keys += by;
    if (keys <= 0)
        m_keys.erase(key);
}

void WriteQueue::countKind(Kind kind, int by)
{
    if (kind == History)
        m_history += by;
    else if (kind == Row)
        m_rows += by;
}

} // namespace kestravon
