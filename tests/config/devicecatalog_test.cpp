// The device catalogue "devices.xml" read through the built configuration library.

#include "configtest.h"

#include "model/detectionconfig.h"
#include "model/deviceconfig.h"
#include "model/devicetables.h"

#include <QString>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace {

// Writes catalogue text to devices.xml in the installation directory, opens it through the
// library's function table and checks the records that come back. The usual path is open(), which
// keeps the handle in m_handle, then device() for one family and model, then value() to look into
// a map of the record. The text below repeats names, elements and whole devices, because most
// tests ask which of two entries counts. Family 3 covers defaults and models, family 5 is listed
// twice, and family 9 stands in a second "devices" element. One handle is open at a time: open()
// closes the one before it and TearDown() the last.
const char *const catalogue = R"(<?xml version="1.0"?>
<catalogue>
  <devices>
    <device family="3" name="Alpha">
      <capabilities>
        <cap name="HASMODEL" value="1"/>
        <cap name="hasVInput" value="1"/>
        <cap name="hasVInput" value="0"/>  <!-- the later one wins -->
        <cap name="hasRGBLed" value="2"/>
        <cap name="hasNothing" value="1"/>
        <cap name="hasVOutput" value="yes"/>
      </capabilities>
      <capabilities><cap name="hasTemperature" value="1"/></capabilities>
      <ranges>
        <range start="00A0h" size="16"/>
        <range start="10" size="many"/>
      </ranges>
      <ranges><range start="FF" size="1"/></ranges>
      <default>
        <map>
          <alias name="A" addr="FFF0h" bit="3"/>
          <alias name="W" addr="20"/>
          <alias name="A" addr="1"/>
        </map>
        <consts>
          <const name="K" value="1"/>
          <const name="K" value="2"/>
          <const name="L" value="x &lt; 1 && y &amp; 2"/>
        </consts>
        <vars><var name="v" value="A * 2"/><var name="u" value="1"/></vars>
        <flags><flag name="f" value="A == 1"/></flags>
        <actions><action name="act" value="W=1"/></actions>
      </default>
      <default><consts><const name="Z" value="9"/></consts></default>
      <model value="7" name="Alpha 7">
        <map><alias name="A" addr="99"/><alias name="M7" addr="7" bit="1"/></map>
        <consts><const name="K" value="70"/><const name="N" value="71"/></consts>
        <vars><var name="v" value="A * 7"/></vars>
        <flags><flag name="f" value="false"/><flag name="g" value="true"/></flags>
        <actions><action name="act" value="W=7"/><action name="act7" value="W=8"/></actions>
      </model>
      <model name="No number"><consts><const name="K" value="-1"/></consts></model>
      <model value="x" name="Not a number"><consts><const name="K" value="-2"/></consts></model>
    </device>
    <device family="5" name="Gamma">
      <capabilities><cap name="hasModel" value="1"/></capabilities>
      <ranges><range start="A0" size="4"/></ranges>
      <default><consts><const name="K" value="1"/></consts></default>
      <model value="2" name="Gamma 2"><consts><const name="K" value="20"/></consts></model>
    </device>
    <device family="5" name="Gamma bis">
      <capabilities>
        <cap name="hasModel" value="0"/><cap name="hasTemperature" value="1"/>
      </capabilities>
      <ranges><range start="B0" size="8"/></ranges>
      <default><consts><const name="K" value="3"/><const name="B" value="4"/></consts></default>
    </device>
  </devices>
  <devices><device family="9" name="Ignored"/></devices>
</catalogue>
)";

class DeviceCatalog : public configtest::InstallDirTest
{
protected:
    // Runs after a failed test as well, so a handle is released even when an ASSERT left the test
    // body early.
    void TearDown() override
    {
        // A test whose catalogue was refused, or that opened none, leaves the handle null; the
        // library is then not asked for at all.
        if (m_handle)
            configtest::ConfigLibrary::get()->closeDevicesConfig(m_handle);
        configtest::InstallDirTest::TearDown();
    }

