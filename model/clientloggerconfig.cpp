/*
 * Defines the log settings record's methods by expanding its field list.
 */
#include "clientloggerconfig.h"

namespace kestravon {

// The '}' closes the brace opened by the first field's dump label.
KESTRAVON_DEFINE_FIELD_RECORD(ClientLoggerConfig, KESTRAVON_CLIENT_LOGGER_CONFIG_FIELDS, '}')

} // namespace kestravon
