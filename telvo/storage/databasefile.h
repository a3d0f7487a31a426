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
