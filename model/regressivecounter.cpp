/*
 * Keeps one countdown per shutdown cause in a map and answers for the whole set through its
 * leader, the running countdown with the least time left. Calls that take a cause go through find
 * and do nothing when it returns null. Questions without a cause are put to current(), a copy of
 * the leader, while setInShutdown reaches the stored countdown itself. Times are as of the last
 * updateAll or updateAllAt, so update before asking who leads or what has expired.
 */
#include "model/regressivecounter.h"

namespace kestravon {

RegressiveCounter::RegressiveCounter()
{
    // The map key and the countdown's own cause must agree: find goes by the key, while a caller
    // given current() sees only the cause inside.
    for (int cause = Manual; cause <= PowerLook; ++cause)
        counters.emplace(cause, Regressive(static_cast<RegressiveCause>(cause)));
}

RegressiveCounter::RegressiveCounter(const RegressiveCounter &other)
    : qel::Object()
{
    copy(other);
}

RegressiveCounter &RegressiveCounter::operator=(const RegressiveCounter &other)
{
    return copy(other);
}

RegressiveCounter::~RegressiveCounter() = default;

RegressiveCounter &RegressiveCounter::copy(const RegressiveCounter &other)
{
    // Replaces the whole map, so a pointer from find or leader must not be kept across a copy.
    counters = other.counters;
    return *this;
}

Regressive *RegressiveCounter::find(int cause)
{
    const auto it = counters.find(cause);
    return it != counters.end() ? &it->second : nullptr;
}

const Regressive *RegressiveCounter::find(int cause) const
{
    const auto it = counters.find(cause);
    return it != counters.end() ? &it->second : nullptr;
}

const Regressive *RegressiveCounter::leader() const
{
    // Strictly less: a tie goes to the lower cause, a countdown at 0 beats every running one.
    const Regressive *winner = nullptr;
    int best = -1;
    for (const auto &entry : counters) {
        const int left = entry.second.remaining();
        // The null test admits the first running countdown, since no time left is below the
        // initial best of -1. With Manual at 20000 and LoBattery and Failure both at 15000,
        // LoBattery wins.
        if (left != -1 && (winner == nullptr || left < best)) {
            winner = &entry.second;
            best = left;
        }
    }
    return winner;
}

Regressive *RegressiveCounter::leader()
{
    // The cast to const picks the other overload; without it this method would call itself
    // forever. Casting the result back is valid because this object is not const.
    return const_cast<Regressive *>(static_cast<const RegressiveCounter *>(this)->leader());
}

bool RegressiveCounter::isActive(int cause) const
{
    const Regressive *counter = find(cause);
    return counter != nullptr && counter->active;
}

bool RegressiveCounter::isActive() const
{
    return current().active;
}

bool RegressiveCounter::isExpired(int cause) const
{
    const Regressive *counter = find(cause);
    // remaining() gives -1 for a stopped countdown, so one stopped at 0 does not count as expired.
    return counter != nullptr && counter->remaining() == 0;
}

bool RegressiveCounter::isExpired() const
{
    const Regressive leading = current();
    return leading.active && leading.value == 0;
}

void RegressiveCounter::start(int cause, long long ms)
{
    if (Regressive *counter = find(cause))
        counter->start(ms);
}

void RegressiveCounter::startAt(int cause, long long ms, std::uint32_t tick)
{
    if (Regressive *counter = find(cause))
        counter->startAt(ms, tick);
}

void RegressiveCounter::reset(int cause)
{
    if (Regressive *counter = find(cause))
        counter->reset();
}

void RegressiveCounter::resetAll()
{
    for (auto &entry : counters)
        entry.second.reset();
}

void RegressiveCounter::stop(int cause)
{
    if (Regressive *counter = find(cause))
        counter->stop();
}

void RegressiveCounter::stopAll()
{
    for (auto &entry : counters)
        entry.second.stop();
}

void RegressiveCounter::resume(int cause)
{
    if (Regressive *counter = find(cause))
        counter->resume();
}

void RegressiveCounter::resumeAll()
{
    for (auto &entry : counters)
        entry.second.resume();
}

void RegressiveCounter::updateAll()
{
    for (auto &entry : counters)
        entry.second.update();
}

void RegressiveCounter::updateAllAt(std::uint32_t tick)
{
    // One tick serves the whole set, whereas updateAll lets each countdown read the clock for
    // itself.
    for (auto &entry : counters)
        entry.second.updateAt(tick);
}

Regressive RegressiveCounter::current() const
{
    const Regressive *winner = leader();
    return winner != nullptr ? *winner : Regressive();
}

bool RegressiveCounter::isInShutdown() const
{
    return current().inShutdown;
}

void RegressiveCounter::setInShutdown(bool inShutdown)
{
    // The mark belongs to the countdown, not to the set: if another one takes the lead later,
    // isInShutdown() answers from that one's own mark.
    if (Regressive *winner = leader())
        winner->inShutdown = inShutdown;
}

std::string RegressiveCounter::toString() const
{
    std::string text = "\nregressive: [";
    bool first = true;
    for (const auto &entry : counters) {
        if (!first)
            text += ", ";
        first = false;
        // Prints remaining(), so a stopped countdown shows -1 even though it still holds its
        // value.
        text += "{cause=" + regressiveCauseName(entry.first)
            + ", value=" + std::to_string(entry.second.remaining()) + "}";
    }
    return text + "]\n";
}

} // namespace kestravon
