/*
 * Dumps, copies and clears the settings by handing each call to the four sections in turn; a new
 * section has to be added to all three methods.
 */
#include "telvoconfig.h"

namespace kestravon {

std::string TelvoConfig::toString() const
{
    return "telvoconfig: {" + general.toStdString() + "," + server.toStdString() + ","
        + log.toStdString() + "," + logger.toStdString() + "}";
}

TelvoConfig &TelvoConfig::copy(const TelvoConfig &other)
{
    general.copy(other.general);
    server.copy(other.server);
    log.copy(other.log);
    logger.copy(other.logger);
    return *this;
}

void TelvoConfig::clear()
{
    general.clear();
    server.clear();
    log.clear();
    logger.clear();
}

} // namespace kestravon