    // Opens the catalogue text; null when the library refused it.
    const void *open(const std::string &text)
    {
        const configtest::ConfigLibrary *lib = configtest::ConfigLibrary::get();
        // Tests call open() several times, some in a loop; without this the earlier handle would
        // be lost when m_handle is overwritten.
        if (m_handle)
            lib->closeDevicesConfig(m_handle);
        // The file has to be in place before the open call, which takes no path or text.
        writeFile("devices.xml", text);
        // A refusal stores null here, so neither the next open() nor TearDown() closes the old
        // handle a second time.
        m_handle = lib->openDevicesConfig();
        return m_handle;
    }

    // Needs a successful open() first. The check on the result does not end the test: on a failure
    // the record is returned as the library left it and the caller's own checks go on.
    kestravon::DeviceConfig device(int family, int model)
    {
        // A new record for each request, so nothing from an earlier family or model can make a
        // check pass.
        kestravon::DeviceConfig config;
        EXPECT_EQ(
            configtest::ConfigLibrary::get()->getDeviceConfig(m_handle, family, model, &config), 1);
        return config;
    }

    static std::string value(const std::map<std::string, kestravon::DevicePair> &pairs,
                             const std::string &name)
    {
        const auto found = pairs.find(name);
        return found == pairs.end() ? "<none>" : found->second.value;
    }

    // Owned by the fixture and null while nothing is open. Only open() assigns it; tests pass it
    // on but do not close it.
    void *m_handle = nullptr;
};

TEST_F(DeviceCatalog, UnreadableCatalogueGivesNoHandle)
{
    REQUIRE_CONFIG_LIBRARY(lib);
    // Has to come before the first open(), which would write the file. The result is not kept, as
    // null is what is expected.
    EXPECT_EQ(lib->openDevicesConfig(), nullptr); // no file
    // In turn: an empty file, elements left open, tags closed in the wrong order, and a bare "&"
    // as an attribute's value.
    for (const char *text : { "", "<catalogue>\n<devices>\n", "<a><b></a>\n", "<a v=\"&\"/>\n" })
        EXPECT_EQ(open(text), nullptr) << text;
    // Any well-formed text opens, even with none of the elements the get functions look for. What
    // is missing shows only on reading.
    EXPECT_NE(open("<empty/>\n"), nullptr);
}

TEST_F(DeviceCatalog, DetectionEntries)
{
    REQUIRE_CONFIG_LIBRARY(lib);
    // Numbers of usb entries are hexadecimal with or without an "h" in either case, those of
    // serial entries decimal. The usb entries with the class "serial" and with no class at all
    // belong to none of the three lists.
    ASSERT_NE(open(R"(<c>
  <ports>
    <usb vid="0403h" pid="6001" class="HID"/>
    <usb vid="0403" pid="6015H" class="cdc"/>
    <usb vid="1" pid="2" class="serial"/>
    <usb vid="3" pid="4"/>
    <usb vid="zz" pid="" class="Cdc"/>
    <serial baudrate="9600" databits="7" stopbits="2" parity="1" timeout="100"/>
    <serial baudrate="2400"/>
  </ports>
  <ports><usb vid="9" pid="9" class="hid"/></ports>
</c>
)"),
              nullptr);

    kestravon::DetectionConfig config;
    ASSERT_EQ(lib->getDetectionConfig(m_handle, &config), 1);
    // One and not two: the hid entry in the second "ports" element is not read.
    ASSERT_EQ(config.hid.size(), 1u);
    EXPECT_EQ(config.hid[0].vid, 0x403);
    // "6001" has no "h" and is still read as hexadecimal, 0x6001 and not 6001.
    EXPECT_EQ(config.hid[0].pid, 0x6001);
    // The second and the fifth usb entry: "cdc" and "Cdc" are the same class.
    ASSERT_EQ(config.cdc.size(), 2u);
    EXPECT_EQ(config.cdc[0].vid, 0x403);
    EXPECT_EQ(config.cdc[0].pid, 0x6015);
    // "zz" and the empty text have no hexadecimal digits. They read as 0 and the entry is kept,
    // not dropped.
    EXPECT_EQ(config.cdc[1].vid, 0);
    EXPECT_EQ(config.cdc[1].pid, 0);
    // Both come from "serial" elements; the usb entry with the class "serial" would make three.
    ASSERT_EQ(config.serial.size(), 2u);
    EXPECT_EQ(config.serial[0].toString(),
              "Baudrate = 9600,Databits = 7,Stopbits = 2,Parity = 1,Timeout = 100");
    // Missing attributes read as 0, not as the serial defaults.
    EXPECT_EQ(config.serial[1].toString(),
              "Baudrate = 2400,Databits = 0,Stopbits = 0,Parity = 0,Timeout = 0");

    // Entries are appended to what the record holds.
    ASSERT_EQ(lib->getDetectionConfig(m_handle, &config), 1);
    // The second read adds 1, 2 and 2 entries to the 1, 2 and 2 already there. A caller that
    // reuses a record has to empty it first.
    EXPECT_EQ(config.hid.size(), 2u);
    EXPECT_EQ(config.cdc.size(), 4u);
    EXPECT_EQ(config.serial.size(), 4u);
    // Index 2 is the first entry of the second read, so the new entries follow the old ones in
    // file order.
    EXPECT_EQ(config.serial[2].baudrate, 9600);
}

