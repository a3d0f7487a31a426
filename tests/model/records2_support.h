#pragma once

#include "qel/jsondocument.h"
#include "qel/jsonobject.h"

#include <cstdlib>
#include <ctime>
#include <string>

namespace records2 {

inline qel::JsonObject parse(const std::string &text)
{
    qel::JsonDocument document;
    document.fromJson(text);
    return document.object();
}

// Compact JSON text, members in ascending key order.
inline std::string text(const qel::JsonObject &object)
{
    return qel::JsonDocument(object).toJson(false);
}

inline std::string keys(const qel::JsonObject &object)
{
    std::string list;
    for (const std::string &key : object.keys())
        list += (list.empty() ? "" : ",") + key;
    return list;
}

// Local times in the dumps are checked in a zone the test chooses.
class ScopedZone
{
public:
    explicit ScopedZone(const char *zone)
    {
        const char *old = std::getenv("TZ");
        m_had = old != nullptr;
        if (m_had)
            m_old = old;
        setenv("TZ", zone, 1);
        tzset();
    }
    ~ScopedZone()
    {
        if (m_had)
            setenv("TZ", m_old.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

private:
    bool m_had = false;
    std::string m_old;
};

} // namespace records2
