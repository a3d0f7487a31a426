#pragma once

#include "object.h"

#include <string>

namespace qel {

// One attribute of an XML element: name and value in UTF-8, entities already decoded.
class XmlAttribute : public Object
{
public:
    XmlAttribute() = default;
    XmlAttribute(const std::string &name, const std::string &value);
    XmlAttribute(const XmlAttribute &other) = default;
    XmlAttribute &operator=(const XmlAttribute &other) = default;
    ~XmlAttribute() override = default;

    // name="value", the value as it is (not escaped).
    std::string toString() const override;
    virtual XmlAttribute &assign(const XmlAttribute &other);
    virtual void clear();
    virtual std::string name() const;
    virtual std::string value() const;

private:
    std::string m_name;
    std::string m_value;
};

} // namespace qel
