#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace qel {
class SqlDataBase;
}

namespace kestravon {

// The database work of the monitoring engine, taken under the engine lock and carried out on
// the engine's thread after the lock is released, so that a database that is locked by another
// process, full, read-only or damaged delays rows and settings, never the operations.
//
// Each flush writes what waits in one transaction and commits it, so that no transaction stays
// open between two flushes. A failure of the database itself (a lock held elsewhere, a full
// disk, a damaged file) may undo the whole transaction: it is rolled back and everything written
// in it is done again by the next flush. A statement that fails on its own (a table that is
// gone) holds back only its item, which waits for the next flush while the items behind it go
// on. An item is only done once the commit that carries it has succeeded: its completion runs
// then, and not before.
//
// History samples alone wait for their batch, so that the disk sees one transaction a batch
// and not one a tick; they go at once with anything else. A commit that holds anything else
// is synced before it returns; one of history alone is not (a crash of the process loses
// nothing committed, a crash of the system at most the samples since the last synced commit).
//
// Not thread-safe: only the engine's thread adds and flushes.
class WriteQueue
{
public:
    enum Kind {
        History, // a history sample or a purge: the oldest go first when too many wait
        Row, // an event row: dropped when its key is taken (the table has it already)
        Store, // a setting or a record: kept until it is written
    };

    // A caller that waits for its change to be stored: the items that carry the change, and why
    // the last try to write them failed. Read and changed under the engine lock only.
    struct Answer
    {
        int outstanding = 0; // items carrying the change, not yet committed
        bool served = false; // the change has been turned into its items
        std::string refusal; // the change could not be carried out at all
        std::string failure; // why the last write of one of its items failed; empty: none
        bool busy = false; // that failure was a lock another connection holds
        bool transient = false; // it may pass: a lock, a table or a file the agent makes again
        bool settled() const { return served && outstanding == 0; }
    };
    using Answers = std::vector<std::shared_ptr<Answer>>;

    struct Item
    {
        Kind kind = Store;
        // The table, for the log lines.
        std::string table;
        // A later item of the same key takes the place of one not yet written; empty: none.
        std::string key;
        // The SQL; it throws what the database layer throws.
        std::function<void()> write;
        // Runs once the commit that carries the write has succeeded, under the engine lock.
        std::function<void()> done;
        // Runs, under the engine lock, when the item is given up and will never be written.
        std::function<void()> dropped;
        // Those waiting for the item; a later item of the same key takes them over.
        Answers answers;
    };

    struct Failure
    {
        std::string table; // empty: the transaction as a whole
        std::string message;
        bool kept; // the work waits for the next flush
    };

    // What a flush did.
    struct Result
    {
        // The completions of the items it committed, in their order.
        std::vector<std::function<void()>> done;
        // Those of the items given up since the last flush.
        std::vector<std::function<void()>> dropped;
        // The first failure of each table.
        std::vector<Failure> failures;
        // The tables written to without a failure.
        std::vector<std::string> written;
        // Whether the database failed as a whole (not one item): what was written since the
        // last commit is to be written again.
        bool aborted = false;
        bool committed = false;
        // The database failed as a damaged file does, or a statement named a missing table.
        bool damaged = false;
        bool missingTable = false;
        // The first failure of the database as a whole, for damage.
        std::string damage;
        // Runs under the engine lock: tells those waiting what became of their items.
        std::vector<std::function<void()>> answered;
    };

    // At most this many history samples and event rows wait; beyond, the oldest are dropped.
    static constexpr std::size_t MaxHistory = 8192;
    static constexpr std::size_t MaxRows = 4096;

    // Items added while answers are attached carry them, until attach is called with none.
    void attach(Answers answers);
    void add(Item item);
    bool has(const std::string &key) const;
    // Items waiting or written and not yet committed.
    std::size_t size() const;
    // Rows dropped for want of room since the last call.
    std::size_t takeDropped();
    // For the engine lock: tells those waiting for any item why it cannot be written now.
    std::vector<std::function<void()>> tellAll(const std::string &failure) const;
    // The dropped callbacks of the items given up since the last call or flush.
    std::vector<std::function<void()>> takeGivenUp();

    // Writes what waits, in order, inside one transaction, and commits it. A failure of the
    // database ends the flush: the rest waits for the next one. Unless historyDue, history
    // samples and purges alone are left waiting.
    Result flush(qel::SqlDataBase &db, bool historyDue = true);
    // The transaction is gone with its connection (the file was replaced): what it held waits
    // again, before everything else.
    void transactionLost();
    // Forgets everything (the engine stops).
    void clear();

private:
    void abort(qel::SqlDataBase &db);
    void dropOldest(Kind kind);
    // Keys count the items waiting and those written and not yet committed; the kinds only
    // those that wait.
    void count(const Item &item, int by);
    void countKey(const std::string &key, int by);
    void countKind(Kind kind, int by);

    std::deque<Item> m_waiting;
    std::deque<Item> m_uncommitted;
    std::map<std::string, int> m_keys; // items of each key, waiting or uncommitted
    std::size_t m_history = 0; // history samples waiting
    std::size_t m_rows = 0; // event rows waiting
    std::size_t m_dropped = 0;
    std::vector<std::function<void()>> m_givenUp; // the dropped callbacks the next flush returns
    Answers m_attached;
    bool m_inTransaction = false;
};

} // namespace kestravon
