#pragma once

#include "recorddao.h"

#include "model/devicemailcfg.h"

namespace kestravon {

// The table "MAILCFG": each device's e-mail notification settings, keyed by device id; a null
// or empty id is refused with "Error: Device ID is empty.". The first five recipients are kept
// (a shorter list is written padded with empty ones), the first of cc and of bcc (an empty one
// reads back as none) and the last test mail's outcome, not test. The copy and outcome columns
// are the last ones, which exists adds (empty) to a table made before them. The password column
// holds the PasswordCipher form; a value written there in the clear reads back as it is and is
// protected by the next store.
class MailCfgDAO : public RecordDAO<DeviceMailCfg>
{
public:
    MailCfgDAO(qel::SqlDataBase *db, const char *table = nullptr);
    MailCfgDAO(qel::SqlDataBase *db, const std::string &table);
    ~MailCfgDAO() override;

    // True when the table is there, which then has the copy and outcome columns.
    bool exists() override;

    using RecordDAO::select;
    // A password the key file does not open, or that needs a key file that is missing, refused
    // or unreadable, throws the cipher's failure (PasswordCipher::unprotect).
    DeviceMailCfg select(const char *id) override;
    // The same record, but such a password reads as empty and the failure's text is left in
    // *passwordFailure (empty when the password was read).
    DeviceMailCfg select(const std::string &id, std::string *passwordFailure,
                         StoredValueFaults *faults = nullptr);
};

} // namespace kestravon
