#pragma once

#include "qel/jsonobject.h"

#include <cstdint>
#include <string>
#include <vector>

namespace kestravon {

// A device's e-mail notification settings.
class DeviceMailCfg : public qel::Object
{
public:
    // The product's own no-reply sender, the default of from.
    static const char *const DefaultFrom;

    DeviceMailCfg();
    DeviceMailCfg(const DeviceMailCfg &other);
    DeviceMailCfg &operator=(const DeviceMailCfg &other);
    ~DeviceMailCfg() override;

    // "mail: {id=...,...}" with one "*" per byte of the password.
    std::string toString() const override;

    virtual DeviceMailCfg &copy(const DeviceMailCfg &other);
    virtual void clear();
    // Always fills the five recipient slots "to1" to "to5", empty ones included, and one
    // entry each of cc and bcc.
    virtual DeviceMailCfg &fromJson(const qel::JsonObject &object);
    // A posted body: the server, first; the numbers and switches, each in its range; the other
    // texts, which the JSON form leaves out when empty, only when present; not the id (the path
    // names the unit). Throws
    // qel::InvalidArgumentException (-202) naming the first member that is missing or wrong.
    static void checkJson(const qel::JsonObject &object);
    // For the database and internal copies: the password included.
    virtual qel::JsonObject toJson() const;

    // The same without "password", for whatever leaves the machine.
    qel::JsonObject toJsonWithoutPassword() const;
    // Whether both log in to the same place as the same user: server, port, security and user
    // name alike. A password belongs to that and to nothing else.
    bool sameLogin(const DeviceMailCfg &other) const;
    // Takes the outcome of the last test mail from other, and nothing else.
    void takeTestResult(const DeviceMailCfg &other);

    std::string id;
    std::string server;
    std::uint32_t port = 587;
    std::string from;
    std::uint32_t auth = 0;
    std::string username;
    std::string password;
    std::uint32_t secure = 1;
    std::uint32_t test = 0; // 1 while a test mail is requested
    std::uint32_t enable = 1;
    std::vector<std::string> to;
    std::vector<std::string> cc; // only the first entry travels as JSON
    std::vector<std::string> bcc; // only the first entry travels as JSON
    // The outcome of the last test mail, kept until the next one: "sent", "refused" (the
    // server's final word) or "failed"; empty before the first. While a test is asked for
    // (test 1) the JSON form reads "pending" instead.
    std::string testResult;
    std::uint32_t testTime = 0; // when it was tried, in seconds since the epoch
    // The server's refusal or the error; for a sent one, the recipients it did not reach.
    std::string testText;
    // Set by the mail service on the record that reports a test's outcome: the agent then
    // takes the outcome alone, whatever settings were posted meanwhile. Never stored.
    bool testReport = false;
};

} // namespace kestravon
