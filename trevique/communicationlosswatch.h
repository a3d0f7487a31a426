#pragma once

#include "qel/object.h"

namespace kestravon {

// The tray's watch over one unit's lost communication: it starts when the unit's connected bit
// falls and counts the ticks until the loss is reported or the unit is back.
class CommunicationLossWatch : public qel::Object
{
public:
    CommunicationLossWatch() = default;
    CommunicationLossWatch(const CommunicationLossWatch &other) = default;
    CommunicationLossWatch &operator=(const CommunicationLossWatch &other) = default;
    ~CommunicationLossWatch() override = default;

    virtual CommunicationLossWatch &copy(const CommunicationLossWatch &other);
    virtual void clear();

    bool watching = false;
    int ticks = 0; // ticks counted while watching, the tick of the loss included
};

} // namespace kestravon
