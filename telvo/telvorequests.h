#pragma once

#include <array>
#include <deque>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace kestravon {

// The work that the monitoring operations leave for the engine's tick: each kind keeps the set
// of device ids asked for, so a second request for another device never replaces the first.
// The commands (manual shutdown, power look, cancel) are taken apart, in the order they came,
// so that no stream of settings can hold them back. The stores (settings and names to be
// written) stay until the tick has written them as they last changed; the other kinds are taken
// in the order of their values.
class TelvoRequests
{
public:
    enum Kind {
        Mail, // store the device's e-mail settings
        EventApp, // store its recent-events record
        Dialer, // store its dialer settings
        ShutCfg, // store its shutdown settings
        Schedule, // store its schedule
        KesConfig, // store the general settings (no device)
        NotifyConfig, // store the notification settings (no device)
        Manual, // start the manual shutdown countdown
        PowerLook, // start the power-look countdown
        Cancel, // cancel the device's countdowns
        User, // store the user's name and product text of the device
        Color, // write the light-colour event
        ClearEvents, // clear its recent-events record
        Delete, // delete the device and its rows
        KindCount
    };

    // A record to be written, as it stood at a change.
    struct Store
    {
        Kind kind;
        std::string id;
        unsigned change; // which change of the record, counted across all stores
    };

    static bool isCommand(Kind kind);
    static bool isStore(Kind kind);
    // What the request is about, for the log: "shutdown settings", "user names" ...
    static const char *name(Kind kind);

    // A store asked for again counts as its latest change.
    void add(Kind kind, const std::string &id = std::string());
    bool isPending(Kind kind, const std::string &id = std::string()) const;
    // Takes the oldest command; false when there is none.
    bool takeCommand(Kind *kind, std::string *id);
    // Takes the first request that is neither a command nor a store, in kind order and then id
    // order; false when there is none.
    bool take(Kind *kind, std::string *id);
    // The stores not yet written, in kind and id order.
    std::vector<Store> stores() const;
    // The record was written as it stood at that change: done, unless it has changed since.
    void stored(const Store &store);
    // Drops one request without carrying it out.
    void drop(Kind kind, const std::string &id = std::string());
    // Drops every request of the device.
    void forget(const std::string &id);

private:
    // The ids asked for, each with the number of its last change (stores only).
    std::array<std::map<std::string, unsigned>, KindCount> m_pending;
    std::deque<std::pair<Kind, std::string>> m_commands; // the pending commands, oldest first
    unsigned m_changes = 0;
};

} // namespace kestravon
