#include "databasefile.h"

#include "sqldatabase.h"

#include "qel/datetime.h"
#include "qel/exception.h"
#include "qel/system.h"

#include <QFile>
#include <QRandomGenerator>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace kestravon {

namespace {

const char *const WalSuffix = "-wal";
const char *const ShmSuffix = "-shm";

// The file's stamp is SQLite's user version: the stamp in the low 16 bits, the one before it in
// the high 16 bits. 0: a file never stamped.
std::uint32_t bigEndian(const unsigned char *bytes)
{
    return (std::uint32_t(bytes[0]) << 24) | (std::uint32_t(bytes[1]) << 16)
        | (std::uint32_t(bytes[2]) << 8) | std::uint32_t(bytes[3]);
}

const int StampOffset = 60;

bool readAt(std::FILE *file, long offset, unsigned char *into, std::size_t size)
{
    return std::fseek(file, offset, SEEK_SET) == 0 && std::fread(into, 1, size, file) == size;
}

// The tables of a copy of the file, with its log when given, so that the originals are never
// touched by a replay (SQLite writes a replayed log into the file when it closes it).
std::vector<std::string> tablesOfCopy(const std::string &path, const std::string &log)
{
    const std::string copy = path + ".logcheck";
    const auto removeCopy = [&] {
        for (const char *suffix : { "", "-wal", "-shm", "-journal" })
            ::unlink((copy + suffix).c_str());
    };
    removeCopy();
    std::vector<std::string> tables;
    if (QFile::copy(QString::fromStdString(path), QString::fromStdString(copy))
        && (log.empty()
            || QFile::copy(QString::fromStdString(log), QString::fromStdString(copy + "-wal")))) {
        try {
            qel::SqlDataBase db;
            qel::SqlDataBaseConfig config;
            config.driver = "QSQLITE";
            config.databaseName = copy;
            db.configure(config);
            db.open();
            tables = db.tables(0);
        } catch (...) { }
    }
    removeCopy();
    return tables;
}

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

std::string DatabaseFile::foreignLog(const std::vector<std::string> &tables) const
{
    const std::string log = m_path + WalSuffix;
    struct stat info;
    if (::stat(log.c_str(), &info) != 0 || info.st_size <= 32)
        return std::string(); // none, or no frame to replay
    std::FILE *main = std::fopen(m_path.c_str(), "rb");
    if (!main)
        return std::string();
    unsigned char header[100];
    const bool read = readAt(main, 0, header, sizeof header);
    std::fclose(main);
    if (!read || std::memcmp(header, "SQLite format 3", 16) != 0)
        return std::string();
    const std::uint32_t pageSize
        = ((header[16] << 8) | header[17]) == 1 ? 65536u : ((header[16] << 8) | header[17]);
    const std::uint32_t stamp = bigEndian(header + StampOffset) & 0xFFFF;

    std::FILE *file = std::fopen(log.c_str(), "rb");
    if (!file)
        return std::string();
    unsigned char logHeader[32];
    bool ownPages = false;
    bool otherPages = false;
    std::string reason;
    if (readAt(file, 0, logHeader, sizeof logHeader)) {
        const std::uint32_t logPageSize = bigEndian(logHeader + 8);
        if (logPageSize != pageSize) {
            reason = "its pages are of " + std::to_string(logPageSize) + " bytes, the file's of "
                + std::to_string(pageSize);
        } else {
            // The frames of the log's current run: those with its salts. A frame of the first
            // page holds the stamps of the file it was written for.
            std::vector<unsigned char> frame(24 + pageSize);
            for (long offset = 32; readAt(file, offset, frame.data(), frame.size());
                 offset += static_cast<long>(frame.size())) {
                if (std::memcmp(frame.data() + 8, logHeader + 16, 8) != 0)
                    break;
                if (bigEndian(frame.data()) != 1)
                    continue;
                const std::uint32_t stamps = bigEndian(frame.data() + 24 + StampOffset);
                if ((stamps & 0xFFFF) == stamp || (stamps >> 16) == stamp)
                    ownPages = true;
                else
                    otherPages = true;
            }
        }
    }
    std::fclose(file);
    if (!reason.empty())
        return reason;
    // A file never stamped has the stamp 0, which the first pages written for it keep as the
    // one before.
    if (otherPages && !ownPages)
        return "its pages carry the stamp of another database";
    if (stamp != 0 && ownPages)
        return std::string();
    // Nothing tells: the file replayed with the log, against the file alone.
    const auto lacks = [&](const std::vector<std::string> &found) {
        for (const std::string &table : tables) {
            if (std::find(found.begin(), found.end(), table) == found.end())
                return true;
        }
        return false;
    };
    if (lacks(tablesOfCopy(m_path, log)) && !lacks(tablesOfCopy(m_path, std::string())))
        return "the file replayed with it lacks the tables the file alone has";
    return std::string();
}

std::string DatabaseFile::moveLogAside() const
{
    const std::string log = m_path + WalSuffix;
    const std::string stamp
        = log + ".foreign-" + qel::DateTime::toString(qel::DateTime::now(), "yyyyMMdd-HHmmss");
    std::string aside = stamp;
    for (int n = 2; exists(aside); ++n)
        aside = stamp + "-" + std::to_string(n);
    if (::rename(log.c_str(), aside.c_str()) != 0)
        throw qel::FileException("Error renaming \"" + log + "\" to \"" + aside
                                     + "\": " + qel::System::lastErrorText(),
                                 qel::ErrorCode::File);
    removeIfThere(m_path + ShmSuffix);
    return aside;
}

void DatabaseFile::renewStamp(qel::SqlDataBase &db)
{
    const auto stamps = [&db] {
        qel::SqlQuery query = db.prepare("PRAGMA user_version");
        query.exec();
        // A signed 32-bit number to SQLite: the same 32 bits as ours.
        return query.first() ? static_cast<std::uint32_t>(query.value(0).toInt()) : 0u;
    };
    const std::uint32_t last = stamps() & 0xFFFF;
    std::uint32_t next = 0;
    while (next == 0 || next == last)
        next = static_cast<std::uint32_t>(QRandomGenerator::global()->bounded(1, 0x10000));
    const std::uint32_t renewed = (last << 16) | next;
    // A number of its own making: PRAGMA takes no bound value.
    db.transaction();
    try {
        db.prepare("PRAGMA user_version = " + std::to_string(static_cast<std::int32_t>(renewed)))
            .exec();
        db.commit();
    } catch (...) {
        try {
            db.rollback();
        } catch (...) { }
        throw;
    }
    if (stamps() != renewed)
        throw qel::DataException("The stamp of the database did not change.", qel::ErrorCode::Data);
}

std::string DatabaseFile::consistency(qel::SqlDataBase &db)
{
    qel::SqlQuery query = db.prepare("PRAGMA quick_check");
    query.exec();
    return query.first() ? query.value(0).toStdString() : std::string("no answer");
}

} // namespace kestravon
