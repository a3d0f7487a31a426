/*
 * Expands the retention rows into TelvoLogConfig's dump, copy and reset.
 */
#include "telvologconfig.h"

namespace kestravon {

KESTRAVON_DEFINE_FIELD_RECORD(TelvoLogConfig, KESTRAVON_TELVO_LOG_CONFIG_FIELDS, '}')

} // namespace kestravon
