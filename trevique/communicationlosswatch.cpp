/*
 * Copies and resets the two values of a watch; clear ends the watching along with the count.
 */
#include "communicationlosswatch.h"

namespace kestravon {

CommunicationLossWatch &CommunicationLossWatch::copy(const CommunicationLossWatch &other)
{
    watching = other.watching;
    ticks = other.ticks;
    return *this;
}

void CommunicationLossWatch::clear()
{
    watching = false;
    ticks = 0;
}

} // namespace kestravon