TEST_F(DeviceCatalog, NoPortsLeavesTheRecordAlone)
{
    REQUIRE_CONFIG_LIBRARY(lib);
    ASSERT_NE(open("<c><devices/></c>\n"), nullptr);
    kestravon::DetectionConfig config;
    // One marked entry, so that both clearing the list and adding to it would show.
    config.hid.emplace_back();
    config.hid.back().set(1, 2);
    // A catalogue without "ports" is no failure: the call still returns 1.
    ASSERT_EQ(lib->getDetectionConfig(m_handle, &config), 1);
    ASSERT_EQ(config.hid.size(), 1u);
    EXPECT_EQ(config.hid[0].pid, 2);
    EXPECT_TRUE(config.cdc.empty());
    EXPECT_TRUE(config.serial.empty());
}

TEST_F(DeviceCatalog, UnknownFamilyGivesAResetRecord)
{
    REQUIRE_CONFIG_LIBRARY(lib);
    ASSERT_NE(open(catalogue), nullptr);
    // Starts from a filled record, since a reset could not be seen on an empty one.
    kestravon::DeviceConfig config = device(3, 7);
    ASSERT_FALSE(config.consts.empty());
    // Whatever the record held is gone; a family from the second "devices" is not read.
    for (int family : { 4, 9, -1 }) {
        // An unknown family is reported as success; a caller can tell it only by the family of -1
        // in the record. Asking for -1 itself finds nothing either.
        ASSERT_EQ(lib->getDeviceConfig(m_handle, family, 7, &config), 1);
        EXPECT_EQ(config.toString(), kestravon::DeviceConfig().toString()) << family;
        EXPECT_EQ(config.family, -1);
        EXPECT_EQ(config.model, -1);
        EXPECT_EQ(config.name, "AUTO");
        EXPECT_TRUE(config.ranges.empty());
        EXPECT_TRUE(config.aliases.empty());
        EXPECT_TRUE(config.consts.empty());
    }
    // Without any "devices" element the answer is the same as for an unknown family.
    ASSERT_NE(open("<c/>\n"), nullptr);
    ASSERT_EQ(lib->getDeviceConfig(m_handle, 3, -1, &config), 1);
    EXPECT_EQ(config.name, "AUTO");
}

