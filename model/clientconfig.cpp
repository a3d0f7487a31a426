/*
 * Hands the dump, copy and clear of the client settings to the five parts, in the same order each
 * time; a part added to the class needs its own entry in all three methods.
 */
#include "clientconfig.h"

namespace kestravon {

std::string ClientConfig::toString() const
{
    return "clientconfig: {" + pellium.toStdString() + "," + trevique.toStdString() + ","
        + dormex.toStdString() + "," + zephrun.toStdString() + "," + logger.toStdString() + "}";
}

ClientConfig &ClientConfig::copy(const ClientConfig &other)
{
    pellium.copy(other.pellium);
    trevique.copy(other.trevique);
    dormex.copy(other.dormex);
    zephrun.copy(other.zephrun);
    logger.copy(other.logger);
    return *this;
}

void ClientConfig::clear()
{
    pellium.clear();
    trevique.clear();
    dormex.clear();
    zephrun.clear();
    logger.clear();
}

} // namespace kestravon
