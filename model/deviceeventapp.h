#pragma once

#include "qel/jsonobject.h"

#include <cstdint>
#include <string>

namespace kestravon {

// The numbers of the ten (time, event code) pairs, in declaration order.
// clang-format off
#define KES_DEVICE_EVENT_PAIRS(X)                                                                  \
    X(1)                                                                                           \
    X(2)                                                                                           \
    X(3)                                                                                           \
    X(4)                                                                                           \
    X(5)                                                                                           \
    X(6)                                                                                           \
    X(7)                                                                                           \
    X(8)                                                                                           \
    X(9)                                                                                           \
    X(10)
// clang-format on

// A device's ten most recent events for the mobile application, pair 1 the most recent.
class DeviceEventApp : public qel::Object
{
public:
    DeviceEventApp();
    DeviceEventApp(const DeviceEventApp &other);
    DeviceEventApp &operator=(const DeviceEventApp &other);
    ~DeviceEventApp() override;

    // "dateEvent1=n,idEvent1=n,...,idEvent10=n".
    std::string toString() const override;

    // The leading numbers and the two flags too.
    virtual DeviceEventApp &copy(const DeviceEventApp &other);
    virtual void clear();
    virtual DeviceEventApp &fromJson(const qel::JsonObject &object);
    // A posted body: every member but the id, each of its kind and range; throws
    // qel::InvalidArgumentException (-202) naming the first that is not.
    static void checkJson(const qel::JsonObject &object);
    // "id" only when not empty; the twenty numbers always.
    virtual qel::JsonObject toJson() const;
    // The same content as compact JSON text, id first and then the pairs in order; the id is
    // encoded by the document writer. A failure while writing throws qel::NotFoundException
    // "Error" (-302).
    virtual std::string toJsonText() const;

    // Carried by copy and reset by clear only: no JSON, dump or database form holds them.
    std::int32_t param1 = 1000;
    std::int32_t param2 = 0;
    std::int32_t param3 = 0;
#define KES_EVENT_PAIR_MEMBERS(n)                                                                  \
    std::uint32_t dateEvent##n = 0; /* seconds since the epoch */                                  \
    std::uint32_t idEvent##n = 0; /* event code */
    KES_DEVICE_EVENT_PAIRS(KES_EVENT_PAIR_MEMBERS)
#undef KES_EVENT_PAIR_MEMBERS
    bool flag1 = false;
    bool flag2 = false;
    std::string id;
};

} // namespace kestravon
