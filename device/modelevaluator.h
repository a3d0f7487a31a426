#pragma once

#include "model/device.h"
#include "model/deviceconfig.h"
#include "model/deviceflags.h"
#include "qel/failureepisodes.h"

#include <cstdint>
#include <map>
#include <set>
#include <string>

namespace qel {
class Logger;
}

namespace kestravon {

// A unit's memory as last read: address to byte.
using MemoryImage = std::map<std::uint32_t, std::uint8_t>;

// Turns a unit's memory image into its readings and bits through the formulas of its model
// (ECMAScript, one script engine per evaluation), then corrects the bits by fixed rules. One per
// unit: the results and the input faults it remembers belong to that unit.
//
// A formula that fails, loops past the time limit or gives no finite number never reaches the
// record as a value: a var keeps its previous value and a flag is false; a reading whose formula
// never gave a value is unknown (NaN; a whole number keeps what the record holds), never 0. Each
// such formula is logged once per model, at FATAL, since its readings stay wrong until the
// catalogue is mended. A reading outside its quantity's range (readingquantity.h) is no reading
// of the unit either: the record keeps the value before it, logged at ERROR once until the
// reading is back within its range, and the formulas after it (the flags) see that value too.
class ModelEvaluator : public qel::Object
{
public:
    // All formulas of one evaluation together, in ms.
    static constexpr int DefaultTimeLimitMs = 1000;
    // Every var and flag is evaluated this often, so a formula may use those after it.
    static constexpr int Passes = 3;

    // Logs through the logger given, or else through "devicemanager".
    explicit ModelEvaluator(qel::Logger *logger = nullptr);
    ~ModelEvaluator() override;

    // The start of each log line, such as "DeviceDetector: <ttyUSB0> ".
    virtual void setLogPrefix(const std::string &prefix);
    virtual void setTimeLimit(int ms);

    // The consts, then the aliases over the memory image (an address it does not hold is
    // added with 0), then the passes over the vars and the flags, into the three maps below;
    // entries of earlier evaluations stay unless overwritten.
    virtual void evaluate(const DeviceConfig &config, MemoryImage &memory);
    // The results into the record: name, model, version, the readings the model has, the
    // status bits but connected and inShutdown, and the failure bits. The record's readings are
    // the values before the new ones.
    virtual void fillDevice(const DeviceConfig &config, Device &device);
    // Fixed corrections of the bits: a unit starting up shown on battery without input and no
    // other bit, and for connected units the inferred on-battery state, its input fault and a
    // low battery.
    virtual void adjustFlags(const DeviceConfig &config, Device &device);
    // What the bits the record shows (once confirmed) mean for its readings: none while the
    // unit starts up, no output in stand-by, no input voltage without input.
    static void adjustReadings(Device &device);

    std::map<std::string, float> consts;
    std::map<std::string, float> vars;
    std::map<std::string, bool> flags;
    // The status bits when an input fault was last seen on battery.
    DeviceFlags lastInputFlags;

private:
    // The value of the reading of that name, or the last one within its quantity's range when
    // the formula gives none or one outside it; NaN when there never was one.
    float reading(const DeviceConfig &config, const char *name);
    // What the record shows for that value of the reading of that name: the value, or the
    // last one within its quantity's range when it is outside it (NaN when there was none).
    // Names that are no range-checked reading pass as they are.
    float shown(const std::string &name, float value) const;
    void wholeReading(const DeviceConfig &config, const char *name, std::int32_t &member);
    static std::string modelKey(const DeviceConfig &config);
    void report(const DeviceConfig &config, const std::string &name, const std::string &text);

    qel::Logger *m_logger;
    std::string m_prefix = "DeviceDetector: ";
    int m_timeLimitMs = DefaultTimeLimitMs;
    std::set<std::string> m_reported; // "family,model,name" of formulas already logged
    qel::FailureEpisodes m_outOfRange; // "family,model,name" of readings out of range now
    std::map<std::string, float> m_lastGood; // the last value of each reading within its range
};

} // namespace kestravon
