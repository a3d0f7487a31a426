/*
 * Holds the state of one unit and treats it as a whole: construction and clear() give the same
 * empty state, and copying goes through copy(), member by member. A new member therefore needs a
 * line in copy, clear and toString, or it is lost on assignment or outlives a clear.
 */
#include "model/telvodata.h"

namespace kestravon {

TelvoData::TelvoData()
{
    clear();
}

TelvoData::TelvoData(const TelvoData &other)
    : qel::Object()
{
    copy(other);
}

TelvoData &TelvoData::operator=(const TelvoData &other)
{
    return copy(other);
}

TelvoData::~TelvoData() = default;

TelvoData &TelvoData::copy(const TelvoData &other)
{
    actualState.copy(other.actualState);
    oldState.copy(other.oldState);
    config.copy(other.config);
    shutCfg.copy(other.shutCfg);
    regressiveCounter.copy(other.regressiveCounter);
    actualRegressive.copy(other.actualRegressive);
    oldRegressive.copy(other.oldRegressive);
    remoteCtrlTimer = other.remoteCtrlTimer;
    return *this;
}

void TelvoData::clear()
{
    actualState.clear();
    oldState.clear();
    config.clear();
    shutCfg.clear();
    // The countdowns are reset rather than replaced, so each keeps its cause; actualRegressive and
    // oldRegressive may still name the last leader, with value -1.
    regressiveCounter.resetAll();
    actualRegressive.reset();
    oldRegressive.reset();
    remoteCtrlTimer = -1;
}

std::string TelvoData::toString() const
{
    std::string text;
    text += "actualState: {" + actualState.toString() + "},\n";
    text += "oldState: {" + oldState.toString() + "},\n";
    text += "config: {" + config.toString() + "},\n";
    text += "shutCfg: {" + shutCfg.toString() + "},\n";
    text += "actualRegressive: {" + actualRegressive.toString() + "},\n";
    text += "oldRegressive: {" + oldRegressive.toString() + "},\n";
    text += "regressiveCounter: {" + regressiveCounter.toString() + "},\n";
    text += "remoteCtrlTimer = " + std::to_string(remoteCtrlTimer);
    return text;
}

} // namespace kestravon
