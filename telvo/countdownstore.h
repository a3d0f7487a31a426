#pragma once

#include "engineclock.h"
#include "storage/countdowndao.h"

#include "model/regressivecounter.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace kestravon {

// The running countdowns as the database keeps them: a row is written when a countdown starts
// and when its zero is acted on, and removed when it ends, so that an agent started again goes
// on with them instead of counting them again from their full length; a cancelled cause keeps
// a row while it holds, so that it does not start its countdown again. The rows of the last run
// wait for the first sight of their device after the start, for at most a bound.
//
// Only load reads the table; what is to be written or removed is handed out by takeWrites, for
// the engine to write when it writes the rest.
class CountdownStore
{
public:
    // One row to be stored, or removed (by device and cause).
    struct Write
    {
        bool remove;
        CountdownDAO::Row row;
    };

    // What the engine holds of a device's zero and cancels, beside its countdowns.
    struct Marks
    {
        int zeroCause = 0;
        long long zero = 0; // when the zero was acted on (wall clock); 0: none is
        std::uint32_t zeroTick = 0; // the same on the tick
        long long switchOff = 0; // when the unit was handed its switch-off; 0: it was not
        unsigned cancelled = 0; // bits 1 << cause
    };

    explicit CountdownStore(CountdownDAO &table);

    // Reads the rows of the last run; tick is qel::System::tickCount now. The kept rows (of
    // switchOffText) take the place of the table's rows of their device and cause, and are
    // written into it again. The table's failures are thrown, the kept rows taken all the same.
    void load(std::uint32_t tick, const std::vector<CountdownDAO::Row> &kept = {});
    // Forgets everything read and written (the agent stops).
    void clear();
    // Forgets the device: its rows are removed with the rest of its rows.
    void forget(const std::string &id);
    // The table was lost: every row it is to hold is written again.
    void rewrite();
    // What changed since the last call, in order.
    std::vector<Write> takeWrites();
    bool isWaiting(const std::string &id) const;
    // Takes the rows that wait for the device.
    std::vector<CountdownDAO::Row> take(const std::string &id);
    // Whether a row that waits for the device is of a zero whose switch-off the unit was handed.
    bool hasSwitchOff(const std::string &id) const;
    // Removes from the table the rows whose device was not seen within boundMs of the load.
    void expire(std::uint32_t tick, std::uint32_t boundMs);
    // Writes what changed in the device's countdowns since the last sync: the start of each on
    // the wall clock (stamped on those that lack it) and on the boot's clock, the zero that was
    // acted on and the switch-off sent, and the causes cancelled. True when the table changed.
    bool sync(const std::string &id, RegressiveCounter &counters, const Marks &marks,
              const EngineClock &clock);
    // Removes one row that waited (its cause has ended).
    void remove(const CountdownDAO::Row &row);
    // The rows of zeros whose switch-off a unit was handed, written or waiting, as lines that
    // keep them where the table cannot (a full disk); empty when there are none.
    std::string switchOffText() const;
    // The rows of those lines; a line cut short or not understood is left out.
    static std::vector<CountdownDAO::Row> readSwitchOffs(const std::string &text);

private:
    void write(bool remove, const CountdownDAO::Row &row);

    CountdownDAO &m_table;
    std::vector<Write> m_writes;
    std::map<std::string, std::vector<CountdownDAO::Row>> m_waiting;
    std::uint32_t m_loaded = 0;
    // What the table holds of each device, by cause.
    std::map<std::string, std::map<int, CountdownDAO::Row>> m_written;
};

} // namespace kestravon
