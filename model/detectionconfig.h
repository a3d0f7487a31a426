#pragma once

#include "detectionconfigser.h"
#include "detectionconfigusb.h"

#include "qel/object.h"

#include <string>
#include <vector>

namespace kestravon {

// The ports the device library probes, in catalogue order: USB HID and CDC identities and serial
// line settings.
class DetectionConfig : public qel::Object
{
public:
    DetectionConfig() = default;
    DetectionConfig(const DetectionConfig &other) = default;
    DetectionConfig &operator=(const DetectionConfig &other) = default;
    ~DetectionConfig() override = default;

    // Sections "USB/CDC:", "USB/HID:", "Serial :" for the lists that have entries, one entry a
    // line after a tab; empty lists give the empty text.
    std::string toString() const override;
    virtual DetectionConfig &copy(const DetectionConfig &other);
    virtual void clear();

    std::vector<DetectionConfigUsb> hid;
    std::vector<DetectionConfigUsb> cdc;
    std::vector<DetectionConfigSer> serial;
};

} // namespace kestravon
