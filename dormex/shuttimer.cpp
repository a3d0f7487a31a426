#include "shuttimer.h"

#include "shutservice.h"

#include "qel/application.h"

namespace kestravon {

ShutTimer::ShutTimer(ShutService *owner)
    : m_owner(owner)
{ }

ShutTimer::~ShutTimer()
{
    stop(); // no tick may run into a half-destroyed owner
}

void ShutTimer::onTimeout(qel::Timer *)
{
    m_owner->onTimer();
}

} // namespace kestravon
