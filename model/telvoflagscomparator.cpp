/*
 * Finds which failure and status flags changed between two readings of a unit, and judges what a
 * set of flags says about its mode. compare() overwrites the four stored results, and the getters
 * hand out copies of them until the next compare or clear. The free functions keep no state and
 * work on the flags passed in.
 */
#include "model/telvoflagscomparator.h"

namespace kestravon {

TelvoFlagsComparator::TelvoFlagsComparator() = default;

TelvoFlagsComparator::TelvoFlagsComparator(const TelvoFlagsComparator &other)
    : qel::Object()
{
    copy(other);
}

TelvoFlagsComparator &TelvoFlagsComparator::operator=(const TelvoFlagsComparator &other)
{
    return copy(other);
}

TelvoFlagsComparator::~TelvoFlagsComparator() = default;

TelvoFlagsComparator &TelvoFlagsComparator::copy(const TelvoFlagsComparator &other)
{
    m_raisedFailures.copy(other.m_raisedFailures);
    m_clearedFailures.copy(other.m_clearedFailures);
    m_raisedFlags.copy(other.m_raisedFlags);
    m_clearedFlags.copy(other.m_clearedFlags);
    return *this;
}

void TelvoFlagsComparator::clear()
{
    m_raisedFailures.clear();
    m_clearedFailures.clear();
    m_raisedFlags.clear();
    m_clearedFlags.clear();
}

void TelvoFlagsComparator::compare(const Device &previous, const Device &current)
{
    clear();
// A flag is raised when it goes from off to on and cleared when it goes from on to off; an
// unchanged one is in neither result. The macro is applied to the device's own flag list, so a
// flag added there is compared without a change here.
#define KES_COMPARE_FAIL(member)                                                                   \
    m_raisedFailures.member = !previous.fail.member && current.fail.member;                        \
    m_clearedFailures.member = previous.fail.member && !current.fail.member;
    KES_DEVICE_FAIL_FLAGS(KES_COMPARE_FAIL)
#undef KES_COMPARE_FAIL
#define KES_COMPARE_FLAG(member)                                                                   \
    m_raisedFlags.member = !previous.flags.member && current.flags.member;                         \
    m_clearedFlags.member = previous.flags.member && !current.flags.member;
    KES_DEVICE_FLAGS(KES_COMPARE_FLAG)
#undef KES_COMPARE_FLAG
}

DeviceFailFlags TelvoFlagsComparator::raisedFailures() const
{
    return m_raisedFailures;
}

DeviceFailFlags TelvoFlagsComparator::clearedFailures() const
{
    return m_clearedFailures;
}

DeviceFlags TelvoFlagsComparator::raisedFlags() const
{
    return m_raisedFlags;
}

DeviceFlags TelvoFlagsComparator::clearedFlags() const
{
    return m_clearedFlags;
}

bool isLive(const DeviceFlags &now)
{
    return now.connected && !now.opStartup;
}

bool tellsRise(bool whileStarting, const DeviceFlags &now)
{
    // During startup isLive is false, so a rise that matters then needs whileStarting, which asks
    // for the connection alone.
    return whileStarting ? bool(now.connected) : isLive(now);
}

bool inMode(const DeviceFlags &flags)
{
    return flags.opBattery || flags.opCheckup || flags.opStandBy || flags.opStartup
        || flags.opWarning;
}

bool backToMains(const DeviceFlags &cleared, const DeviceFlags &now)
{
    // Given clearedFlags() and the current flags, this is true once the last mode has ended:
    // opBattery giving way to opWarning is not a return, and neither is a mode that ends because
    // the connection dropped.
    return inMode(cleared) && now.connected && !inMode(now);
}

} // namespace kestravon
