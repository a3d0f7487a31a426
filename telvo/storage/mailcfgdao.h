#pragma once

#include "recorddao.h"

#include "model/devicemailcfg.h"

namespace kestravon {

// The table "MAILCFG": each device's e-mail notification settings, keyed by device id; a null
// or empty id is refused with "Error: Device ID is empty.". The first five recipients are kept
// (a shorter list is written padded with empty ones), not test, cc or bcc. The password column
// holds the PasswordCipher form; a value written there in the clear reads back as it is and is
// protected by the next store.
class MailCfgDAO : public RecordDAO<DeviceMailCfg>
{
public:
    MailCfgDAO(qel::SqlDataBase *db, const char *table = nullptr);
    MailCfgDAO(qel::SqlDataBase *db, const std::string &table);
    ~MailCfgDAO() override;
};

} // namespace kestravon
