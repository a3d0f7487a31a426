#pragma once

#include "qel/object.h"

namespace kestravon {

// The one object a service program hosts. The shell creates it, starts it, waits for the stop
// request and stops it, all on the program's main thread.
class ServiceObject : public qel::Object
{
public:
    ServiceObject() = default;
    ~ServiceObject() override;

    // Returns once the service runs; throws qel::Exception when it cannot start, after undoing
    // whatever it had already started.
    virtual void start() = 0;
    // Ends everything start began and returns when it has ended.
    virtual void stop() = 0;
};

} // namespace kestravon
