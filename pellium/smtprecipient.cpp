/*
 * Keeps one party's name and address and formats them as text, with the address deciding whether
 * there is any text at all.
 */
#include "smtprecipient.h"

#include "qel/string.h"

namespace qel {

SmtpRecipient::~SmtpRecipient() = default;

std::string SmtpRecipient::toString() const
{
    // A name alone gives an empty text, since nothing can be delivered to it.
    if (m_address.empty())
        return std::string();
    if (m_name.empty())
        return "<" + m_address + ">";
    return m_name + " <" + m_address + ">";
}

void SmtpRecipient::copy(const SmtpRecipient &other)
{
    m_name = other.m_name;
    m_address = other.m_address;
}

void SmtpRecipient::clear()
{
    m_name.clear();
    m_address.clear();
}

void SmtpRecipient::set(const char *address, const char *name)
{
    m_address = qel::String::orEmpty(address);
    m_name = qel::String::orEmpty(name);
}

// Passing through c_str cuts either text at its first NUL character.
void SmtpRecipient::set(const std::string &address, const std::string &name)
{
    set(address.c_str(), name.c_str());
}

} // namespace qel
