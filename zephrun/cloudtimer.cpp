#include "cloudtimer.h"

#include "cloudservice.h"

#include "qel/application.h"

namespace kestravon {

CloudTimer::CloudTimer(CloudService *owner)
    : m_owner(owner)
{ }

CloudTimer::~CloudTimer()
{
    stop(); // no tick may run into a half-destroyed owner
}

void CloudTimer::onTimeout(qel::Timer *)
{
    m_owner->onTimer();
}

} // namespace kestravon
