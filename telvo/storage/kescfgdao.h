#pragma once

#include "recorddao.h"

#include "model/kesconfig.h"

namespace kestravon {

// The table "KESCFG": the product's general settings, one row whose id is 1. The key is an
// integer: select and remove refuse only a null id text ("Error: Table ID is null.", "Error:
// Device ID is null."), the writes a record whose id is 0 ("Error: Table ID is null.").
class KesCfgDAO : public RecordDAO<KesConfig>
{
public:
    KesCfgDAO(qel::SqlDataBase *db, const char *table = nullptr);
    KesCfgDAO(qel::SqlDataBase *db, const std::string &table);
    ~KesCfgDAO() override;
};

} // namespace kestravon