// The family's defaults: asked with model -1, and what a missing model gets.
TEST_F(DeviceCatalog, FamilyDefaults)
{
    REQUIRE_CONFIG_LIBRARY(lib);
    ASSERT_NE(open(catalogue), nullptr);
    // Model 8 is not in the catalogue. The const K tells the cases apart: "1" is the first of the
    // two defaults, "2" the repeated one, "-1" and "-2" belong to the models without a usable
    // number.
    for (int model : { -1, 8 }) {
        const kestravon::DeviceConfig config = device(3, model);
        EXPECT_EQ(config.family, 3);
        // Also when 8 was asked for: the record tells which model was applied, not which was
        // requested.
        EXPECT_EQ(config.model, -1);
        EXPECT_EQ(config.name, "Alpha");
        // Models without a number in "value" are no model, not the defaults.
        EXPECT_EQ(value(config.consts, "K"), "1") << model;
        EXPECT_EQ(value(config.consts, "Z"), "<none>"); // only the first "default"
        // The entities are decoded, while the bare "&&" in the same value is taken as it stands
        // and does not make the catalogue unreadable.
        EXPECT_EQ(value(config.consts, "L"), "x < 1 && y & 2");
        EXPECT_EQ(value(config.vars, "v"), "A * 2");
        EXPECT_EQ(value(config.flags, "f"), "A == 1");
        EXPECT_EQ(value(config.actions, "act"), "W=1");
        // This alias belongs to model 7 and must not leak into the defaults.
        EXPECT_EQ(config.aliases.count("M7"), 0u);

        ASSERT_EQ(config.ranges.size(), 2u); // only the first "ranges"
        // Starts are hexadecimal and sizes decimal: "00A0h" is 0xA0 and "10" is 0x10, but the size
        // "16" is 16.
        EXPECT_EQ(config.ranges[0].start, 0xA0u);
        EXPECT_EQ(config.ranges[0].size, 16u);
        EXPECT_EQ(config.ranges[1].start, 0x10u);
        // The size "many" is no number and reads as 0; the range itself stays in the list.
        EXPECT_EQ(config.ranges[1].size, 0u);

        // The first alias of a name wins; a missing bit is -1.
        ASSERT_EQ(config.aliases.size(), 2u);
        EXPECT_EQ(config.aliases.at("A").addr, 0xFFF0u);
        EXPECT_EQ(config.aliases.at("A").bit, 3);
        EXPECT_EQ(config.aliases.at("W").addr, 0x20u);
        EXPECT_EQ(config.aliases.at("W").bit, -1);
        // The name is held in the entry as well as being the map's key.
        EXPECT_EQ(config.aliases.at("W").name, "W");
    }
}

// A model replaces the defaults' consts and vars; its aliases, flags and actions only add.
TEST_F(DeviceCatalog, ModelMergesOverTheDefaults)
{
    REQUIRE_CONFIG_LIBRARY(lib);
    ASSERT_NE(open(catalogue), nullptr);
    const kestravon::DeviceConfig config = device(3, 7);
    EXPECT_EQ(config.family, 3);
    EXPECT_EQ(config.model, 7);
    EXPECT_EQ(config.name, "Alpha 7");
    // The model's 70 takes the place of the default 1.
    EXPECT_EQ(value(config.consts, "K"), "70");
    EXPECT_EQ(value(config.consts, "N"), "71");
    // A const the model does not mention keeps its default.
    EXPECT_EQ(value(config.consts, "L"), "x < 1 && y & 2");
    EXPECT_EQ(value(config.vars, "v"), "A * 7");
    EXPECT_EQ(value(config.vars, "u"), "1");
    // The other way round from the consts: the model's "false" for this flag is dropped because
    // the defaults already have one. The action "act" below behaves the same.
    EXPECT_EQ(value(config.flags, "f"), "A == 1");
    EXPECT_EQ(value(config.flags, "g"), "true");
    EXPECT_EQ(value(config.actions, "act"), "W=1");
    EXPECT_EQ(value(config.actions, "act7"), "W=8");
    // The model's own "A" at 0x99 is ignored; only the new name M7 is added.
    EXPECT_EQ(config.aliases.at("A").addr, 0xFFF0u);
    EXPECT_EQ(config.aliases.at("M7").addr, 7u);
    EXPECT_EQ(config.aliases.at("M7").bit, 1);
    // The model brings no ranges, so the family's two remain.
    EXPECT_EQ(config.ranges.size(), 2u);
}

