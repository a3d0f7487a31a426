#pragma once

#include "object.h"

#include <string>

namespace qel {

// A byte channel to a unit: a path and the byte-level operations. Serial ports and the HID
// transport of the device library derive from it.
class Port : public Object
{
public:
    Port() = default;
    ~Port() override = default;

    virtual void open(const char *name) = 0;
    virtual void open(const std::string &name);
    // The name exactly as given to open; empty while closed.
    virtual const std::string &getPath() const;
    virtual void close() = 0;
    virtual bool isOpen() const = 0;
    virtual int read(void *buf, int size) = 0;
    virtual int write(const void *buf, int size) = 0;
    virtual void flush() = 0;
    virtual void purge() = 0;

    std::string toString() const override;

protected:
    Port(const Port &) = default;
    Port &operator=(const Port &) = default;

    std::string path;
};

} // namespace qel
