/*
 * Two ordered tables of group, key and value stand in for settings files, and iniText turns such a
 * table into INI text. A test can take the text whole, swap one value by passing a key and a
 * value, or drop one line by passing the key alone. The tables are constant and shared, so a
 * variation exists only in the returned string. Their order matters, because iniText starts a
 * section wherever the group changes from one entry to the next.
 */
#pragma once

// Settings files for the tests: every key of "telvo.cfg" and "client.cfg" with values that
// differ from the defaults, so a test sees what was read and what was left at its default.

#include <string>
#include <vector>

namespace configtest {

struct Entry
{
    std::string group;
    std::string key;
    std::string value;
};

inline const std::vector<Entry> telvoFile = {
    { "telvo", "telvo.enable", "0" },
    { "telvo", "rs232.enable", "0" },
    { "web", "tcp.port", "5001" },
    { "web", "udp.port", "5002" },
    { "web", "listen.address", "0.0.0.0" },
    { "web", "peer.connections", "8" },
    { "web", "access.token", "t0ken" },
    { "web", "host.names", "ups.lan" },
    { "web", "web.origins", "https://ups.lan" },
    { "log", "hist.hours", "24" },
    { "log", "hist.days", "30" },
    { "log", "hist.months", "12" },
    { "log", "event.months", "3" },
    { "debug", "devicetelvo.filename", "a.log" },
    { "debug", "devicemanager.filename", "b.log" },
    { "debug", "serialhid.filename", "c.log" },
    { "debug", "devicetelvo.level", "TRACE" },
    { "debug", "devicemanager.level", "DEBUG" },
    { "debug", "serialhid.level", "INFO" },
};

// Key names such as web.port recur in several groups with different values, 6001 to 6004, so a
// reader that mixes up the sections yields a wrong number.
inline const std::vector<Entry> clientFile = {
    { "pellium", "web.host", "p.host" },
    { "pellium", "web.port", "6001" },
    { "pellium", "message.interval", "1001" },
    { "pellium", "web.token", "pt" },
    { "pellium", "mail.serverAccount", "Debian-exim" },
    { "trevique", "web.host", "t.host" },
    { "trevique", "web.port", "6002" },
    { "trevique", "message.interval", "1002" },
    { "trevique", "web.token", "tt" },
    { "dormex", "web.host", "d.host" },
    { "dormex", "web.port", "6003" },
    { "dormex", "web.token", "dt" },
    { "zephrun", "web.host", "z.host" },
    { "zephrun", "web.port", "6004" },
    { "zephrun", "web.token", "zt" },
    { "zephrun.mqtt", "mqtt.enable", "0" },
    { "zephrun.mqtt", "mqtt.brokerHost", "broker" },
    { "zephrun.mqtt", "mqtt.brokerPort", "1884" },
    { "zephrun.mqtt", "mqtt.username", "user" },
    { "zephrun.mqtt", "mqtt.password", "secret" },
    { "zephrun.mqtt", "commands.enable", "1" },
    { "zephrun.mqtt", "mqtt.brokerAccount", "mosquitto" },
    { "debug", "telvoclient.filename", "1.log" },
    { "debug", "pellium.filename", "2.log" },
    { "debug", "trevique.filename", "3.log" },
    { "debug", "dormex.filename", "4.log" },
    { "debug", "zephrun.filename", "5.log" },
    { "debug", "telvoclient.level", "TRACE" },
    { "debug", "pellium.level", "DEBUG" },
    { "debug", "trevique.level", "INFO" },
    { "debug", "dormex.level", "WARNING" },
    { "debug", "zephrun.level", "ERROR" },
};

// The INI text of the entries, with one value replaced or one key left out.
inline std::string iniText(const std::vector<Entry> &entries,
                           const std::string &key = std::string(),
                           const std::string *value = nullptr)
{
    std::string text;
    std::string group;
    for (const Entry &entry : entries) {
        // Entries of one group must stand together, otherwise its header is written twice. The
        // header comes before the key test, so a section stays even if its only key is dropped.
        if (entry.group != group) {
            group = entry.group;
            text += "\n[" + group + "]\n";
        }
        // The key has the form group/key, as in "web/tcp.port". The empty default matches no entry
        // because the joined name contains a slash, and a misspelt key leaves the text unchanged
        // without notice.
        if (entry.group + "/" + entry.key == key) {
            if (value)
                text += entry.key + "=" + *value + "\n";
            continue;
        }
        text += entry.key + "=" + entry.value + "\n";
    }
    return text;
}

} // namespace configtest