// Requests carry 16-bit addresses: a larger one would be cut to another address, the
// identifier block for one. Such an alias refuses its model, named with the file and the alias.
TEST_F(DeviceCatalog, AliasAddressesBeyondSixteenBitsRefuseTheirModel)
{
    REQUIRE_CONFIG_LIBRARY(lib);
    // "10000" is the first value too large. Cut to sixteen bits, "1FFE0h" would become FFE0. The
    // last one has 17 digits and does not fit 64 bits either; it must be refused, not read as 0
    // like text that is no number.
    const struct
    {
        const char *addr;
        // Wide and signed, so that -1 cannot be confused with an address from 0 to FFFF.
        std::int64_t read; // -1: refused
    } cases[] = {
        { "FFFF", 0xFFFF }, { "FFFFh", 0xFFFF }, { "0", 0 },
        { "not hex", 0 },   { "", 0 },           { "10000", -1 },
        { "1FFE0h", -1 },   { "FFFFFFFF", -1 },  { "123456789ABCDEF01", -1 },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.addr);
        ASSERT_NE(open(std::string("<c><devices><device family=\"4\" name=\"Delta\">"
                                   "<default><map><alias name=\"ok\" addr=\"10\"/></map></default>"
                                   "<model value=\"2\" name=\"Delta 2\"><map><alias name=\"X\" "
                                   "addr=\"")
                       + c.addr + "\"/></map></model></device></devices></c>\n"),
                  nullptr);
        // The result starts at 0, which is neither outcome, so a call that did not happen would
        // show.
        kestravon::DeviceConfig config;
        int result = 0;
        const std::string text = configtest::standardErrorOf(
            [&] { result = lib->getDeviceConfig(m_handle, 4, 2, &config); });
        // The family's other models are read as ever.
        EXPECT_EQ(device(4, 1).aliases.at("ok").addr, 0x10u);
        // An accepted address, including text read as 0, is stored without a word on standard
        // error.
        if (c.read >= 0) {
            EXPECT_EQ(result, 1);
            EXPECT_EQ(config.aliases.at("X").addr, std::uint32_t(c.read));
            EXPECT_EQ(text, "");
            continue;
        }
        // The message is searched for, not compared whole, and quotes the address as the catalogue
        // has it, with its "h" if there is one.
        EXPECT_EQ(result, -3301);
        EXPECT_NE(text.find(std::string("devices.xml: the alias \"X\" of \"Delta 2\" (family 4, "
                                        "model 2) has the address ")
                            + c.addr + ", outside 0-FFFFh: the model is refused."),
                  std::string::npos)
            << text;
    }
}

TEST_F(DeviceCatalog, CapabilitiesByName)
{
    REQUIRE_CONFIG_LIBRARY(lib);
    ASSERT_NE(open(catalogue), nullptr);
    // The entry "hasNothing" does not make the read fail.
    const kestravon::DeviceConfig config = device(3, -1);
    EXPECT_TRUE(config.caps.hasModel); // any case
    EXPECT_FALSE(config.caps.hasVInput); // the later entry of a name wins
    EXPECT_TRUE(config.caps.hasRGBLed); // any value but 0
    EXPECT_FALSE(config.caps.hasVOutput); // a value that is no number reads as 0
    EXPECT_FALSE(config.caps.hasTemperature); // only the first "capabilities"
}

