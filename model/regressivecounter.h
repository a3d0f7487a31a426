#pragma once

#include "model/regressive.h"

#include <cstdint>
#include <map>
#include <string>

namespace kestravon {

// The shutdown countdowns of one unit, one per cause from Manual to PowerLook. Per-cause
// operations ignore a cause without a countdown (0, or above 6) and answer false for it.
class RegressiveCounter : public qel::Object
{
public:
    RegressiveCounter();
    RegressiveCounter(const RegressiveCounter &other);
    RegressiveCounter &operator=(const RegressiveCounter &other);
    ~RegressiveCounter() override;

    // A line break, "regressive: [{cause=Manual, value=-1}, ...]" and a line break.
    std::string toString() const override;

    virtual RegressiveCounter &copy(const RegressiveCounter &other);
    virtual bool isActive(int cause) const;
    virtual bool isActive() const; // of current()
    // That countdown runs and has reached 0.
    virtual bool isExpired(int cause) const;
    virtual bool isExpired() const; // of current()
    virtual void start(int cause, long long ms);
    // The same at that tick (qel::System::tickCount, or a clock of the caller's).
    void startAt(int cause, long long ms, std::uint32_t tick);
    virtual void reset(int cause);
    virtual void resetAll();
    virtual void stop(int cause);
    virtual void stopAll();
    virtual void resume(int cause);
    virtual void resumeAll();
    virtual void updateAll();
    void updateAllAt(std::uint32_t tick);
    // A copy of the running countdown with the least time left, the lower cause on a tie; an
    // inactive default one (cause None, value -1) when none runs.
    virtual Regressive current() const;
    virtual bool isInShutdown() const; // of current()
    // Marks the leading countdown; nothing when none runs.
    virtual void setInShutdown(bool inShutdown);

    // Ascending cause order.
    std::map<int, Regressive> counters;

private:
    Regressive *find(int cause);
    const Regressive *find(int cause) const;
    const Regressive *leader() const;
    Regressive *leader();
};

} // namespace kestravon
