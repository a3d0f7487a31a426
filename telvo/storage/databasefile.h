#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

namespace qel {
class SqlDataBase;
}

namespace kestravon {

// The file of an SQLite database as its one writer sees it: whether the file it opened is still
// the one at its path, and what to do with a damaged one. SQLite keeps writing into a file that
// was deleted or replaced under it, and those rows are gone at the next start; the writer
// compares the file it opened with the path's now and then, and opens the path again.
class DatabaseFile
{
public:
    enum State {
        Same, // the path names the file that was opened
        Missing, // nothing at the path
        Replaced, // another file at the path
    };

    explicit DatabaseFile(const std::string &path = std::string());

    const std::string &path() const;
    void setPath(const std::string &path);
    // The file at the path is the one just opened.
    void remember();
    // The path against the file remembered; Same before anything was remembered and when the
    // path cannot be looked at for another reason than its absence.
    State check() const;
    // Renames the file and its write-ahead log aside, the time in their name, and removes its
    // shared-memory index; returns the new name. Throws qel::FileException (-3201).
    std::string renameAside() const;
    // Removes the journal files left at the path by a database file that is gone, so that a
    // new database there does not take them for its own.
    void removeOrphanJournals() const;
    // A file deleted or replaced while db has it open is still read through db: its committed
    // content is copied into a file beside the path. Returns the copy's path, or empty when it
    // could not be made.
    std::string copyOpened(qel::SqlDataBase &db) const;
    // Copies the rows of the tables that the copy has into db's tables of the same names,
    // keeping db's own rows of the same keys, and removes the copy. Throws what SQL throws.
    static void adoptRows(qel::SqlDataBase &db, const std::string &copy,
                          const std::vector<std::string> &tables);

    // Why the write-ahead log at the path does not belong to the file there, before SQLite
    // replays it into the file: it was written for another database (its pages carry another
    // file's stamp, or its pages are of another size), or the file replayed with it lacks the
    // tables that the file alone has. Empty when it belongs, when there is none, or when the
    // file is no database (its damage is found when it is opened).
    std::string foreignLog(const std::vector<std::string> &tables) const;
    // Moves the write-ahead log aside, the time in its name, and removes the shared-memory
    // index; returns the new name. Throws qel::FileException (-3201).
    std::string moveLogAside() const;
    // Gives the open file a new stamp that its log's pages carry from now on, keeping the last
    // one beside it: a log found with the file later is its own when its pages carry either.
    static void renewStamp(qel::SqlDataBase &db);

    // "ok", or SQLite's first finding on the database's consistency. Reads every page; the
    // toolkit's failures (a file that is no database) are thrown.
    static std::string consistency(qel::SqlDataBase &db);

private:
    std::string m_path;
    bool m_known = false;
    dev_t m_device = 0;
    ino_t m_inode = 0;
};

} // namespace kestravon
