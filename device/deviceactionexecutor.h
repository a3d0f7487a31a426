#pragma once

#include "device/deviceaction.h"
#include "device/memorywriter.h"
#include "model/deviceconfig.h"

#include <string>

namespace qel {
class Thread;
}

namespace kestravon {

// Runs a model's action scripts: statements separated by ";", each an assignment to an alias
// of the model ("LED=1", "R=$red", "T=(FFFFh-$counter)&FFh", "S=($value==0)?5:9") written
// through the unit's memory writer, or a call ("delay(500)"). Every failure is thrown as a qel
// exception and ends the script; the statements before it keep their effect.
class DeviceActionExecutor : public qel::Object
{
public:
    // The longest pause a delay() makes, in ms.
    static constexpr unsigned long MaxDelayMs = 10000;

    // Neither is owned. A delay ends early, and the script fails, once a stop of the thread is
    // requested; without a thread a delay always runs to its end.
    DeviceActionExecutor(MemoryWriter &device, const DeviceConfig &deviceConfig,
                         qel::Thread *thread = nullptr);
    ~DeviceActionExecutor() override;

    DeviceActionExecutor(const DeviceActionExecutor &) = delete;
    DeviceActionExecutor &operator=(const DeviceActionExecutor &) = delete;

    // One assignment statement "target=source".
    virtual void runAssignment(const std::string &statement, const DeviceAction &action);
    // One call statement "name(arguments)"; only delay does anything.
    virtual void runCall(const std::string &statement, const DeviceAction &action);
    // The model's action of that name (any case) with the action's parameters.
    virtual void run(const std::string &name, const DeviceAction &action);

private:
    MemoryWriter &m_device;
    const DeviceConfig &m_config;
    qel::Thread *m_thread;
};

} // namespace kestravon
