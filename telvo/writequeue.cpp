/*
 * Holds database writes in memory and runs them in one batch at each flush. add merges waiting
 * items of one key and gives up the oldest history and event rows beyond their limits. flush runs
 * each item's write and parks the item in m_uncommitted until the commit; if the database fails as
 * a whole, abort and transactionLost put the parked items back in front of m_waiting. Of the
 * callbacks, write alone runs in here: the others are handed to the caller, which can run them
 * under the engine lock. m_keys, m_history and m_rows must follow every move of an item.
 */
#include "writequeue.h"

#include "storage/sqldatabase.h"
#include "storage/sqlexception.h"

#include "qel/exception.h"

#include <algorithm>
#include <exception>
#include <set>

namespace kestravon {

namespace {

// Under the engine lock: the item's answers are done with it, or told it was given up.
std::function<void()> settle(WriteQueue::Answers answers, const std::string &refusal)
{
    // After a merge one answer can be in the list twice; it is then counted down twice, just as
    // add counted it up twice. The first refusal stays, and an empty one only counts down.
    return [answers = std::move(answers), refusal] {
        for (const auto &answer : answers) {
            --answer->outstanding;
            if (!refusal.empty() && answer->refusal.empty())
                answer->refusal = refusal;
        }
    };
}

std::function<void()> tell(const WriteQueue::Answers &answers, const std::string &failure,
                           bool busy, bool transient)
{
    // The answers are copied because the item stays queued and still needs its own. outstanding is
    // left alone, since a failed try settles nothing.
    return [answers, failure, busy, transient] {
        for (const auto &answer : answers) {
            answer->failure = failure;
            answer->busy = busy;
            answer->transient = busy || transient;
        }
    };
}

// The kind of a failure, for those waiting.
bool isBusy(const std::exception &e)
{
    const auto *sql = dynamic_cast<const qel::SqlException *>(&e);
    return sql && sql->isBusy();
}

bool isRepaired(const std::exception &e)
{
    const auto *sql = dynamic_cast<const qel::SqlException *>(&e);
    return sql && (sql->isDamage() || sql->isMissingTable());
}

const char GivenUp[] = "too many rows wait for the database: given up";

} // namespace

void WriteQueue::attach(Answers answers)
{
    m_attached = std::move(answers);
}

void WriteQueue::add(Item item)
{
    for (const auto &answer : m_attached) {
        ++answer->outstanding;
        item.answers.push_back(answer);
    }
    // has also sees uncommitted items, but only waiting ones are replaced: a write that has
    // already run keeps its place in the transaction. If an answer holds the waiting item and is
    // attached again, its outstanding is 2 and the new item lists it twice. The done and dropped
    // callbacks of the replaced item are destroyed without being run.
    if (!item.key.empty() && has(item.key)) {
        for (auto it = m_waiting.begin(); it != m_waiting.end();) {
            if (it->key == item.key) {
                // The later write holds the change of the earlier one too.
                item.answers.insert(item.answers.end(), it->answers.begin(), it->answers.end());
                count(*it, -1);
                it = m_waiting.erase(it);
            } else {
                ++it;
            }
        }
    }
    count(item, 1);
    m_waiting.push_back(std::move(item));
    // Each pass lowers the counter by one, so 8193 samples lose one. The loops end only because
    // the counters match what m_waiting holds; with a counter too high, dropOldest would find
    // nothing and change nothing.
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

std::vector<std::function<void()>> WriteQueue::tellAll(const std::string &failure) const
{
    std::vector<std::function<void()>> told;
    for (const std::deque<Item> *items : { &m_uncommitted, &m_waiting }) {
        for (const Item &item : *items) {
            if (!item.answers.empty())
                told.push_back(tell(item.answers, failure, false, false));
        }
    }
    return told;
}

WriteQueue::Result WriteQueue::flush(qel::SqlDataBase &db, bool historyDue)
{
    Result result;
    result.dropped = takeGivenUp();
    // Only the history items are counted by kind among those that wait. A batch of many units
    // goes before it fills half the room, so that waiting for it never drops a sample.
    const bool onlyHistory = m_waiting.size() == m_history;
    historyDue = historyDue || m_history >= MaxHistory / 2;
    // With 4095 samples alone and historyDue false the flush ends here; with 4096 it goes on. A
    // transaction still open is carried to its commit even when nothing waits.
    if (!m_inTransaction && (m_waiting.empty() || (onlyHistory && !historyDue)))
        return result;
    std::set<std::string> failed;
    const auto fail = [&](const std::string &table, const std::string &message, bool kept) {
        if (failed.insert(table).second)
            result.failures.push_back({ table, message, kept });
    };
    // The items the transaction holds are told why it failed.
    const auto failAll = [&](const std::string &message, bool busy, bool transient) {
        for (const std::deque<Item> *items : { &m_uncommitted, &m_waiting }) {
            for (const Item &item : *items)
                result.answered.push_back(tell(item.answers, message, busy, transient));
        }
    };
    if (!m_inTransaction) {
        try {
            // Set outside a transaction, where SQLite allows it; the connection keeps it.
            db.prepare(onlyHistory ? "PRAGMA synchronous = NORMAL" : "PRAGMA synchronous = FULL")
                .exec();
            db.transaction();
            m_inTransaction = true;
        } catch (const qel::Exception &e) {
            fail(std::string(), e.getMessage(), true);
            failAll(e.getMessage(), isBusy(e), isRepaired(e));
            result.aborted = true;
            return result;
        }
    }

    std::set<std::string> written;
    std::deque<Item> retry; // items that failed on their own: the next flush tries them again
    while (!m_waiting.empty()) {
        Item item = std::move(m_waiting.front());
        m_waiting.pop_front();
        // From here the item is in neither queue and is not counted. Each way out of this pass
        // must either place it again, with its counts, or be finished with it for good.
        count(item, -1);
        std::string failure;
        bool wholeDatabase = false;
        bool constraint = false;
        bool busy = false;
        bool repaired = false;
        try {
            item.write();
        } catch (const qel::SqlException &e) {
            failure = e.getMessage();
            // A row whose key is taken is in the table already. A failure of the database may
            // have undone the transaction; any other is the statement's alone.
            constraint = e.isConstraint();
            wholeDatabase = e.isOfTheDatabase();
            busy = e.isBusy();
            repaired = isRepaired(e);
            if (e.isDamage() && !result.damaged) {
                result.damaged = true;
                result.damage = failure;
            }
            result.missingTable = result.missingTable || e.isMissingTable();
        } catch (const qel::Exception &e) {
            failure = e.getMessage();
        } catch (const std::exception &e) {
            failure = e.what();
        }
        if (failure.empty()) {
            written.insert(item.table);
            countKey(item.key, 1);
            m_uncommitted.push_back(std::move(item));
            continue;
        }
        // Two samples of one second, or an event row written before: the table has it.
        if (constraint && item.kind != Store) {
            // The item is finished without a write: its answers settle with no refusal, and
            // dropped is returned instead of done. Its key came off the count when it was popped.
            // A Store whose key is taken goes on below and is tried again.
            result.answered.push_back(settle(std::move(item.answers), std::string()));
            if (item.dropped)
                result.dropped.push_back(std::move(item.dropped));
            continue;
        }
        fail(item.table, failure, true);
        result.answered.push_back(tell(item.answers, failure, busy, repaired));
        if (wholeDatabase) {
            // With A and B written, C failing and D waiting, C goes back before D and abort then
            // puts B and A before C, which restores A, B, C, D. failAll comes before abort, which
            // may give up the oldest items and move their answers away.
            count(item, 1);
            m_waiting.push_front(std::move(item));
            failAll(failure, busy, repaired);
            abort(db);
            result.aborted = true;
            break;
        }
        retry.push_back(std::move(item));
    }
    // Put back only after the loop, which would otherwise take the same failing item again and
    // again. In an aborted flush they end up behind the restored items.
    for (Item &item : retry) {
        count(item, 1);
        m_waiting.push_back(std::move(item));
    }

    if (!result.aborted && m_inTransaction) {
        try {
            db.commit();
            m_inTransaction = false;
            for (Item &item : m_uncommitted) {
                countKey(item.key, -1);
                if (item.done)
                    result.done.push_back(std::move(item.done));
                if (!item.answers.empty())
                    result.answered.push_back(settle(std::move(item.answers), std::string()));
            }
            m_uncommitted.clear();
            result.committed = true;
        } catch (const qel::Exception &e) {
            fail(std::string(), e.getMessage(), true);
            const auto *sql = dynamic_cast<const qel::SqlException *>(&e);
            if (sql && sql->isDamage()) {
                result.damaged = true;
                result.damage = e.getMessage();
            }
            failAll(e.getMessage(), isBusy(e), isRepaired(e));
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
    // Returned items count against the limits again and, being in front, go first: 8190 waiting
    // samples and 5 returned ones make 8195, so 3 of the returned are given up.
    while (m_history > MaxHistory)
        dropOldest(History);
    while (m_rows > MaxRows)
        dropOldest(Row);
}

void WriteQueue::clear()
{
    // The callbacks are destroyed without being run and no answer is counted down, so anyone who
    // must be told has to be told through tellAll first.
    m_attached.clear();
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
    if (!oldest->answers.empty())
        m_givenUp.push_back(settle(std::move(oldest->answers), GivenUp));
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
    // A key goes to 1 when its item is added, to 0 when flush pops it, back to 1 once written and
    // to 0 at the commit. Erasing at 0 keeps used keys from piling up.
    int &keys = m_keys[key];
    keys += by;
    if (keys <= 0)
        m_keys.erase(key);
}

void WriteQueue::countKind(Kind kind, int by)
{
    // Adding -1 to an unsigned counter wraps round to one less, so 5 becomes 4. Store has no
    // counter, as its items have no limit.
    if (kind == History)
        m_history += by;
    else if (kind == Row)
        m_rows += by;
}

} // namespace kestravon
