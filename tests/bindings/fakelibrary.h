#pragma once

// The test's side of a fake library: its journal of calls and its controls, reached through
// the same module that the loader under test opens (one path, one module).

#include "qel/libloader.h"

#include <string>
#include <vector>

namespace qel {
class Logger;
}

namespace kestravon {
class Device;
}

class FakeLibrary
{
public:
    // Opens the fake and resets it: empty journal, normal answers, handles numbered from 1.
    explicit FakeLibrary(const char *path);

    // The calls since the last look, one line each, such as
    // "changeColorDevice(#1, 0011223344, 255, 0, 0, false)".
    std::vector<std::string> journal();
    // From now on the export answers result; a negative one makes an open export give null.
    void setResult(const char *name, int result);
    void reset();
    // The reason a fake monitoring agent gives for its failures (lastError); empty for none.
    void setReason(const char *text);
    // The family and model of the unit that a fake's lists give, and whether it is connected
    // (at first -1, -1, not connected).
    void setListedModel(int family, int model, bool connected);
    // A fake monitoring agent ends a tick: the listener it was given last is called on this
    // thread.
    void tick();
    // A fake client library's poll ends: the listener it was given last is called on this
    // thread.
    void poll();
    // Handles it gave out and that are not freed yet.
    int liveHandles();
    // Poll and timer threads that run.
    int runningThreads();
    // Calls that reached the stand-ins of its dependency library.
    int dependencyCalls();
    // Its own registry's logger, and a line written through it.
    qel::Logger *logger(const char *name);
    void log(const char *name, const char *text);
    // The units a fake device library lists: one put there under its id or replaced; one taken
    // out (a null id empties the list).
    void setDevice(const kestravon::Device &device);
    void removeDevice(const char *id);
    // How often a fake device library's unit list was asked for.
    int pollCount();
    // A fake device library's next shutdowns of the unit fail, that many (journalled still).
    void failShutdowns(const char *id, int times);
    // A fake device library's unit shows its timer counting down to a switch-off of that many
    // seconds, as one that another process told.
    void startSwitchOff(const char *id, int seconds);

private:
    template<typename Fn> Fn bind(const char *name);

    qel::LibLoader m_library;
};
