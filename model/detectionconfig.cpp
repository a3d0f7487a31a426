/*
 * Dumps, copies and empties the three port lists; one template serves the dump, as USB and serial
 * entries differ in type but both offer toStdString.
 */
#include "detectionconfig.h"

namespace kestravon {

namespace {

template<typename Entry>
void dumpSection(std::string &out, const char *header, const std::vector<Entry> &entries)
{
    if (entries.empty())
        return;
    out += header;
    out += '\n';
    for (const Entry &entry : entries) {
        out += '\t';
        out += entry.toStdString();
        out += '\n';
    }
}

} // namespace

std::string DetectionConfig::toString() const
{
    std::string out;
    dumpSection(out, "USB/CDC:", cdc);
    dumpSection(out, "USB/HID:", hid);
    dumpSection(out, "Serial :", serial);
    return out;
}

DetectionConfig &DetectionConfig::copy(const DetectionConfig &other)
{
    // Without this return, copying a record onto itself would lose its entries, because clear()
    // empties the lists before they are read.
    if (&other == this)
        return *this;
    clear();
    cdc = other.cdc;
    hid = other.hid;
    serial = other.serial;
    return *this;
}

void DetectionConfig::clear()
{
    hid.clear();
    cdc.clear();
    serial.clear();
}

} // namespace kestravon
