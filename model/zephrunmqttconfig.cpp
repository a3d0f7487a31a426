/*
 * Expands the broker rows into ZephrunMqttConfig's dump, copy and reset.
 */
#include "zephrunmqttconfig.h"

namespace kestravon {

KESTRAVON_DEFINE_FIELD_RECORD(ZephrunMqttConfig, KESTRAVON_ZEPHRUN_MQTT_CONFIG_FIELDS, '}')

} // namespace kestravon
