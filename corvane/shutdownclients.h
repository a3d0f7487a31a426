#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace kestravon {

// The computers whose shutdown service watches a unit: such a service reads the unit's shutdown
// settings at every poll of its client library (every 3 s), so the addresses those reads came
// from lately are the computers it would shut down. Kept by unit id and address; what was not
// seen for a while is dropped, so nothing grows with time. Used from the server's workers.
class ShutdownClients
{
public:
    // Three polls of a shutdown service: one late poll does not make it look gone.
    static constexpr std::uint32_t SeenWithinMs = 10000;
    // Addresses kept per unit: a peer cannot make the list grow without bound.
    static constexpr std::size_t MaxPerUnit = 32;

    // Whether a request came from a shutdown service, by its User-Agent: the client library
    // ends it with the program's name.
    static bool isShutdownService(const std::string &userAgent);

    // A shutdown service at address read the unit's settings at tick (qel::System::tickCount).
    void seen(const std::string &id, const std::string &address, std::uint32_t tick);
    // The addresses seen for the unit within SeenWithinMs before tick, in order.
    std::vector<std::string> connected(const std::string &id, std::uint32_t tick) const;

private:
    mutable std::mutex m_mutex;
    std::map<std::string, std::map<std::string, std::uint32_t>> m_seen; // id -> address -> tick
};

} // namespace kestravon
