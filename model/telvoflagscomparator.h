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

} // namespace kestravon
