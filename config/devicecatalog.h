#pragma once

#include "qel/object.h"

namespace qel {
class XmlNode;
}

namespace kestravon {

class DetectionConfig;
class DeviceConfig;

// Reads the device catalogue "devices.xml", already parsed, into the records of the device
// library: the ports to probe and the description of one family and model.
class DeviceCatalog : public qel::Object
{
public:
    // Appends the "ports" entries to the record's lists; the record is not emptied first.
    static void readDetection(const qel::XmlNode &root, DetectionConfig &config);
    // Resets the record, then applies every "device" of the family in document order: its
    // ranges, capabilities and "default" section, then each "model" whose number matches. A
    // model replaces the defaults' consts and vars of the same name; its aliases, flags and
    // actions only add names the defaults lack. A model of -1 asks for the family's defaults;
    // a "model" without a number in its "value" matches no model. An alias whose address is a
    // number beyond 16 bits throws qel::DataFormatException (-3301) naming the file, the model and
    // the alias, and writes the same text to the standard error.
    static void readDevice(const qel::XmlNode &root, int family, int model, DeviceConfig &config);
};

} // namespace kestravon
