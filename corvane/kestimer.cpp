#include "corvane/kestimer.h"

#include "corvane/kesservice.h"

#include "qel/application.h"

namespace kestravon {

KesTimer::KesTimer(KesService *owner)
    : m_owner(owner)
{ }

KesTimer::~KesTimer()
{
    // No tick may reach the owner once this object is going.
    stop();
}

void KesTimer::onTimeout(qel::Timer *)
{
    m_owner->onTimer();
}

} // namespace kestravon
