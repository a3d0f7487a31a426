/*
 * Turns the web settings' field list into TelvoServerConfig's function bodies.
 */
#include "telvoserverconfig.h"

namespace kestravon {

KESTRAVON_DEFINE_FIELD_RECORD(TelvoServerConfig, KESTRAVON_TELVO_SERVER_CONFIG_FIELDS, '}')

} // namespace kestravon
