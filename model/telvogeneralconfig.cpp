/*
 * Generates the record functions that TelvoGeneralConfig declares from its field list.
 */
#include "telvogeneralconfig.h"

namespace kestravon {

KESTRAVON_DEFINE_FIELD_RECORD(TelvoGeneralConfig, KESTRAVON_TELVO_GENERAL_CONFIG_FIELDS, '}')

} // namespace kestravon
