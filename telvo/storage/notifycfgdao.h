#pragma once

#include "recorddao.h"

#include "model/notifyconfig.h"

namespace kestravon {

// The table "NOTIFYCFG": the battery-report settings of the e-mail notification, one row whose
// id is 1, valSecond in milliseconds as the record holds it. Keys as for "KESCFG".
class NotifyCfgDAO : public RecordDAO<NotifyConfig>
{
public:
    NotifyCfgDAO(qel::SqlDataBase *db, const char *table = nullptr);
    NotifyCfgDAO(qel::SqlDataBase *db, const std::string &table);
    ~NotifyCfgDAO() override;
};

} // namespace kestravon
