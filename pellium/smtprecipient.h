#pragma once

#include "qel/object.h"

#include <string>

namespace qel {

// One party of a mail: sender or recipient. A null text counts as empty.
class SmtpRecipient : public Object
{
public:
    SmtpRecipient() = default;
    ~SmtpRecipient() override;

    // "name <address>", "<address>" without a name, empty without an address.
    std::string toString() const override;
    virtual void copy(const SmtpRecipient &other);
    virtual void clear();
    virtual void set(const char *address, const char *name);
    virtual void set(const std::string &address, const std::string &name);

    const std::string &getName() const { return m_name; }
    const std::string &getAddress() const { return m_address; }

private:
    std::string m_name;
    std::string m_address;
};

} // namespace qel
