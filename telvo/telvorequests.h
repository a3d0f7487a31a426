#pragma once

#include <array>
#include <deque>
#include <set>
#include <string>
#include <utility>

namespace kestravon {

// The work that the monitoring operations leave for the engine's tick: each kind keeps the set
// of device ids asked for, so a second request for another device never replaces the first.
// The commands (manual shutdown, power look, cancel) are taken apart, in the order they came,
// so that no stream of settings can hold them back; the other kinds in the order of their
// values.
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
        Delete, // delete its device-list row
        KindCount
    };

    static bool isCommand(Kind kind);

    void add(Kind kind, const std::string &id = std::string());
    bool isPending(Kind kind, const std::string &id = std::string()) const;
    // Takes the oldest command; false when there is none.
    bool takeCommand(Kind *kind, std::string *id);
    // Takes the first other request, in kind order and then id order; false when there is none.
    bool take(Kind *kind, std::string *id);

private:
    std::array<std::set<std::string>, KindCount> m_pending;
    std::deque<std::pair<Kind, std::string>> m_commands; // the pending commands, oldest first
};

} // namespace kestravon
