#include "sqldatabase.h"

#include "clientreadable.h"
#include "sqlexception.h"

#include "qel/exception.h"
#include "qel/utf8.h"

#include <QSqlError>
#include <QStringList>

#include <atomic>
#include <fcntl.h>
#include <unistd.h>

namespace qel {

namespace {

const char *const SqliteDriver = "QSQLITE";
const char *const BusyTimeoutOption = "QSQLITE_BUSY_TIMEOUT";
const char *const ReadOnlyOption = "QSQLITE_OPEN_READONLY";

// The SQLite driver takes its switches by their bare names only.
bool isSwitch(const std::string &name)
{
    return name == ReadOnlyOption || name == "QSQLITE_OPEN_URI"
        || name == "QSQLITE_ENABLE_SHARED_CACHE";
}

std::vector<std::string> toStdList(const QStringList &list)
{
    return Variant(QVariant(list)).toStringList();
}

QString connectOptions(const SqlDataBaseConfig &config)
{
    std::string text;
    for (const auto &entry : config.options) {
        if (!text.empty())
            text += ';';
        text += isSwitch(entry.first) ? entry.first : entry.first + '=' + entry.second;
    }
    return QString::fromStdString(text);
}

// A path names a file of its own; SQLite's memory and URI names do not.
bool isPlainFile(const std::string &name)
{
    return !name.empty() && name != ":memory:" && name.compare(0, 5, "file:") != 0;
}

// The file holds the monitoring data and the protected passwords: it is created readable by its
// owner only (and the mail service's group, which reads the passwords) before SQLite creates
// it with the umask's permissions. SQLite gives its journal files the permissions, owner and
// group of the database file.
void createOwnerOnly(const std::string &path)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) {
        kestravon::ClientReadable::share(fd);
        ::close(fd);
    }
    // Any other failure is the toolkit's to report when it opens the file.
}

} // namespace

SqlDataBase::SqlDataBase()
{
    static std::atomic<unsigned> serial { 0 };
    m_name = QStringLiteral("qel.SqlDataBase.%1").arg(++serial);
}

SqlDataBase::~SqlDataBase()
{
    close();
    removeConnection();
}

void SqlDataBase::configure(const SqlDataBaseConfig &config)
{
    if (config.driver.empty())
        throw InvalidArgumentException("Empty \"config.driver\" argument.",
                                       ErrorCode::InvalidArgument);
    const QString driver = QString::fromStdString(config.driver);
    if (!QSqlDatabase::isDriverAvailable(driver))
        throw DataException("Driver \"" + config.driver + "\" not available.", ErrorCode::Data);
    close();
    removeConnection();
    m_db = QSqlDatabase::addDatabase(driver, m_name);
    m_db.setDatabaseName(QString::fromStdString(config.databaseName));
    m_db.setHostName(QString::fromStdString(config.hostName));
    m_db.setPort(config.port);
    m_db.setUserName(QString::fromStdString(config.userName));
    m_db.setPassword(QString::fromStdString(config.password));
    m_db.setConnectOptions(connectOptions(config));
    m_config.assign(config);
}

void SqlDataBase::open()
{
    if (m_db.isOpen())
        return;
    const bool sqlite = m_db.driverName() == QLatin1String(SqliteDriver);
    // A reader must not leave an empty file where it found none.
    const bool readOnly = !m_config.option(ReadOnlyOption).empty();
    if (sqlite && !readOnly && isPlainFile(m_config.databaseName))
        createOwnerOnly(m_config.databaseName);
    if (!m_db.open())
        throw SqlException("Error opening database. " + lastErrorText(), lastErrorCode());
    if (sqlite)
        openSqlite(readOnly);
}

void SqlDataBase::openSqlite(bool readOnly)
{
    QSqlQuery query(m_db);
    if (m_config.option(BusyTimeoutOption).empty())
        query.exec(QStringLiteral("PRAGMA busy_timeout = %1").arg(DefaultBusyTimeoutMs));
    // A file system without shared memory keeps the rollback journal; the database still works.
    // The journal is the writer's to choose.
    if (!readOnly) {
        // A new file takes pages of 1 KiB (a file that exists keeps its own): each commit writes
        // every page it touches whole, and the history samples of a minute touch a few pages of
        // each table, so small pages write a third of what the default's would.
        query.exec(QStringLiteral("PRAGMA page_size = 1024"));
        query.exec(QStringLiteral("PRAGMA journal_mode = WAL"));
    }
}

void SqlDataBase::close()
{
    if (m_db.isValid())
        m_db.close();
}

bool SqlDataBase::isOpen() const
{
    return m_db.isOpen();
}

std::string SqlDataBase::driverName() const
{
    return m_db.driverName().toStdString();
}

const SqlDataBaseConfig *SqlDataBase::config() const
{
    return &m_config;
}

SqlQuery SqlDataBase::prepare(const char *sql)
{
    QSqlQuery query(m_db);
    // A statement with no text cannot be run: the toolkit would accept it and fail later.
    if (!sql || !query.prepare(qel::Utf8::toQString(sql))) {
        // The toolkit keeps the reason on the statement, not on the connection.
        std::string reason = query.lastError().text().toStdString();
        int code = query.lastError().nativeErrorCode().toInt();
        if (reason.empty()) {
            reason = lastErrorText();
            code = lastErrorCode();
        }
        throw SqlException("Error preparing query (\"" + std::string(sql ? sql : "<empty>")
                               + "\"). " + reason,
                           code);
    }
    return SqlQuery(query);
}

SqlQuery SqlDataBase::prepare(const std::string &sql)
{
    return prepare(sql.c_str());
}

void SqlDataBase::transaction()
{
    if (!m_db.transaction())
        throw SqlException("Error starting transaction. " + lastErrorText(), lastErrorCode());
}

void SqlDataBase::commit()
{
    if (!m_db.commit())
        throw SqlException("Error committing transaction. " + lastErrorText(), lastErrorCode());
}

void SqlDataBase::rollback()
{
    if (!m_db.rollback())
        throw SqlException("Error doing rollback transaction. " + lastErrorText(), lastErrorCode());
}

std::vector<std::string> SqlDataBase::tables(int type) const
{
    QSql::TableType kind = QSql::Tables;
    switch (type) {
    case 1:
        kind = QSql::SystemTables;
        break;
    case 2:
        kind = QSql::Views;
        break;
    case 3:
        kind = QSql::AllTables;
        break;
    default:
        break;
    }
    return toStdList(m_db.tables(kind));
}

std::string SqlDataBase::connectionName() const
{
    return m_name.toStdString();
}

std::vector<std::string> SqlDataBase::drivers()
{
    return toStdList(QSqlDatabase::drivers());
}

void SqlDataBase::removeConnection()
{
    if (!m_db.isValid())
        return;
    // The registry must hold the last handle when the connection is removed.
    m_db = QSqlDatabase();
    QSqlDatabase::removeDatabase(m_name);
}

std::string SqlDataBase::lastErrorText() const
{
    return m_db.lastError().text().toStdString();
}

int SqlDataBase::lastErrorCode() const
{
    return m_db.lastError().nativeErrorCode().toInt();
}

} // namespace qel
