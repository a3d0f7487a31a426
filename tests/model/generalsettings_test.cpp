/*
 * Checks a small settings record and the lists of USB ids and serial settings used for detection.
 * KesConfig is followed through defaults, dump, copy and JSON, with a parameterised test for
 * loosely typed input. The USB and serial entries are tested alone first, then inside
 * DetectionConfig, whose dump is built from the entry dumps.
 */
#include "model/detectionconfig.h"
#include "model/kesconfig.h"

#include "qel/jsondocument.h"

#include "paramname.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

// The document is a temporary, so the object is returned by value and outlives it.
qel::JsonObject parse(const std::string &text)
{
    return qel::JsonDocument().fromJson(text).object();
}

TEST(KesConfig, DefaultsAndDump)
{
    kestravon::KesConfig config;
    EXPECT_EQ(config.toStdString(), "kesConfig: {id=1,detect=1,theme=1,style=2}");

    // The largest 32-bit value must print unsigned, not as -1. The theme and style below are
    // likewise kept as given, without a range check.
    config.id = 4294967295u;
    config.detect = 0;
    config.theme = 7;
    config.style = 9;
    EXPECT_EQ(config.toStdString(), "kesConfig: {id=4294967295,detect=0,theme=7,style=9}");

    kestravon::KesConfig copied(config);
    EXPECT_EQ(copied.toStdString(), config.toStdString());
    kestravon::KesConfig other;
    // copy() returns its own object, so calls can be chained.
    EXPECT_EQ(&other.copy(config), &other);
    EXPECT_EQ(other.toStdString(), config.toStdString());

    config.clear();
    EXPECT_EQ(config.toStdString(), "kesConfig: {id=1,detect=1,theme=1,style=2}");
}

struct KesJsonCase
{
    const char *json;
    std::uint32_t detect, theme, style;
};

class KesConfigFromJson : public testing::TestWithParam<KesJsonCase>
{
};

TEST_P(KesConfigFromJson, ReadsAbsentKeysAsZeroAndNeverTheId)
{
    const KesJsonCase &c = GetParam();
    kestravon::KesConfig config;
    config.id = 5; // a stale value: fromJson starts from the defaults
    config.fromJson(parse(c.json));
    EXPECT_EQ(config.id, 1u);
    EXPECT_EQ(config.detect, c.detect);
    EXPECT_EQ(config.theme, c.theme);
    EXPECT_EQ(config.style, c.style);
}

// The cases cover conversion: "2" gives 2, 2.9 is cut to 2 and true gives 1. -1 wraps to
// 4294967295, while the text "x" and the out-of-range 1e30 give 0.
INSTANTIATE_TEST_SUITE_P(
    Cases, KesConfigFromJson,
    testing::Values(KesJsonCase { "{\"id\":7,\"detect\":0}", 0, 0, 0 },
                    KesJsonCase { "{\"detect\":\"2\",\"theme\":2.9,\"style\":true}", 2, 2, 1 },
                    KesJsonCase { "{\"detect\":-1}", 4294967295u, 0, 0 },
                    KesJsonCase { "{\"detect\":\"1\",\"theme\":\"x\",\"style\":1e30}", 1, 0, 0 },
                    KesJsonCase { "{}", 0, 0, 0 }),
    [](const testing::TestParamInfo<KesJsonCase> &info) {
        // GoogleTest accepts only letters, digits and underscores in these names and needs them
        // unique, so the raw JSON cannot serve as one.
        return modeltest::paramName(info.index, info.param.json);
    });

TEST(KesConfig, ToJsonWritesAllFourAsNumbers)
{
    const qel::JsonObject json = kestravon::KesConfig().toJson();
    ASSERT_EQ(json.size(), 4);
    const char *keys[] = { "id", "detect", "theme", "style" };
    const double values[] = { 1, 1, 1, 2 };
    for (int i = 0; i < 4; ++i) {
        EXPECT_TRUE(json.value(keys[i]).isDouble()) << keys[i];
        EXPECT_EQ(json.value(keys[i]).toDouble(), values[i]) << keys[i];
    }
    // The id is left at its default on purpose: fromJson() does not read it, so a changed id would
    // make the two dumps differ.
    kestravon::KesConfig changed;
    changed.detect = 0;
    changed.style = 3;
    kestravon::KesConfig back;
    back.fromJson(changed.toJson());
    EXPECT_EQ(back.toStdString(), changed.toStdString());
}

