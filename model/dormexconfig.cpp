/*
 * Expands the field rows into the settings record's out-of-line methods.
 */
#include "dormexconfig.h"

namespace kestravon {

KESTRAVON_DEFINE_FIELD_RECORD(DormexConfig, KESTRAVON_DORMEX_CONFIG_FIELDS, '}')

} // namespace kestravon
