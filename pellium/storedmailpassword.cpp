/*
 * Fetches a unit's stored mail password through a database connection local to the call. The
 * checks run from id to row to login to password, and the first to fail throws, so a password is
 * returned only for a matching login.
 */
#include "storedmailpassword.h"

#include "model/device.h"
#include "telvo/storage/mailcfgdao.h"
#include "telvo/storage/sqldatabase.h"

#include "qel/exception.h"

namespace kestravon {

std::string StoredMailPassword::read(const std::string &database, const std::string &id,
                                     const DeviceMailCfg &login)
{
    // Comes before the database is opened, so a malformed id costs no file access and has its own
    // error code, unlike the NotFound cases below.
    if (!Device::isId(id))
        throw qel::InvalidArgumentException("Invalid device id.", qel::ErrorCode::InvalidArgument);
    qel::SqlDataBase db;
    db.configure(qel::SqlDataBaseConfig::sqliteReader(database));
    db.open();
    MailCfgDAO table(&db, "MAILCFG");
    const DeviceMailCfg stored = table.select(id);
    // A row that was found carries the id asked for; any other id counts as no row.
    if (stored.id != id)
        throw qel::NotFoundException("No mail settings of the unit in <" + database + ">.",
                                     qel::ErrorCode::NotFound);
    // Checked before the empty password, so a row for another login reports the mismatch even when
    // it holds no password.
    if (!stored.sameLogin(login))
        throw qel::NotFoundException("The password in <" + database
                                         + "> is for another server, port, security or user.",
                                     qel::ErrorCode::NotFound);
    if (stored.password.empty())
        throw qel::NotFoundException("No password in the unit's mail settings in <" + database
                                         + ">.",
                                     qel::ErrorCode::NotFound);
    return stored.password;
}

} // namespace kestravon
