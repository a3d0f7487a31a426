#pragma once

// A HID backend with simulated units for the tests of the HID port and of everything above it.
// A unit behaves as the UPS units' USB bridge does: it repeats its current input report on
// every read, answers a poll (an output report whose byte 8 is 0xFF) with a new report that
// carries the next sequence number and up to 7 of its pending bytes, and takes data reports
// (byte 8 = 1 to 7) as bytes sent to it. Switches make it slow, silent, short, failing or gone.

#include "qel/hidbackend.h"

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace fakehid {

class Unit
{
public:
    Unit(int vid, int pid);

    // Bytes for the host, handed out on polls.
    void send(const std::string &bytes);
    // The data bytes the host sent so far.
    std::string received() const;
    // Every output report as written, polls included.
    std::vector<std::string> outputReports() const;
    // The unit's current input report as the host reads it (report id first, 9 bytes).
    std::string currentReport() const;
    // Relays the data the host sends to fd, and before answering a poll takes what fd has to
    // read: a simulator on the other end of a pseudo-terminal then plays the unit.
    void attachStream(int fd);
    // Called with each data report's bytes, outside the unit's lock.
    void onData(std::function<void(Unit &, const std::string &)> handler);

    // Input reports numbered with this id (0: unnumbered, the kernel hands them over without
    // an id).
    void setReportId(int id);
    // false: polls get no new report, the sequence number stays.
    void setAnswerPolls(bool on);
    // After each poll, this many reads still return the report from before the poll.
    void setStaleReports(int count);
    // Reads wait their time-out and get nothing.
    void setSilent(bool on);
    // Reads deliver this many bytes of the report (0: all).
    void setShortReports(int bytes);
    // The read (or report write) that many transfers from now fails once; 1 is the next one.
    void failRead(int nth);
    void failWrite(int nth);
    // Every call fails from now on, as after the cable was pulled.
    void unplug();

    // Feature report storage: 9 bytes, report id first.
    void setFeature(const std::string &report);
    std::string feature() const;
    // false: feature writes are accepted but not kept.
    void setStoreFeature(bool on);
    void setFeatureFails(bool on);

    // Transfers since the last reset: reads that returned a report (flushes not counted),
    // report writes, polls, feature reads and writes.
    struct Counters
    {
        int reads = 0;
        int writes = 0;
        int polls = 0;
        int featureGets = 0;
        int featureSets = 0;
    };
    Counters counters() const;
    void resetCounters();

    // The backend's side.
    int vid() const { return m_vid; }
    int pid() const { return m_pid; }
    bool isUnplugged() const;
    bool numbered() const;
    int read(unsigned char *data, int size, int timeoutMs, std::string &error);
    int write(const unsigned char *data, int size, std::string &error);
    int getFeature(unsigned char *data, int size, std::string &error);
    int setFeatureReport(const unsigned char *data, int size, std::string &error);
    bool claim();
    void release();

private:
    void pullStream();
    std::string nextChunk();

    mutable std::recursive_mutex m_mutex;
    const int m_vid;
    const int m_pid;
    unsigned char m_current[9] = {};
    unsigned char m_previous[9] = {};
    std::string m_pending;
    std::string m_received;
    std::vector<std::string> m_outputs;
    std::function<void(Unit &, const std::string &)> m_handler;
    int m_stream = -1;
    int m_reportId = 0;
    bool m_answerPolls = true;
    int m_staleReports = 0;
    int m_stale = 0;
    bool m_silent = false;
    int m_shortReports = 0;
    int m_failRead = 0;
    int m_failWrite = 0;
    bool m_unplugged = false;
    bool m_queued = false;
    bool m_claimed = false;
    std::string m_feature = std::string(9, '\0');
    bool m_storeFeature = true;
    bool m_featureFails = false;
    Counters m_counters;
};

class Backend : public qel::HIDBackend
{
public:
    // A unit at path, listed with its ids.
    std::shared_ptr<Unit> add(const std::string &path, int vid = 0x0425, int pid = 0x0301);
    // A listing entry only (another collection of an interface, or a device nobody opens).
    void list(const std::string &path, int vid, int pid);
    // Unplugs the unit and drops it from the list.
    void remove(const std::string &path);

    std::vector<Info> enumerate() override;
    std::unique_ptr<Device> open(const std::string &path, std::string &error) override;

private:
    std::mutex m_mutex;
    std::vector<Info> m_listing;
    std::map<std::string, std::shared_ptr<Unit>> m_units;
};

// Puts a backend in place of the system's for its lifetime.
class Installed
{
public:
    explicit Installed(Backend &backend);
    ~Installed();
    Installed(const Installed &) = delete;
    Installed &operator=(const Installed &) = delete;
};

} // namespace fakehid
