/*
 * Builds TelvoLoggerConfig's functions from the same rows that declare its fields.
 */
#include "telvologgerconfig.h"

namespace kestravon {

KESTRAVON_DEFINE_FIELD_RECORD(TelvoLoggerConfig, KESTRAVON_TELVO_LOGGER_CONFIG_FIELDS, '}')

} // namespace kestravon
