/*
 * Defines TreviqueConfig's functions from the rows shared by the polling clients.
 */
#include "treviqueconfig.h"

namespace kestravon {

KESTRAVON_DEFINE_FIELD_RECORD(TreviqueConfig, KESTRAVON_TREVIQUE_CONFIG_FIELDS, '}')

} // namespace kestravon