// Every catalogue name sets its own flag and no other.
TEST_F(DeviceCatalog, EachCapabilityNameSetsItsFlag)
{
    REQUIRE_CONFIG_LIBRARY(lib);
    // The names come from the list macro that also names the record's members, so a capability
    // added to the list is tested without a change to the loops below.
    std::vector<std::string> names;
#define KES_CAPABILITY_NAME(member, key, slot) names.push_back(#member);
    KES_DEVICE_CAPABILITIES(KES_CAPABILITY_NAME)
#undef KES_CAPABILITY_NAME
    ASSERT_EQ(names.size(), 32u);
    // One device for each name, with the name's index as its family, so a single catalogue covers
    // all of them.
    std::string text = "<c>\n<devices>\n";
    for (std::size_t i = 0; i < names.size(); ++i) {
        // The names are written in lower case, which also tests that they are matched in any case.
        text += "<device family=\"" + std::to_string(i) + "\"><capabilities><cap name=\""
            + QString::fromStdString(names[i]).toLower().toStdString()
            + "\" value=\"1\"/></capabilities></device>\n";
    }
    text += "</devices>\n</c>\n";
    ASSERT_NE(open(text), nullptr);

    for (std::size_t i = 0; i < names.size(); ++i) {
        const kestravon::DeviceConfig config = device(int(i), -1);
        // Collects whichever flags are on. Comparing with a list of one name catches a flag that
        // was not set and also a second one set by mistake.
        std::vector<std::string> set;
#define KES_CAPABILITY_SET(member, key, slot)                                                      \
    if (config.caps.member)                                                                        \
        set.push_back(#member);
        KES_DEVICE_CAPABILITIES(KES_CAPABILITY_SET)
#undef KES_CAPABILITY_SET
        EXPECT_EQ(set, std::vector<std::string> { names[i] });
    }
}

// A second device of the same family is applied after the first one.
TEST_F(DeviceCatalog, RepeatedFamily)
{
    REQUIRE_CONFIG_LIBRARY(lib);
    ASSERT_NE(open(catalogue), nullptr);
    // Model 2 exists only in the first of the two devices. Its K of 20, or the default 1 without a
    // model, survives the second device, whose K is 3.
    for (int model : { -1, 2 }) {
        const kestravon::DeviceConfig config = device(5, model);
        EXPECT_EQ(config.name, "Gamma bis") << model;
        // The second device has no model 2, so applying it sets the model back to -1 although the
        // first one had matched.
        EXPECT_EQ(config.model, -1) << model;
        // The ranges add up: A0 from the first device, then B0 from the second.
        ASSERT_EQ(config.ranges.size(), 2u);
        EXPECT_EQ(config.ranges[0].start, 0xA0u);
        EXPECT_EQ(config.ranges[1].start, 0xB0u);
        EXPECT_FALSE(config.caps.hasModel);
        EXPECT_TRUE(config.caps.hasTemperature);
        // The second device's defaults only add names.
        EXPECT_EQ(value(config.consts, "K"), model == 2 ? "20" : "1");
        // A name the first device does not have is taken from the second.
        EXPECT_EQ(value(config.consts, "B"), "4");
    }
}

TEST_F(DeviceCatalog, NullArguments)
{
    REQUIRE_CONFIG_LIBRARY(lib);
    ASSERT_NE(open(catalogue), nullptr);
    kestravon::DetectionConfig detection;
    // One entry beforehand shows that a refused call leaves the list alone.
    detection.serial.emplace_back();
    EXPECT_EQ(lib->getDetectionConfig(nullptr, &detection), -202);
    EXPECT_EQ(lib->getDetectionConfig(m_handle, nullptr), -202);
    EXPECT_EQ(detection.serial.size(), 1u);

    kestravon::DeviceConfig config;
    // A refusal comes before the reset that an unknown family causes: the name stays "kept" and
    // does not become "AUTO".
    config.name = "kept";
    EXPECT_EQ(lib->getDeviceConfig(nullptr, 3, 7, &config), -202);
    EXPECT_EQ(lib->getDeviceConfig(m_handle, 3, 7, nullptr), -202);
    EXPECT_EQ(config.name, "kept");

    // Closing null is allowed and has no effect on the open handle, which is read once more below.
    lib->closeDevicesConfig(nullptr);
    EXPECT_EQ(device(3, 7).name, "Alpha 7");
}

// The get functions only read the handle: several threads may use one at once.
TEST_F(DeviceCatalog, ConcurrentReaders)
{
    REQUIRE_CONFIG_LIBRARY(lib);
    ASSERT_NE(open(catalogue), nullptr);
    // Taken before any thread starts, as the answer that the others must match.
    const std::string expected = device(3, 7).toString();
    std::atomic<int> mismatches { 0 };
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // Everything is captured by reference. That holds because the threads are joined before
        // this function returns and before TearDown() closes the handle.
        threads.emplace_back([&] {
            for (int i = 0; i < 50; ++i) {
                // Each round has its own records, so the handle is what the threads share. Four
                // threads of 50 rounds make 200 reads of either kind.
                kestravon::DeviceConfig config;
                kestravon::DetectionConfig detection;
                if (lib->getDeviceConfig(m_handle, 3, 7, &config) != 1
                    || config.toString() != expected
                    || lib->getDetectionConfig(m_handle, &detection) != 1)
                    ++mismatches;
            }
        });
    }
    // The counter is final only after all threads are joined; destroying a thread that is still
    // joinable would end the program.
    for (std::thread &thread : threads)
        thread.join();
    EXPECT_EQ(mismatches.load(), 0);
}

} // namespace
