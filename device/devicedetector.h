#pragma once

#include "bindings/devicemanagerbase.h"
#include "device/deviceaction.h"
#include "device/deviceemulator.h"
#include "device/edgeconfirmation.h"
#include "device/modelevaluator.h"
#include "device/tavrelldevice.h"
#include "model/deviceconfig.h"
#include "qel/failureepisodes.h"
#include "qel/thread.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <string>

namespace qel {
class Logger;
}

namespace kestravon {

class DeviceManager;

// The life of a detector: no unit known yet, a unit identified and its port open, the unit
// polled, and the end (the loop ended or the port is gone), after which the enumerator deletes
// the detector.
enum class DetectorState : int {
    Search = 0,
    Detected = 1,
    Running = 2,
    Remove = 3,
};

// The thread that watches one port. While discovery is on it tries to identify a unit there,
// after each try that found nobody waiting twice as long as after the one before, up to
// ProbeWaitMaxMs, and that long at once after a try that heard no byte at all (a stop, a change
// the enumerator sees or counted rounds cut the wait short);
// once one is identified it opens the port and, every 200 ms, reads the memory ranges of the
// unit's model, evaluates the model's formulas into the unit's record (its `last` the time of
// the reading) and runs at most one queued command. Three failed readings in a row end it, as
// does a model description that cannot be read; a reading whose answers come spoilt is tried
// again for up to a few seconds after the last good one before it fails, one whose answers
// are missing only once. What the record shows of the bits and the
// charge that the suite acts on changes only when two readings in a row agree (see
// EdgeConfirmation), so that a reader may act on its first sight of a change. The random light
// colour, which it writes into the unit every few cycles, needs two readings in a row that show
// the option. A running emulated unit, whose values change only with emu.cfg, is read again
// when the enumerator sees the file change, a command comes or discovery starts counting
// rounds, and one cycle after a reading that is not confirmed yet, not every 200 ms, wherever
// the enumerator follows changes; while it waits, its record is stamped with the time it is
// asked for, as a reading every 200 ms would have it.
//
// The unit itself (its ports, its memory image, its formulas' results) belongs to the thread.
// What other threads see is guarded by the detector's lock: the record, republished after every
// reading, the model description and the command queue. A detector thread never waits for the
// enumerator's lock while it holds its own.
class DeviceDetector : public qel::Thread
{
public:
    // The longest command queue: a unit that cannot keep up refuses more.
    static constexpr size_t MaxQueuedActions = 64;
    static constexpr int CycleMs = 200;
    // The longest wait between two probes of a port on which nobody answers, and the wait
    // after a probe that heard nothing. A probe keeps the port busy for about 7 s of time-outs
    // and line changes, each of them costly on an emulated port: a fifth of the time at most.
    // A unit plugged into a serial port, which tells nobody, is found within this and a probe.
    static constexpr int ProbeWaitMaxMs = 30000;
    // The longest wait of a running emulated unit for a change.
    static constexpr int IdleWaitMs = 60 * 60 * 1000;
    // Consecutive failed readings that end the detector.
    static constexpr int MaxReadFailures = 3;
    // Tries of one memory range in a reading while the unit gives no answer.
    static constexpr int ReadTries = 2;
    // How long after the last good reading a reading asks again while the answers come
    // spoilt.
    static constexpr int NoisyReadMs = 3000;
    // The most data bytes a stream frame carries: its length byte also counts the five bytes
    // of frame around them.
    static constexpr int MaxStreamData = 250;

    explicit DeviceDetector(const PortInfo &port);
    ~DeviceDetector() override;
    DeviceDetector(const DeviceDetector &) = delete;
    DeviceDetector &operator=(const DeviceDetector &) = delete;

    void run(qel::Thread *thread) override;
    // Requests the stop, waits for the thread and closes the port.
    void stop() override;
    // Empties the command queue and starts the thread; the manager gives the logger, the
    // detection settings, the catalogue and the discovery status.
    virtual void start(DeviceManager *manager);

    // Tries to identify a unit on the port with each serial setting of the detection settings.
    virtual bool detect();
    // "id=..., consts: {...}, vars: {...}, flags: {...}" of the last evaluation; the thread's
    // own view.
    virtual std::string valuesToString() const;
    // Runs the oldest queued command, if any.
    virtual void runNextAction(qel::Thread *thread);
    // The model's catalogue action of that name; nothing for an emulated unit.
    virtual void runAction(const std::string &name, qel::Thread *thread,
                           const DeviceAction &action);
    // Appends a copy of the action; throws IllegalStateException (-205) when the queue is full.
    virtual void queueAction(const DeviceAction &action);
    // What became of the last shutdown (or stand-by) queued: waiting, done whole, or failed.
    virtual CommandState shutdownState();

    // Copies taken under the lock, for other threads.
    virtual Device getDevice();
    virtual std::string getDeviceId();
    virtual DeviceConfig getConfig();
    // The port the detector was made for; it never changes.
    const PortInfo &getPort() const { return m_port; }
    // The unit as the thread sees it: for the thread itself and for tests of a stopped
    // detector.
    virtual TavrellDevice *getTavrellDevice();
    virtual DetectorState getState() const;
    // Marks the detector for removal; the thread goes on until it is stopped.
    virtual void markRemoved();
    // Has a detector that waits for a change look at its unit now.
    void refresh();

private:
    bool isEmulated() const;
    // Waits for the next cycle; true when a stop was asked.
    bool waitForCycle();
    void discover();
    // One polling cycle; false ends the loop.
    bool poll();
    void readRanges();
    // One piece of a range into buffer, or a read failure thrown.
    void readPiece(int address, std::uint8_t *buffer, int piece);
    static bool isShutdown(DeviceAction::Command command);
    // Under the lock: the outcome of a command run, and its failure text logged (nothing
    // logged for an empty text).
    void commandDone(const DeviceAction &action, bool done, const std::string &text);
    void watchConnection();
    void afterReading();
    bool loadConfig(int family, int model);
    void checkRanges(DeviceConfig &config);
    // Republishes the record; a new reading goes through the confirmation first.
    void publish(bool reading);
    void sendStartCommands();
    void end();
    void logLocked(int level, const std::string &text);
    qel::Logger *logger() const;

    const PortInfo m_port;
    DeviceManager *m_manager = nullptr;
    std::atomic<DetectorState> m_state { DetectorState::Search };

    // The thread's own.
    TavrellDevice m_unit;
    DeviceEmulator m_emulator;
    ModelEvaluator m_evaluator;
    MemoryImage m_memory;
    EdgeConfirmation m_edges;
    bool m_unconfirmed = false; // the last reading said something the record does not show yet
    int m_colorCycle = 0;
    bool m_randomRead = false; // the last reading showed the random colour option
    std::uint32_t m_lastGood = 0; // tick of the last reading that showed the unit connected
    std::uint32_t m_lastReading = 0; // tick of the last reading that came through whole
    int m_errors = 0;
    int m_probeWaitMs = CycleMs; // the wait after the next probe that finds nobody
    bool m_silent = false; // the last probe heard no byte at any speed
    std::string m_prefix;

    // Guarded by the lock; written by the thread only.
    Device m_record;
    DeviceConfig m_config;
    std::deque<DeviceAction> m_actions;
    CommandState m_shutdownState = CommandState::None;
    std::string m_shutdownId; // the unit's id when its last shutdown was queued
    // Logged once per episode: a full queue, and each command by name while it fails.
    qel::FailureEpisodes m_episodes;
    bool m_waiting = false; // a running emulated unit waits for a change
};

} // namespace kestravon
