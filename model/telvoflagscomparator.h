#pragma once

#include "model/device.h"
#include "model/devicefailflags.h"
#include "model/deviceflags.h"

namespace kestravon {

// The status and failure bits that rose or fell between two states of a unit.
class TelvoFlagsComparator : public qel::Object
{
public:
    TelvoFlagsComparator();
    TelvoFlagsComparator(const TelvoFlagsComparator &other);
    TelvoFlagsComparator &operator=(const TelvoFlagsComparator &other);
    ~TelvoFlagsComparator() override;

    virtual TelvoFlagsComparator &copy(const TelvoFlagsComparator &other);
    virtual void clear();
    // Keeps only this comparison's edges; everything but the two bit sets is ignored.
    virtual void compare(const Device &previous, const Device &current);
    virtual DeviceFailFlags raisedFailures() const;
    virtual DeviceFailFlags clearedFailures() const;
    virtual DeviceFlags raisedFlags() const;
    virtual DeviceFlags clearedFlags() const;

private:
    // Private behind the getters of the same names.
    DeviceFailFlags m_raisedFailures;
    DeviceFailFlags m_clearedFailures;
    DeviceFlags m_raisedFlags;
    DeviceFlags m_clearedFlags;
};

// When the programs that tell a unit's changes tell one, from the flags of its current reading.
// Live: connected and not starting up; a unit that starts up tells nothing but that it does.
bool isLive(const DeviceFlags &now);
// Whether a rising bit is told: while connected if it is told while starting up, else while
// live.
bool tellsRise(bool whileStarting, const DeviceFlags &now);
// In a mode off plain mains: on battery, in a check-up, in stand-by, starting up or warning.
bool inMode(const DeviceFlags &flags);
// Back to mains: a mode ended on this change and the unit, connected, is in none.
bool backToMains(const DeviceFlags &cleared, const DeviceFlags &now);

} // namespace kestravon
