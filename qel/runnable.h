#pragma once

#include "object.h"

namespace qel {

class Thread;

// The work a thread carries out: its body calls run() once with the thread itself.
class Runnable : public Object
{
public:
    virtual void run(Thread *thread) = 0;
};

} // namespace qel
