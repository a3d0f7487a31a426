#pragma once

#include "tabledao.h"

#include <string>
#include <vector>

namespace kestravon {

// The table "COUNTDOWN": the shutdown countdowns that run, one row per device and cause, so
// that a restarted agent goes on with them instead of starting them again, and the causes whose
// countdown was cancelled while they hold, so that it does not start them again. Times are
// milliseconds: on the wall clock, and on the boot's monotonic clock (CLOCK_BOOTTIME) beside
// them, which within the same boot says how much time passed whatever the wall clock did. A
// null database throws NullPointerException "Error: NULL database." (-200) and a null or empty
// device id InvalidArgumentException "Error: Device ID is empty." (-202) before anything is
// prepared; failures of the database layer (-330) pass through unchanged.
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
        std::string boot; // the boot's id when the row was written; empty in older rows
        long long bootStart = 0; // its start on that boot's monotonic clock
        long long bootZero = 0; // its zero on that clock; 0 while it runs
        long long switchOff = 0; // when the unit was sent its switch-off; 0 when it was not
        bool shown = true; // its zero was shown, its event written: the unit took the command
        bool cancelled = false; // no countdown: the cause was cancelled and still holds
    };

    CountdownDAO(qel::SqlDataBase *db, const char *table = nullptr);
    ~CountdownDAO() override;

    // True when the table is there; the columns a table of an older release lacks are added.
    bool exists() override;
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
