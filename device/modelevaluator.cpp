/*
 * Turns a unit's memory image into its device record by running the formulas of its model
 * description. evaluate feeds constants and memory bytes to a script and leaves the results in the
 * vars and flags maps; fillDevice then copies them into the record, with out-of-range readings
 * replaced by the last good value. adjustFlags makes the status bits agree with each other, and
 * adjustReadings makes the readings agree with those bits, so they build on each other in that
 * order. The maps, the last good values and the last input faults outlive a call, which lets a
 * failed formula or a missing fault bit fall back on what was known before.
 */
#include "device/modelevaluator.h"

#include "device/readingquantity.h"
#include "qel/logger.h"
#include "qel/scriptprocessor.h"
#include "qel/string.h"

#include <cctype>
#include <cmath>
#include <cstring>
#include <exception>
#include <limits>

namespace kestravon {

namespace {

// Readings copied as they are: X(capability, var and field).
#define KES_EVAL_FLOAT_READINGS(X)                                                                 \
    X(hasVInput, vInput)                                                                           \
    X(hasVOutput, vOutput)                                                                         \
    X(hasIOutput, iOutput)                                                                         \
    X(hasPOutput, pOutput)                                                                         \
    X(hasFOutput, fOutput)                                                                         \
    X(hasVBattery, vBattery)                                                                       \
    X(hasCBattery, cBattery)                                                                       \
    X(hasTemperature, temperature)                                                                 \
    X(hasNominalVInput, nominalVInput)                                                             \
    X(hasNominalVOutput, nominalVOutput)                                                           \
    X(hasNominalPOutput, nominalPOutput)                                                           \
    X(hasNominalFOutput, nominalFOutput)                                                           \
    X(hasNominalVBattery, nominalVBattery)

// Readings truncated to integers: X(capability, var and field).
#define KES_EVAL_INT_READINGS(X)                                                                   \
    X(hasShutdownTimer, shutdownTimer)                                                             \
    X(hasWakeUp, wakeupTimer)                                                                      \
    X(hasNightOff, nightoffTimer)                                                                  \
    X(hasPowerLook, tPowerLo)                                                                      \
    X(hasPowerLook, pPowerLo)

// The input faults that the on-battery rules remember.
#define KES_EVAL_INPUT_FAULTS(X)                                                                   \
    X(noVInput)                                                                                    \
    X(loVInput)                                                                                    \
    X(hiVInput)                                                                                    \
    X(loFInput)                                                                                    \
    X(hiFInput)                                                                                    \
    X(noiseInput)

// Truncated toward zero, within the int range (the maps hold finite values only).
int truncated(float value)
{
    // As a float this limit is 2147483648, one more than an int holds, so >= is needed; the next
    // lower float, 2147483520, fits. NaN would pass both tests and has no defined conversion,
    // hence the need for finite input.
    if (value >= 2147483647.0f)
        return std::numeric_limits<int>::max();
    if (value <= -2147483648.0f)
        return std::numeric_limits<int>::min();
    return int(value);
}

// The protocol's sensitivity codes 63, 55, 41, 33, 25 and 1 as the levels 0 to 4 and 11; any
// other code is 12.
int lineSenseLevel(int code)
{
    switch (code) {
    case 63:
        return 0;
    case 55:
        return 1;
    case 41:
        return 2;
    case 33:
        return 3;
    case 25:
        return 4;
    case 1:
        return 11;
    default:
        return 12;
    }
}

// The flag name of a failure bit: "overtemp" is "failOvertemp".
std::string failName(const char *member)
{
    std::string name = std::string("fail") + member;
    // Index 4 is the first letter after "fail".
    name[4] = char(std::toupper(static_cast<unsigned char>(name[4])));
    return name;
}

// The bits the formulas never write: the device library's own.
bool ownBit(const char *member)
{
    return std::strcmp(member, "connected") == 0 || std::strcmp(member, "inShutdown") == 0;
}

bool anyInputFault(const DeviceFlags &flags)
{
// Expands to "false || flags.noVInput || flags.loVInput" and so on; the leading false gives the
// first || a left side.
#define KES_EVAL_OR(member) || flags.member
    return false KES_EVAL_INPUT_FAULTS(KES_EVAL_OR);
#undef KES_EVAL_OR
}

} // namespace

ModelEvaluator::ModelEvaluator(qel::Logger *logger)
    : m_logger(logger ? logger : qel::Logger::get("devicemanager"))
{ }

ModelEvaluator::~ModelEvaluator() = default;

void ModelEvaluator::setLogPrefix(const std::string &prefix)
{
    m_prefix = prefix;
}

// Takes effect at the next evaluate, which creates its script processor with this limit.
void ModelEvaluator::setTimeLimit(int ms)
{
    m_timeLimitMs = ms;
}

// The script processor is new for each call, so names known to the script come from this call,
// except that a failed formula gets back its earlier value from vars.
void ModelEvaluator::evaluate(const DeviceConfig &config, MemoryImage &memory)
{
    qel::ScriptProcessor script(m_timeLimitMs);

    for (const auto &constant : config.consts) {
        float value = qel::String::toFloat(constant.second.value, 0.0f);
        // An infinite or NaN constant would spoil each formula that uses it, so it counts as 0.
        if (!std::isfinite(value))
            value = 0.0f;
        consts[constant.first] = value;
        script.setNumber(constant.first, value);
    }

    for (const auto &alias : config.aliases) {
        const std::uint8_t byte = memory[alias.second.addr];
        // Bits 0 to 7 pick one bit; anything else means the whole byte. A bit of -1 becomes a huge
        // unsigned number and so takes the second way. For the byte 0x50, bit 4 gives 1, bit 5
        // gives 0 and bit -1 gives 80.
        const auto bit = unsigned(alias.second.bit);
        script.setNumber(alias.first, bit <= 7 ? (byte >> bit) & 1 : byte);
    }

    // What made the last try of each formula fail; empty when it did not.
    auto failure = [&script](bool finite) -> std::string {
        // A script error is reported ahead of a non-finite result, and a text that is not empty is
        // what marks the try as failed.
        if (script.failed())
            return script.errorText();
        return finite ? std::string() : std::string("result is not a finite number");
    };
    // Formulas may use names that are worked out after them. If a uses b and b comes later, a
    // fails in the first pass, b gets its value, and a succeeds in the second; a longer chain
    // gains at least one link per pass.
    for (int pass = 0; pass < Passes; ++pass) {
        // Earlier passes fail by design for a formula that uses a later name.
        const bool last = pass == Passes - 1;
        for (const auto &var : config.vars) {
            std::string error;
            float value = 0.0f;
            try {
                value = script.evaluateFloat(var.second.value);
                error = failure(std::isfinite(value));
            } catch (const std::exception &e) {
                error = e.what();
            } catch (...) {
                error = "evaluation failed";
            }
            // The formulas after it see the value the record will show: a reading refused as
            // out of range must not make a flag of its own.
            if (error.empty()) {
                // vars keeps the raw result so that reading can still see and log an impossible
                // value, while the script gets the one that shown allows.
                vars[var.first] = value;
                script.setNumber(var.first, shown(var.first, value));
                continue;
            }
            // vars is left untouched by a failure, so the value of an earlier pass or an earlier
            // call stays there and is offered to the formulas that follow.
            const auto previous = vars.find(var.first);
            if (previous != vars.end())
                script.setNumber(var.first, shown(var.first, previous->second));
            if (last)
                report(config, var.first, error);
        }
        for (const auto &flag : config.flags) {
            std::string error;
            bool value = false;
            try {
                value = script.evaluateBool(flag.second.value);
                error = failure(true);
            } catch (const std::exception &e) {
                error = e.what();
            } catch (...) {
                error = "evaluation failed";
            }
            // A failed formula must not raise a failure event or a shutdown countdown.
            if (!error.empty()) {
                value = false;
                if (last)
                    report(config, flag.first, error);
            }
            // Written on failure too, unlike a var: an old true must not survive a formula that no
            // longer works.
            flags[flag.first] = value;
            script.setBool(flag.first, value);
        }
    }
}

// Picks the same fallback as reading but changes and logs nothing, so it can run in each pass.
// Quantities of the Switch kind pass unchecked here.
float ModelEvaluator::shown(const std::string &name, float value) const
{
    const ReadingQuantity *quantity = readingQuantity(name.c_str());
    if (!quantity || quantity->kind == ReadingQuantity::Switch || quantity->holds(value))
        return value;
    const auto good = m_lastGood.find(name);
    return good == m_lastGood.end() ? std::numeric_limits<float>::quiet_NaN() : good->second;
}

// Gives the value for the record and updates the memory behind it: a value in range becomes the
// last good one and ends the out-of-range state, while one out of range is logged when
// m_outOfRange.fail answers true. A name with no result at all falls through to the last good
// value as well.
float ModelEvaluator::reading(const DeviceConfig &config, const char *name)
{
    const std::string key = modelKey(config) + "," + name;
    const auto found = vars.find(name);
    const ReadingQuantity *quantity = readingQuantity(name);
    if (found != vars.end()) {
        const float value = found->second;
        if (!quantity || quantity->holds(value)) {
            m_outOfRange.recover(key);
            m_lastGood[name] = value;
            return value;
        }
        // No reading of the unit: a byte of the answer was spoilt, or the formula is wrong.
        if (m_outOfRange.fail(key))
            m_logger->error(m_prefix + "Error: reading <" + name + "> of <" + modelKey(config)
                            + "> is " + qel::String::toString(value, 1, false) + ", not "
                            + quantity->what + "; the value before it stays.");
    }
    // The value before; unknown, never 0, when there was none.
    const auto good = m_lastGood.find(name);
    return good == m_lastGood.end() ? std::numeric_limits<float>::quiet_NaN() : good->second;
}

void ModelEvaluator::wholeReading(const DeviceConfig &config, const char *name,
                                  std::int32_t &member)
{
    const float value = reading(config, name);
    // NaN means that no good value is known yet; it cannot be converted to an integer, so the
    // member is left alone.
    if (std::isfinite(value))
        member = truncated(value);
}

// Needs the results of evaluate. Readings that the model does not declare in its capabilities
// mostly keep what the record held, and device.family is not set here although adjustFlags depends
// on it.
void ModelEvaluator::fillDevice(const DeviceConfig &config, Device &device)
{
    const DeviceCapabilities &caps = config.caps;
    DeviceVars &values = device.vars;

    // Model and version are read from vars directly, without a range check or a last good value; a
    // name that has no result reads as 0.
    device.model = caps.hasModel ? truncated(vars["model"]) : 0;
    device.version = caps.hasVersion ? qel::String::toString(vars["version"], 1, false) : "";
    device.name = config.name;

#define KES_EVAL_COPY_FLOAT(capability, member)                                                    \
    if (caps.capability)                                                                           \
        values.member = reading(config, #member);
    KES_EVAL_FLOAT_READINGS(KES_EVAL_COPY_FLOAT)
#undef KES_EVAL_COPY_FLOAT
    // An unknown whole number keeps what the record holds (a timer's -1 is "none").
#define KES_EVAL_COPY_INT(capability, member)                                                      \
    if (caps.capability)                                                                           \
        wholeReading(config, #member, values.member);
    KES_EVAL_INT_READINGS(KES_EVAL_COPY_INT)
#undef KES_EVAL_COPY_INT

    if (caps.hasICBattery)
        values.icBattery = truncated(vars["icBattery"]) == 1 ? 1 : 0;
    // The code is truncated before the lookup, so 41.7 counts as 41 and gives level 2.
    if (caps.hasLineSens)
        values.lineSense = lineSenseLevel(truncated(vars["lineSense"]));
    if (caps.hasRGBLed) {
        wholeReading(config, "ledRed", values.ledRed);
        wholeReading(config, "ledGreen", values.ledGreen);
        wholeReading(config, "ledBlue", values.ledBlue);
        values.random = vars["random"] != 0.0f;
    } else {
        // Marks a model without an RGB LED; the other LED members stay as they are.
        values.ledRed = 300;
    }

// The member's name is also the key of its formula's result. A bit without a formula reads false,
// and the device library's own bits are skipped so that they keep their state.
#define KES_EVAL_COPY_STATUS(member)                                                               \
    if (!ownBit(#member))                                                                          \
        device.flags.member = flags[#member];
    KES_DEVICE_FLAGS(KES_EVAL_COPY_STATUS)
#undef KES_EVAL_COPY_STATUS
#define KES_EVAL_COPY_FAIL(member) device.fail.member = flags[failName(#member)];
    KES_DEVICE_FAIL_FLAGS(KES_EVAL_COPY_FAIL)
#undef KES_EVAL_COPY_FAIL
}

// Expects a filled record with family and connected already set. Later rules build on bits set by
// earlier ones, so their order matters.
void ModelEvaluator::adjustFlags(const DeviceConfig &config, Device &device)
{
    DeviceFlags &f = device.flags;
    DeviceVars &values = device.vars;

    // A unit that is starting up is shown as on battery without input, and the other conditions
    // and failures listed here are cleared, since its readings are not yet taken as telling
    // anything.
    if (f.opStartup) {
        f.noCalibrated = false;
        f.opBattery = true;
        f.noVInput = true;
        f.opStandBy = false;
        f.opWarning = false;
        f.loBattery = false;
        f.maxBattery = false;
        f.shutdownTimerActive = false;
        f.remoteControlActive = false;
        f.loVInput = false;
        f.hiVInput = false;
        f.loFInput = false;
        f.hiFInput = false;
        f.noSyncInput = false;
        f.syncInput = false;
        f.noiseInput = false;
        device.fail.clear();
    }

    // In these states the input says nothing about a power failure. The remembered fault is
    // dropped too, so that it cannot be restored once the unit is back to normal.
    if (!f.connected || f.opStartup || f.opStandBy || f.opCheckup) {
        lastInputFlags.clear();
        return;
    }

    const bool powered = device.family > 0;
    // Input noise alone does not put the unit on battery, although it is remembered as a fault
    // below. An unknown voltage (NaN) fails the comparison and does not either.
    if (!f.opBattery && powered
        && (values.vInput <= 10.0f || f.noVInput || f.loVInput || f.hiVInput || f.loFInput
            || f.hiFInput)) {
        f.opBattery = true;
    }
    // Example for a family above 0: a reading of 8 V without fault bits sets opBattery above, then
    // loVInput here, and is remembered. If the next reading is on battery at 230 V without a fault
    // bit, loVInput is restored from memory.
    if (f.opBattery) {
        if (anyInputFault(f)) {
            lastInputFlags = f;
        } else if (values.vInput <= 10.0f && powered) {
            f.loVInput = true;
            lastInputFlags = f;
        } else {
            // On battery with no fault shown: the one seen last, or else no input at all.
#define KES_EVAL_RESTORE(member) f.member = lastInputFlags.member;
            // All six bits are false at this point, so copying them loses nothing.
            KES_EVAL_INPUT_FAULTS(KES_EVAL_RESTORE)
#undef KES_EVAL_RESTORE
            if (!anyInputFault(lastInputFlags))
                f.noVInput = true;
        }
    }

    // Both limits are excluded: 9.9 raises the bit, 10 and 0 do not, and neither does an unknown
    // charge. The bit is only raised here, never cleared.
    if (f.opBattery && config.caps.hasCBattery && values.cBattery > 0.0f && values.cBattery < 10.0f)
        f.loBattery = true;
}

// Works from the flags as adjustFlags leaves them, because noVInput may have been set there: a
// unit on battery with no known fault then shows 0 V input even if 230 V was read.
void ModelEvaluator::adjustReadings(Device &device)
{
    const DeviceFlags &f = device.flags;
    DeviceVars &values = device.vars;
    if (f.opStartup) {
        // Clearing covers every reading, so the rules below have nothing left to do.
        values.clear();
        return;
    }
    if (f.opStandBy)
        values.vOutput = 0.0f;
    if (f.noVInput)
        values.vInput = 0.0f;
}

// Gives text such as "family=3,model=12", used both in log lines and as the first part of the keys
// that limit repeated messages.
std::string ModelEvaluator::modelKey(const DeviceConfig &config)
{
    return "family=" + qel::String::toString(config.family)
        + ",model=" + qel::String::toString(config.model);
}

void ModelEvaluator::report(const DeviceConfig &config, const std::string &name,
                            const std::string &text)
{
    const std::string model = modelKey(config);
    // insert fails for a key already in the set, so a broken formula is logged once per model and
    // name for as long as the set keeps it, not at each reading.
    if (!m_reported.insert(model + "," + name).second)
        return;
    m_logger->fatal(m_prefix + "Error: formula <" + name + "> of <" + model + "> failed: " + text);
}

} // namespace kestravon
