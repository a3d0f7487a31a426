#include "databasefile.h"

#include "sqldatabase.h"

#include "qel/application.h"
#include "qel/datetime.h"
#include "qel/exception.h"
#include "qel/system.h"

#include <cerrno>
#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>

namespace kestravon {

namespace {

const char *const WalSuffix = "-wal";
const char *const ShmSuffix = "-shm";

bool exists(const std::string &path)
{
    struct stat info;
    return ::lstat(path.c_str(), &info) == 0;
}

void removeIfThere(const std::string &path)
{
    ::unlink(path.c_str());
}

} // namespace

DatabaseFile::DatabaseFile(const std::string &path)
    : m_path(path)
{ }

const std::string &DatabaseFile::path() const
{
    return m_path;
}

void DatabaseFile::setPath(const std::string &path)
{
    m_path = path;
    m_known = false;
}

void DatabaseFile::remember()
{
    struct stat info;
    m_known = ::stat(m_path.c_str(), &info) == 0;
    m_device = m_known ? info.st_dev : 0;
    m_inode = m_known ? info.st_ino : 0;
}

DatabaseFile::State DatabaseFile::check() const
{
    if (!m_known)
        return Same;
    struct stat info;
    if (::stat(m_path.c_str(), &info) != 0)
        return errno == ENOENT ? Missing : Same;
    return info.st_dev == m_device && info.st_ino == m_inode ? Same : Replaced;
}

std::string DatabaseFile::renameAside() const
{
    const std::string stamp
        = m_path + ".damaged-" + qel::DateTime::toString(qel::DateTime::now(), "yyyyMMdd-HHmmss");
    std::string aside = stamp;
    for (int n = 2; exists(aside) || exists(aside + WalSuffix); ++n)
        aside = stamp + "-" + std::to_string(n);
    if (::rename(m_path.c_str(), aside.c_str()) != 0)
        throw qel::FileException("Error renaming \"" + m_path + "\" to \"" + aside
                                     + "\": " + qel::System::lastErrorText(),
                                 qel::ErrorCode::File);
    // The log holds pages of the damaged file: it goes with it. The index is rebuilt from it.
    if (exists(m_path + WalSuffix))
        ::rename((m_path + WalSuffix).c_str(), (aside + WalSuffix).c_str());
    removeIfThere(m_path + ShmSuffix);
    return aside;
}

void DatabaseFile::removeOrphanJournals() const
{
    if (exists(m_path))
        return;
    for (const char *suffix : { WalSuffix, ShmSuffix, "-journal" })
        removeIfThere(m_path + suffix);
}

std::string DatabaseFile::copyOpened(qel::SqlDataBase &db) const
{
    const std::string copy = m_path + ".recovered";
    removeIfThere(copy);
    try {
        try {
            db.rollback(); // a copy is made outside a transaction
        } catch (...) {
            // No transaction open: nothing to roll back.
        }
        qel::SqlQuery query = db.prepare("VACUUM INTO :file");
        query.bindValue(":file", qel::Variant(copy));
        query.exec();
        return copy;
    } catch (...) {
        removeIfThere(copy);
        return std::string();
    }
}

void DatabaseFile::adoptRows(qel::SqlDataBase &db, const std::string &copy,
                             const std::vector<std::string> &tables)
{
    struct Cleanup
    {
        qel::SqlDataBase &db;
        const std::string &copy;
        bool attached = false;
        ~Cleanup()
        {
            try {
                if (attached)
                    db.prepare("DETACH DATABASE recovered").exec();
            } catch (...) {
                // The copy goes below in any case, attached or not.
            }
            for (const char *suffix : { "", WalSuffix, ShmSuffix, "-journal" })
                removeIfThere(copy + suffix);
        }
    } cleanup { db, copy };
    qel::SqlQuery attach = db.prepare("ATTACH DATABASE :file AS recovered");
    attach.bindValue(":file", qel::Variant(copy));
    attach.exec();
    cleanup.attached = true;
    // The table names are the agent's own, never outside input.
    for (const std::string &table : tables)
        db.prepare("INSERT OR IGNORE INTO " + table + " SELECT * FROM recovered." + table).exec();
}

std::string DatabaseFile::consistency(qel::SqlDataBase &db)
{
    qel::SqlQuery query = db.prepare("PRAGMA quick_check");
    query.exec();
    return query.first() ? query.value(0).toStdString() : std::string("no answer");
}

} // namespace kestravon
