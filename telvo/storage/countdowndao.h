#pragma once

#include "tabledao.h"

#include <string>
#include <vector>

namespace kestravon {

// The table "COUNTDOWN": the shutdown countdowns that run, one row per device and cause, so
// that a restarted agent goes on with them instead of starting them again. Times are
// milliseconds on the wall clock. A null database throws NullPointerException "Error: NULL
// database." (-200) and a null or empty device id InvalidArgumentException "Error: Device ID is
// empty." (-202) before anything is prepared; failures of the database layer (-330) pass
// through unchanged.
class CountdownDAO : public TableDAO
{
public:
    struct Row
    {
        std::string id;
        int cause = 0;
        long long deadline = 0; // when it reaches zero
        long long duration = 0; // its full length
        long long zero = 0; // when its zero was acted on; 0 while it runs
    };

    CountdownDAO(qel::SqlDataBase *db, const char *table = nullptr);
    ~CountdownDAO() override;

    // Runs the CREATE TABLE statement; it fails when the table exists already.
    virtual void create();
    // Every row, in device and cause order.
    virtual std::vector<Row> selectAll();
    // Inserts the row, or replaces the one of its device and cause.
    virtual void store(const Row &row);
    // A missing row is no error.
    virtual void remove(const std::string &id, int cause);
    // Every row of the device.
    virtual void remove(const std::string &id);

private:
    void checkId(const std::string &id) const;
};

} // namespace kestravon
