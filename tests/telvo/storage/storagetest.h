#pragma once

// Test support: a database file of its own in a temporary folder for each test, with the
// registry stand-in (and so the password key) in that folder too, and the sqlite3 command line
// to look at the file from outside.

#include "qel/exception.h"
#include "telvo/storage/sqldatabase.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>

namespace storagetest {

// The rows the sqlite3 command line prints for the statements, "|" between columns, one line
// per row, without the last line break.
inline std::string sqlite(const std::string &path, const std::string &sql)
{
    QProcess process;
    process.start(
        "sqlite3",
        { "-batch", "-noheader", QString::fromStdString(path), QString::fromStdString(sql) });
    if (!process.waitForFinished(30000) || process.exitCode() != 0)
        return "sqlite3 failed: " + process.readAllStandardError().toStdString();
    std::string out = process.readAllStandardOutput().toStdString();
    while (!out.empty() && out.back() == '\n')
        out.pop_back();
    return out;
}

// What the call threw: message and code; code 0 when it threw nothing.
struct Failure
{
    std::string message;
    int code = 0;
};

inline Failure failure(const std::function<void()> &call)
{
    try {
        call();
    } catch (const qel::Exception &e) {
        return { e.getMessage(), e.getCode() };
    }
    return {};
}

// An open database "telvo.db" in a fresh folder, the registry stand-in below it.
class DatabaseTest : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_root.isValid());
        const char *old = std::getenv("KESTRAVON_REGISTRY_DIR");
        m_hadOld = old != nullptr;
        if (old)
            m_old = old;
        m_registry = (m_root.path() + "/registry/").toStdString();
        ::setenv("KESTRAVON_REGISTRY_DIR", m_registry.c_str(), 1);
        path = (m_root.path() + "/telvo.db").toStdString();
        openDatabase(db, path);
    }

    void TearDown() override
    {
        db.close();
        if (m_hadOld)
            ::setenv("KESTRAVON_REGISTRY_DIR", m_old.c_str(), 1);
        else
            ::unsetenv("KESTRAVON_REGISTRY_DIR");
    }

    static void openDatabase(qel::SqlDataBase &base, const std::string &file)
    {
        qel::SqlDataBaseConfig config;
        config.driver = "QSQLITE";
        config.databaseName = file;
        base.configure(config);
        base.open();
    }

    // Runs one statement on the test's connection.
    void exec(const std::string &sql) { db.prepare(sql).exec(); }

    std::string outside(const std::string &sql) const { return sqlite(path, sql); }

    std::string folder() const { return m_root.path().toStdString(); }
    const std::string &registry() const { return m_registry; }

    qel::SqlDataBase db;
    std::string path;

private:
    QTemporaryDir m_root;
    std::string m_registry;
    std::string m_old;
    bool m_hadOld = false;
};

} // namespace storagetest