// Four digits are a minimum width: 1240 is 0x4D8 and gets a leading zero, while a five-digit value
// prints in full.
TEST(DetectionConfigUsb, DumpsFourUpperCaseHexDigits)
{
    struct Case
    {
        int vid, pid;
        const char *dump;
    } cases[] = {
        { 1240, 0, "VID = 04D8,PID = 0000" },
        { 0x0665, 0x5161, "VID = 0665,PID = 5161" },
        { 0xabcde, 0xa, "VID = ABCDE,PID = 000A" }, // never cut
    };
    for (const Case &c : cases) {
        kestravon::DetectionConfigUsb entry;
        entry.set(c.vid, c.pid);
        EXPECT_EQ(entry.toStdString(), c.dump);
    }
    kestravon::DetectionConfigUsb entry;
    EXPECT_EQ(entry.toStdString(), "VID = 0000,PID = 0000");
    entry.set(1, 2);
    kestravon::DetectionConfigUsb copied;
    copied.copy(entry);
    EXPECT_EQ(copied.vid, 1);
    EXPECT_EQ(copied.pid, 2);
    entry.clear();
    EXPECT_EQ(entry.vid, 0);
    EXPECT_EQ(entry.pid, 0);
}

TEST(DetectionConfigSer, DefaultsSetCopyClear)
{
    kestravon::DetectionConfigSer entry;
    EXPECT_EQ(entry.toStdString(),
              "Baudrate = 2400,Databits = 8,Stopbits = 1,Parity = 0,Timeout = 40");
    entry.set(9600, 7, 2, 2, 1000);
    EXPECT_EQ(entry.toStdString(),
              "Baudrate = 9600,Databits = 7,Stopbits = 2,Parity = 2,Timeout = 1000");
    kestravon::DetectionConfigSer copied;
    copied.copy(entry);
    EXPECT_EQ(copied.toStdString(), entry.toStdString());
    EXPECT_EQ(kestravon::DetectionConfigSer(entry).toStdString(), entry.toStdString());
    // Clearing restores the working defaults such as 2400 baud; a USB entry, by contrast, clears
    // to zeros.
    entry.clear();
    EXPECT_EQ(entry.toStdString(),
              "Baudrate = 2400,Databits = 8,Stopbits = 1,Parity = 0,Timeout = 40");
}

// Sections come in a fixed order, CDC, HID, Serial, whatever order the lists were filled in. HID
// is filled first here and still prints second.
TEST(DetectionConfig, DumpListsOnlySectionsWithEntries)
{
    kestravon::DetectionConfig config;
    EXPECT_EQ(config.toStdString(), "");

    kestravon::DetectionConfigUsb hid;
    hid.set(0x0665, 0x5161);
    config.hid.push_back(hid);
    EXPECT_EQ(config.toStdString(), "USB/HID:\n\tVID = 0665,PID = 5161\n");

    kestravon::DetectionConfigUsb cdc;
    cdc.set(0x04d8, 0x000a);
    config.cdc.push_back(cdc);
    // Adds an entry with default settings, which is enough for the section to appear.
    config.serial.emplace_back();
    EXPECT_EQ(config.toStdString(),
              "USB/CDC:\n\tVID = 04D8,PID = 000A\n"
              "USB/HID:\n\tVID = 0665,PID = 5161\n"
              "Serial :\n\tBaudrate = 2400,Databits = 8,Stopbits = 1,Parity = 0,Timeout = 40\n");
}

TEST(DetectionConfig, CopyReplacesEveryList)
{
    kestravon::DetectionConfig source;
    source.hid.resize(2);
    // Only the second entry is set, so finding pid 4 at index 1 of the copy shows that the order
    // is kept.
    source.hid[1].set(3, 4);
    kestravon::DetectionConfig target;
    // The target starts with entries in lists that are empty in the source, so a copy that
    // appended or skipped empty lists would fail.
    target.serial.resize(5);
    target.cdc.resize(1);

    EXPECT_EQ(&target.copy(source), &target);
    // Stops the test here if the size is wrong, since the next check indexes the second entry.
    ASSERT_EQ(target.hid.size(), 2u);
    EXPECT_EQ(target.hid[1].pid, 4);
    EXPECT_TRUE(target.cdc.empty());
    EXPECT_TRUE(target.serial.empty());

    // A copy that emptied the target before reading the source would lose both entries here.
    target.copy(target); // onto itself: nothing lost
    EXPECT_EQ(target.hid.size(), 2u);

    kestravon::DetectionConfig copied(source);
    EXPECT_EQ(copied.toStdString(), source.toStdString());
    copied.clear();
    EXPECT_TRUE(copied.hid.empty() && copied.cdc.empty() && copied.serial.empty());
}

} // namespace
