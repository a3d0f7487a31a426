/*
 * Plays HID units in memory behind the backend interface through which the HID port opens its
 * devices. A Backend looks a unit up by path, claims it and returns a device that forwards its
 * transfers to the shared Unit and keeps the last error text. A poll written to the unit moves
 * pending bytes into a new input report, which later reads return. Tests hold the same Unit and
 * change its switches, possibly from another thread, so its changing state is guarded by its own
 * mutex and the backend's tables by a second one. Where both are needed, the backend's is taken
 * first.
 */
#include "fakehid.h"

#include "qel/hidport.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <poll.h>
#include <thread>
#include <unistd.h>

namespace fakehid {

namespace {

const char *const Gone = "No such device";
const char *const Broken = "Input/output error";

// Shares ownership of the unit, so a device still open after Backend::remove() keeps a valid unit
// whose transfers then fail. m_error holds the text of the last failure; a transfer that succeeds
// does not clear it.
class UnitDevice : public qel::HIDBackend::Device
{
public:
    explicit UnitDevice(std::shared_ptr<Unit> unit)
        : m_unit(std::move(unit))
    { }
    // Gives back the claim that Backend::open() took, so the path can be opened again.
    ~UnitDevice() override { m_unit->release(); }

    int read(unsigned char *data, int size, int timeoutMs) override
    {
        return m_unit->read(data, size, timeoutMs, m_error);
    }
    int write(const unsigned char *data, int size) override
    {
        return m_unit->write(data, size, m_error);
    }
    int getFeature(unsigned char *data, int size) override
    {
        return m_unit->getFeature(data, size, m_error);
    }
    int setFeature(const unsigned char *data, int size) override
    {
        return m_unit->setFeatureReport(data, size, m_error);
    }
    bool numberedReports() const override { return m_unit->numbered(); }
    std::string errorText() const override { return m_error; }

private:
    std::shared_ptr<Unit> m_unit;
    std::string m_error;
};

} // namespace

Unit::Unit(int vid, int pid)
    : m_vid(vid)
    , m_pid(pid)
{ }

void Unit::send(const std::string &bytes)
{
    std::lock_guard<std::recursive_mutex> guard(m_mutex);
    m_pending += bytes;
}

std::string Unit::received() const
{
    std::lock_guard<std::recursive_mutex> guard(m_mutex);
    return m_received;
}

std::vector<std::string> Unit::outputReports() const
{
    std::lock_guard<std::recursive_mutex> guard(m_mutex);
    return m_outputs;
}

std::string Unit::currentReport() const
{
    std::lock_guard<std::recursive_mutex> guard(m_mutex);
    // The length is given because report bytes may be zero.
    return std::string(reinterpret_cast<const char *>(m_current), 9);
}

void Unit::attachStream(int fd)
{
    std::lock_guard<std::recursive_mutex> guard(m_mutex);
    m_stream = fd;
}

void Unit::onData(std::function<void(Unit &, const std::string &)> handler)
{
    std::lock_guard<std::recursive_mutex> guard(m_mutex);
    m_handler = std::move(handler);
}

#define FAKEHID_SETTER(Name, Type, member)                                                         \
    void Unit::Name(Type value)                                                                    \
    {                                                                                              \
        std::lock_guard<std::recursive_mutex> guard(m_mutex);                                      \
        member = value;                                                                            \
    }
// failRead and failWrite store a countdown that the transfers decrement: 3 lets two pass and fails
// the third, and the 0 left behind means no failure is planned.
FAKEHID_SETTER(setAnswerPolls, bool, m_answerPolls)
FAKEHID_SETTER(setStaleReports, int, m_staleReports)
FAKEHID_SETTER(setSilent, bool, m_silent)
FAKEHID_SETTER(setShortReports, int, m_shortReports)
FAKEHID_SETTER(failRead, int, m_failRead)
FAKEHID_SETTER(failWrite, int, m_failWrite)
FAKEHID_SETTER(setStoreFeature, bool, m_storeFeature)
FAKEHID_SETTER(setFeatureFails, bool, m_featureFails)
#undef FAKEHID_SETTER

void Unit::setReportId(int id)
{
    std::lock_guard<std::recursive_mutex> guard(m_mutex);
    m_reportId = id;
    // A poll rewrites bytes 1 to 8 and leaves byte 0 alone, so the id set here stays in both
    // reports, the stale one included.
    m_current[0] = m_previous[0] = static_cast<unsigned char>(id);
}

void Unit::unplug()
{
    std::lock_guard<std::recursive_mutex> guard(m_mutex);
    m_unplugged = true;
}

bool Unit::isUnplugged() const
{
    std::lock_guard<std::recursive_mutex> guard(m_mutex);
    return m_unplugged;
}

bool Unit::numbered() const
{
    std::lock_guard<std::recursive_mutex> guard(m_mutex);
    return m_reportId != 0;
}

void Unit::setFeature(const std::string &report)
{
    std::lock_guard<std::recursive_mutex> guard(m_mutex);
    m_feature = report;
}

std::string Unit::feature() const
{
    std::lock_guard<std::recursive_mutex> guard(m_mutex);
    return m_feature;
}

Unit::Counters Unit::counters() const
{
    std::lock_guard<std::recursive_mutex> guard(m_mutex);
    return m_counters;
}

void Unit::resetCounters()
{
    std::lock_guard<std::recursive_mutex> guard(m_mutex);
    m_counters = Counters();
}

// Planned failures, silence, stale reports and the read counter apply to reads with a positive
// time-out; a flush with time-out 0 passes them by.
int Unit::read(unsigned char *data, int size, int timeoutMs, std::string &error)
{
    std::unique_lock<std::recursive_mutex> lock(m_mutex);
    if (m_unplugged) {
        error = Gone;
        return -1;
    }
    // A read that does not wait finds only a report that came since the last read: this is
    // how the port drops what the system has queued.
    if (timeoutMs == 0 && !m_queued)
        return 0;
    if (timeoutMs > 0) {
        // Counted down before the silence check, so a planned failure also hits a silent unit.
        if (m_failRead > 0 && --m_failRead == 0) {
            error = Broken;
            return -1;
        }
        if (m_silent) {
            // Sleeping without the lock lets other threads send to the unit or unplug it
            // meanwhile. An unplug during the sleep is reported by the next read.
            lock.unlock();
            std::this_thread::sleep_for(std::chrono::milliseconds(timeoutMs));
            return 0;
        }
        ++m_counters.reads;
    }
    // Whichever read comes first takes the report off the queue; flushes then find nothing until
    // the next answered poll, while waiting reads go on repeating it.
    m_queued = false;
    const unsigned char *report = m_current;
    // With a stale count of 2, two waiting reads after a poll return the old report and the third
    // returns the new one.
    if (timeoutMs > 0 && m_stale > 0) {
        --m_stale;
        report = m_previous;
    }
    // The kernel hands an unnumbered report over without its id byte.
    const unsigned char *from = m_reportId != 0 ? report : report + 1;
    // A short length counts from the first byte handed over: 5 gives the id and four bytes when
    // numbered, five payload bytes when not. The caller's buffer size caps the result as well.
    int n = m_reportId != 0 ? 9 : 8;
    if (m_shortReports > 0)
        n = std::min(n, m_shortReports);
    n = std::min(n, size);
    std::memcpy(data, from, size_t(n));
    return n;
}

// Takes up to 7 bytes off the front: 10 pending bytes leave as 7, then 3, then an empty chunk. The
// caller holds the lock.
std::string Unit::nextChunk()
{
    const std::string chunk = m_pending.substr(0, 7);
    m_pending.erase(0, chunk.size());
    return chunk;
}

void Unit::pullStream()
{
    if (m_stream < 0)
        return;
    pollfd p { m_stream, POLLIN, 0 };
    // The zero time-out keeps this from blocking while write() holds the lock. The loop ends when
    // nothing is left to read, or at end of file or an error.
    while (poll(&p, 1, 0) > 0 && (p.revents & POLLIN)) {
        char buffer[256];
        const ssize_t n = ::read(m_stream, buffer, sizeof buffer);
        if (n <= 0)
            break;
        m_pending.append(buffer, size_t(n));
    }
}

int Unit::write(const unsigned char *data, int size, std::string &error)
{
    std::unique_lock<std::recursive_mutex> lock(m_mutex);
    if (m_unplugged) {
        error = Gone;
        return -1;
    }
    // Checked before anything is counted or recorded, so a failed write leaves no trace in the
    // counters or in outputReports().
    if (m_failWrite > 0 && --m_failWrite == 0) {
        error = Broken;
        return -1;
    }
    ++m_counters.writes;
    m_outputs.emplace_back(reinterpret_cast<const char *>(data), size_t(size));
    // A shorter report has no byte 8 to tell poll from data; it is recorded and reported as
    // written.
    if (size < 9)
        return size;

    const unsigned char count = data[8];
    if (count == 0xFF) {
        ++m_counters.polls;
        if (m_answerPolls) {
            pullStream();
            // Saved before the new report is built: stale reads return this copy, and the next
            // sequence number is derived from it.
            std::memcpy(m_previous, m_current, sizeof m_current);
            const std::string chunk = nextChunk();
            // Clears what a longer earlier chunk would leave behind a shorter one.
            std::memset(m_current + 1, 0, 8);
            std::memcpy(m_current + 1, chunk.data(), chunk.size());
            // The high half of byte 8 is the sequence, the low half the byte count. After 0x00, a
            // poll answered with 3 bytes gives 0x13; after 0xF3 the sequence wraps to 0, so 7
            // bytes give 0x07. An empty answer advances it too.
            const int sequence = ((m_previous[8] >> 4) + 1) & 0x0F;
            m_current[8] = static_cast<unsigned char>(sequence << 4 | int(chunk.size()));
            m_stale = m_staleReports;
            m_queued = true;
        }
    } else if (count >= 1 && count <= 7) {
        const std::string bytes(reinterpret_cast<const char *>(data) + 1, count);
        m_received += bytes;
        // A failed relay detaches the stream: later data is still recorded, and polls take no more
        // from the descriptor.
        if (m_stream >= 0 && ::write(m_stream, bytes.data(), bytes.size()) < 0)
            m_stream = -1;
        // Copied under the lock, so onData() may replace the handler while this copy runs.
        auto handler = m_handler;
        lock.unlock();
        if (handler)
            handler(*this, bytes);
    }
    return size;
}

int Unit::getFeature(unsigned char *data, int size, std::string &error)
{
    std::lock_guard<std::recursive_mutex> guard(m_mutex);
    // An unplugged unit reports that it is gone even when feature failures are switched on.
    // Neither failure is counted.
    if (m_unplugged || m_featureFails) {
        error = m_unplugged ? Gone : "Broken pipe";
        return -1;
    }
    ++m_counters.featureGets;
    const int n = std::min(size, int(m_feature.size()));
    std::memcpy(data, m_feature.data(), size_t(n));
    return n;
}

int Unit::setFeatureReport(const unsigned char *data, int size, std::string &error)
{
    std::lock_guard<std::recursive_mutex> guard(m_mutex);
    if (m_unplugged || m_featureFails) {
        error = m_unplugged ? Gone : "Broken pipe";
        return -1;
    }
    ++m_counters.featureSets;
    // Stored with the length written, so a shorter report also shortens what getFeature() returns.
    if (m_storeFeature)
        m_feature.assign(reinterpret_cast<const char *>(data), size_t(size));
    return size;
}

// Lets one device at a time have the unit; false means another still holds it.
bool Unit::claim()
{
    std::lock_guard<std::recursive_mutex> guard(m_mutex);
    if (m_claimed)
        return false;
    m_claimed = true;
    return true;
}

void Unit::release()
{
    std::lock_guard<std::recursive_mutex> guard(m_mutex);
    m_claimed = false;
}

std::shared_ptr<Unit> Backend::add(const std::string &path, int vid, int pid)
{
    auto unit = std::make_shared<Unit>(vid, pid);
    std::lock_guard<std::mutex> guard(m_mutex);
    m_units[path] = unit;
    m_listing.push_back({ path, vid, pid });
    return unit;
}

// Unless add() gave the path a unit, open() finds none there and fails.
void Backend::list(const std::string &path, int vid, int pid)
{
    std::lock_guard<std::mutex> guard(m_mutex);
    m_listing.push_back({ path, vid, pid });
}

// The unit is unplugged before it is dropped because open devices may still share it; their next
// transfer then fails. Entries made by list() for the same path go as well.
void Backend::remove(const std::string &path)
{
    std::lock_guard<std::mutex> guard(m_mutex);
    auto found = m_units.find(path);
    if (found != m_units.end()) {
        found->second->unplug();
        m_units.erase(found);
    }
    m_listing.erase(std::remove_if(m_listing.begin(), m_listing.end(),
                                   [&](const Info &info) { return info.path == path; }),
                    m_listing.end());
}

std::vector<qel::HIDBackend::Info> Backend::enumerate()
{
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_listing;
}

std::unique_ptr<qel::HIDBackend::Device> Backend::open(const std::string &path, std::string &error)
{
    std::lock_guard<std::mutex> guard(m_mutex);
    auto found = m_units.find(path);
    if (found == m_units.end() || found->second->isUnplugged()) {
        error = "No such file or directory";
        return nullptr;
    }
    // Claimed as the last check, so a refused open leaves no claim behind. The device returned
    // below releases it when destroyed.
    if (!found->second->claim()) {
        error = "Resource temporarily unavailable";
        return nullptr;
    }
    return std::make_unique<UnitDevice>(found->second);
}

// Hands over a plain pointer, so the Backend has to outlive this object.
Installed::Installed(Backend &backend)
{
    qel::HIDPort::setBackend(&backend);
}

Installed::~Installed()
{
    qel::HIDPort::setBackend(nullptr);
}

} // namespace fakehid
