/*
 * Generates the serial settings' methods from the field list; set is written by hand and needs a
 * change when a field joins the list.
 */
#include "detectionconfigser.h"

namespace kestravon {

KESTRAVON_DEFINE_FIELD_RECORD(DetectionConfigSer, KESTRAVON_DETECTION_CONFIG_SER_FIELDS, "")

void DetectionConfigSer::set(std::int32_t baudrate, int databits, int stopbits, int parity,
                             std::int32_t timeout)
{
    this->baudrate = baudrate;
    this->databits = databits;
    this->stopbits = stopbits;
    this->parity = parity;
    this->timeout = timeout;
}

} // namespace kestravon
