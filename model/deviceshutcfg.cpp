#include "model/deviceshutcfg.h"

#include "model/jsonmember.h"

namespace kestravon {

namespace {

template<typename T>
void readPresent(const qel::JsonObject &object, const char *key, bool, T &member)
{
    if (object.contains(key))
        readMember(object, key, member);
}

// The switches are truth values held as 0 or 1.
void readPresent(const qel::JsonObject &object, const char *key, bool flag, std::int32_t &member)
{
    if (!object.contains(key))
        return;
    if (flag)
        member = readBool(object, key) ? 1 : 0;
    else
        member = readInt32(object, key);
}

} // namespace

DeviceShutCfg::DeviceShutCfg()
{
    clear();
}

DeviceShutCfg::DeviceShutCfg(const DeviceShutCfg &other)
    : qel::Object()
{
    copy(other);
}

DeviceShutCfg &DeviceShutCfg::operator=(const DeviceShutCfg &other)
{
    return copy(other);
}

DeviceShutCfg::~DeviceShutCfg() = default;

DeviceShutCfg &DeviceShutCfg::copy(const DeviceShutCfg &other)
{
#define KES_SHUT_COPY(member, type, value, rule) member = other.member;
    KES_DEVICE_SHUT_FIELDS(KES_SHUT_COPY)
#undef KES_SHUT_COPY
    return *this;
}

void DeviceShutCfg::clear()
{
#define KES_SHUT_CLEAR(member, type, value, rule) member = value;
    KES_DEVICE_SHUT_FIELDS(KES_SHUT_CLEAR)
#undef KES_SHUT_CLEAR
}

DeviceShutCfg &DeviceShutCfg::fromJson(const qel::JsonObject &object)
{
    clear();
#define KES_SHUT_READ(member, type, value, rule)                                                   \
    readPresent(object, #member, (rule).isFlag(), member);
    KES_DEVICE_SHUT_FIELDS(KES_SHUT_READ)
#undef KES_SHUT_READ
    return *this;
}

void DeviceShutCfg::checkJson(const qel::JsonObject &object)
{
#define KES_SHUT_CHECK(member, type, value, rule) (rule).check(object, #member);
    KES_DEVICE_SHUT_FIELDS(KES_SHUT_CHECK)
#undef KES_SHUT_CHECK
}

qel::JsonObject DeviceShutCfg::toJson() const
{
    qel::JsonObject object;
#define KES_SHUT_WRITE(member, type, value, rule) object.insert(#member, memberValue(member));
    KES_DEVICE_SHUT_FIELDS(KES_SHUT_WRITE)
#undef KES_SHUT_WRITE
    return object;
}

std::string DeviceShutCfg::toString() const
{
    const auto n = [](auto value) {
        return std::to_string(value);
    };
    std::string text = "shutdown: {id=" + id + ", \n";
    text += "enabled=" + n(enabled) + ", \n";
    text += "counterManual=" + n(counterManual) + ", \n";
    text += "counterOpBattery=" + n(counterOpBattery) + ", \n";
    text += "counterLoBattery=" + n(counterLoBattery) + ", \n";
    text += "counterFailure=" + n(counterFailure) + ", \n";
    text += "counterTimer=" + n(counterTimer) + ", \n";
    text += "counterPowerLo=" + n(counterPowerLo) + ", \n";
    text += "counterBatLevel=" + n(counterBatLevel) + ", \n";
    text += "remCtrlDelay=" + n(remCtrlDelay) + "}, \n";
    text += "device: {devShutEnabled=" + n(devShutEnabled) + ", \n";
    text += "devShutTimer=" + n(devShutTimer) + ", \n";
    text += "devstandByKeep=" + n(devStandByKeep) + "}\n";
    text += "client: {cliShutEnabled=" + n(cliShutEnabled) + ", \n";
    text += "cliHibernate=" + n(cliHibernate) + ", \n";
    text += "cliShutTimer=" + n(cliShutTimer) + ", \n";
    text += "cliRun=\"" + cliRun + "\"}";
    return text;
}

} // namespace kestravon
