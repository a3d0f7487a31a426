#pragma once

#include "qel/jsonobject.h"

#include <cstdint>
#include <string>

namespace kestravon {

// The texts of a computer, in declaration order; each name is its JSON key and dump key.
// clang-format off
#define KES_COMPUTER_TEXTS(X)                                                                      \
    X(monVersion) /* version of its monitoring software */                                         \
    X(apiVersion) /* version of its HTTP interface */                                              \
    X(osVersion) /* its operating-system text */                                                   \
    X(hostname)                                                                                    \
    X(ip)
// clang-format on

// A computer that runs the network service; clients address it by its IP.
class Computer : public qel::Object
{
public:
    Computer();
    Computer(const Computer &other);
    Computer &operator=(const Computer &other);
    ~Computer() override;

    // "monVersion=...,apiVersion=...,...,upTime=n", "<unknown>" for an empty text or a 0.
    std::string toString() const override;

    virtual Computer &copy(const Computer &other);
    virtual void clear();
    // All five texts empty and both numbers 0.
    virtual bool isEmpty() const;
    virtual Computer &fromJson(const qel::JsonObject &object);
    // Only the texts that are not empty and the numbers that are not 0.
    virtual qel::JsonObject toJson() const;

#define KES_COMPUTER_MEMBER(member) std::string member;
    KES_COMPUTER_TEXTS(KES_COMPUTER_MEMBER)
#undef KES_COMPUTER_MEMBER
    std::uint32_t port = 0; // TCP port of its HTTP interface
    std::int64_t upTime = 0; // ms since the epoch when its network service began serving
};

} // namespace kestravon
