/*
 * Holds a unit's mail settings together with the outcome of its last test mail, and converts both
 * to and from JSON. Output is layered: toJsonWithoutPassword() builds the object and toJson() adds
 * the password to it, so a new field belongs in the former unless it is secret. A requested test
 * is written as a pending marker, which fromJson() drops again. Empty texts are left out of the
 * JSON, as is a port or switch outside its range.
 */
#include "model/devicemailcfg.h"

#include "model/bodyrule.h"
#include "model/jsonread.h"

namespace kestravon {

namespace {

// Reading, checking and writing all count to this, so the three agree on the keys "to1" to "to5".
const int RecipientSlots = 5;
// What a test asked for and not yet tried reads as; no stored outcome has this text.
const char PendingTest[] = "pending";

// Empty entries keep their comma: a, b and three empty slots give "a,b,,,".
std::string joined(const std::vector<std::string> &list)
{
    std::string text;
    for (std::size_t i = 0; i < list.size(); ++i)
        text += (i > 0 ? "," : "") + list[i];
    return text;
}

void insertText(qel::JsonObject &object, const char *key, const std::string &text)
{
    if (!text.empty())
        object.insert(key, qel::JsonValue(text));
}

// The switches travel only as 0 or 1.
void insertSwitch(qel::JsonObject &object, const char *key, std::uint32_t value)
{
    if (value <= 1)
        object.insert(key, qel::JsonValue(value));
}

// Entries after the first are dropped, and an empty first entry writes nothing even if others
// follow.
void insertFirst(qel::JsonObject &object, const char *key, const std::vector<std::string> &list)
{
    if (!list.empty())
        insertText(object, key, list.front());
}

} // namespace

const char *const DeviceMailCfg::DefaultFrom = "no-reply@kestravon.local";

DeviceMailCfg::DeviceMailCfg()
{
    clear();
}

DeviceMailCfg::DeviceMailCfg(const DeviceMailCfg &other)
    : qel::Object()
{
    copy(other);
}

DeviceMailCfg &DeviceMailCfg::operator=(const DeviceMailCfg &other)
{
    return copy(other);
}

DeviceMailCfg::~DeviceMailCfg() = default;

DeviceMailCfg &DeviceMailCfg::copy(const DeviceMailCfg &other)
{
    id = other.id;
    server = other.server;
    port = other.port;
    from = other.from;
    auth = other.auth;
    username = other.username;
    password = other.password;
    secure = other.secure;
    test = other.test;
    enable = other.enable;
    to = other.to;
    cc = other.cc;
    bcc = other.bcc;
    takeTestResult(other);
    testReport = other.testReport;
    return *this;
}

// copy() uses this too, so a new outcome field belongs here. testReport stays out, because it
// marks the record that reports and is not part of the outcome.
void DeviceMailCfg::takeTestResult(const DeviceMailCfg &other)
{
    testResult = other.testResult;
    testTime = other.testTime;
    testText = other.testText;
}

void DeviceMailCfg::clear()
{
    id.clear();
    server.clear();
    port = 587;
    from = DefaultFrom;
    auth = 0;
    username.clear();
    password.clear();
    secure = 1;
    test = 0;
    enable = 1;
    to.clear();
    cc.clear();
    bcc.clear();
    testResult.clear();
    testTime = 0;
    testText.clear();
    testReport = false;
}

DeviceMailCfg &DeviceMailCfg::fromJson(const qel::JsonObject &object)
{
    clear();
    id = readText(object, "id");
    server = readText(object, "server");
    port = readUInt32(object, "port");
    from = readText(object, "from");
    auth = readUInt32(object, "auth");
    username = readText(object, "username");
    password = readText(object, "password");
    secure = readUInt32(object, "secure");
    test = readUInt32(object, "test");
    enable = readUInt32(object, "enable");
    // Empty slots are stored as well, so to[0] is "to1" and a gap does not move the recipients
    // after it.
    for (int slot = 1; slot <= RecipientSlots; ++slot)
        to.push_back(readText(object, ("to" + std::to_string(slot)).c_str()));
    cc.push_back(readText(object, "cc"));
    bcc.push_back(readText(object, "bcc"));
    testResult = readText(object, "testresult");
    // The marker stands for a request, not an outcome; kept here, it would pass for a result once
    // test is back to 0.
    if (testResult == PendingTest)
        testResult.clear();
    testTime = readUInt32(object, "testtime");
    testText = readText(object, "testtext");
    testReport = readUInt32(object, "testreport") != 0;
    return *this;
}

void DeviceMailCfg::checkJson(const qel::JsonObject &object)
{
    // Settings without a server could send nothing: the one text member a body must carry.
    BodyRule::text().check(object, "server");
    BodyRule::number(1, 65535).check(object, "port");
    for (const char *key : { "auth", "secure", "test", "enable" })
        BodyRule::flag().check(object, key);
    for (const char *key :
         { "from", "username", "password", "cc", "bcc", "testresult", "testtext" })
        BodyRule::optionalText().check(object, key);
    // The outcome of a test mail, which only the mail service reports.
    if (object.contains("testreport")) {
        BodyRule::flag().check(object, "testreport");
        BodyRule::uint32().check(object, "testtime");
    }
    for (int slot = 1; slot <= RecipientSlots; ++slot)
        BodyRule::optionalText().check(object, ("to" + std::to_string(slot)).c_str());
}

qel::JsonObject DeviceMailCfg::toJson() const
{
    // The password is added last to the shared form, and an empty one adds no key.
    qel::JsonObject object = toJsonWithoutPassword();
    insertText(object, "password", password);
    return object;
}

// auth and password are not compared, so two records that differ only in those still match.
bool DeviceMailCfg::sameLogin(const DeviceMailCfg &other) const
{
    return server == other.server && port == other.port && secure == other.secure
        && username == other.username;
}

qel::JsonObject DeviceMailCfg::toJsonWithoutPassword() const
{
    qel::JsonObject object;
    insertText(object, "id", id);
    insertText(object, "server", server);
    insertText(object, "from", from);
    insertText(object, "username", username);
    // The member has 32 bits and can hold more than a port number allows; 65536 and above are left
    // out, while 0 is written.
    if (port < 65536)
        object.insert("port", qel::JsonValue(port));
    insertSwitch(object, "auth", auth);
    insertSwitch(object, "secure", secure);
    insertSwitch(object, "test", test);
    insertSwitch(object, "enable", enable);
    // Only the recipients that exist: a list shorter than the five slots is written as far as
    // it goes.
    for (std::size_t i = 0; i < to.size() && i < RecipientSlots; ++i)
        insertText(object, ("to" + std::to_string(i + 1)).c_str(), to[i]);
    insertFirst(object, "cc", cc);
    insertFirst(object, "bcc", bcc);
    // A requested test withholds the earlier result, time and text: with test 1 and a stored
    // "sent", only "pending" is written, and reading that back gives an empty result.
    if (test == 1) {
        object.insert("testresult", qel::JsonValue(std::string(PendingTest)));
    } else {
        insertText(object, "testresult", testResult);
        // Zero means that no test has been tried.
        if (testTime != 0)
            object.insert("testtime", qel::JsonValue(testTime));
        insertText(object, "testtext", testText);
    }
    // Absence stands for false, so a record that reports no test outcome does not carry the key.
    if (testReport)
        object.insert("testreport", qel::JsonValue(1u));
    return object;
}

std::string DeviceMailCfg::toString() const
{
    std::string text = "mail: {id=" + id;
    text += ",server=" + server;
    text += ",port=" + std::to_string(port);
    text += ",from=" + from;
    text += ",auth=" + std::to_string(auth);
    text += ",username=" + username;
    text += ",password=" + std::string(password.size(), '*');
    text += ",secure=" + std::to_string(secure);
    text += ",test=" + std::to_string(test);
    text += ",enable=" + std::to_string(enable) + ",";
    // After fromJson() the list has five entries, so this part is printed even if all of them are
    // empty.
    if (!to.empty())
        text += "to: {" + joined(to) + "}, ";
    if (!cc.empty())
        text += "cc: {" + joined(cc) + "}, ";
    if (!bcc.empty())
        text += "bcc: {" + joined(bcc) + "}";
    return text + "}";
}

} // namespace kestravon
