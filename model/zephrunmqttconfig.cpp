#include "zephrunmqttconfig.h"

#include "qel/application.h"

namespace kestravon {

KESTRAVON_DEFINE_FIELD_RECORD(ZephrunMqttConfig, KESTRAVON_ZEPHRUN_MQTT_CONFIG_FIELDS, '}')

} // namespace kestravon
