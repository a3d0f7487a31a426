/*
 * Checks the record that describes a device model: its text dump, its JSON form, its capability
 * flags and its copying. The JSON form carries family, model, name and capabilities, while ranges,
 * aliases and the other lists show only in the dump and travel by copy. Two long literals fix the
 * capability names, one in dump order with the dump's labels, the other in key order with the JSON
 * keys. The tests mix whole-text comparison with searches for fragments, and they check hasRGBLed
 * directly because neither form shows it.
 */
#include "model/deviceconfig.h"
#include "recordjson.h"

#include <gtest/gtest.h>

#include <sstream>

using namespace kestravon;
using recordjson::keys;
using recordjson::parse;
using recordjson::text;

namespace {

// Spelled out: the dump order differs from the declaration order (hasSetLineSens last) and
// hasRGBLed is never listed.
const char *const NoCapabilities
    = "hasCBattery = 0, hasChangeAutonomy = 0, hasFOutput = 0, hasFamily = 0, hasICBattery = 0, "
      "hasLineSens = 0, hasIOutput = 0, hasManualShutdown = 0, hasStandBy = 0, hasModel = 0, "
      "hasNightOff = 0, hasNominalFOutput = 0, hasNominalPOutput = 0, hasNominalVBattery = 0, "
      "hasNominalVInput = 0, hasNominalVOutput = 0, hasPOutput = 0, hasPowerLook = 0, "
      "hasSampIOutput = 0, hasSampVInput = 0, hasSampVOutput = 0, hasSetDischargeBattery = 0, "
      "hasSetICBattery = 0, hasShutdownTimer = 0, hasTemperature = 0, hasVBattery = 0, "
      "hasVInput = 0, hasVOutput = 0, hasVersion = 0, hasWakeUp = 0, hasSetLineSens = 0";

// The keys are sorted by character code, capitals before small letters, so hasVOutput precedes
// hasVersion. The JSON key is hasStandby, while the dump label and the member say hasStandBy.
// There are no blanks after the commas because a test below splits this text into keys.
const char *const AllKeys
    = "hasCBattery,hasChangeAutonomy,hasFOutput,hasFamily,hasICBattery,hasIOutput,hasLineSens,"
      "hasManualShutdown,hasModel,hasNightOff,hasNominalFOutput,hasNominalPOutput,"
      "hasNominalVBattery,hasNominalVInput,hasNominalVOutput,hasPOutput,hasPowerLook,"
      "hasSampIOutput,hasSampVInput,hasSampVOutput,hasSetDischargeBattery,hasSetICBattery,"
      "hasSetLineSens,hasShutdownTimer,hasStandby,hasTemperature,hasVBattery,hasVInput,"
      "hasVOutput,hasVersion,hasWakeUp";

} // namespace

// A family or model of -1 stands for unset, and an empty list still prints its label and brackets.
TEST(DeviceConfigTest, NewRecordDumpsDefaultsAndEmptyLists)
{
    DeviceConfig config;
    EXPECT_EQ(config.toString(),
              std::string("\nFamily = -1\nModel  = -1\nName   = AUTO\nCaps   : {") + NoCapabilities
                  + "}\nRanges : []\nAliases: []\nConsts : []\nVars   : []\nFlags  : []\n"
                    "Actions: []\n");
}

TEST(DeviceConfigTest, DumpListsEntriesInNameOrder)
{
    DeviceConfig config;
    config.family = 3;
    config.model = 0;
    config.name = "UPS 1200";
    config.caps.hasSetLineSens = true;
    config.caps.hasRGBLed = true;
    DeviceRange range;
    // set() replaces both values, so one range object can be filled again for the second entry;
    // the list keeps its own copy of the first.
    range.set(0xA0, 16);
    config.ranges.push_back(range);
    range.set(0x12345, 2);
    config.ranges.push_back(range);
    // Aliases and constants go in out of order on purpose: the dump sorts them by name, while the
    // ranges stay in the order they were added.
    config.aliases["ZED"].set("ZED", 0x10, -1);
    config.aliases["LED"].set("LED", 0xA1, 0);
    config.consts["B"].set("B", "2");
    config.consts["A"].set("A", "1");
    config.actions["shutdown"].set("shutdown", "X=1");

    const std::string dump = config.toString();
    EXPECT_NE(dump.find("Family = 3\nModel  = 0\nName   = UPS 1200\n"), std::string::npos);
    EXPECT_NE(dump.find("hasWakeUp = 0, hasSetLineSens = 1}\n"), std::string::npos);
    // Addresses print as upper-case hex padded to four digits, so 0xA0 becomes 00A0, but a longer
    // one such as 12345 is not cut.
    EXPECT_NE(dump.find("Ranges : [{Start = 00A0, Size = 16},{Start = 12345, Size = 2}]\n"),
              std::string::npos);
    // A bit of -1 means no bit and is not printed; bit 0 is a real bit and is.
    EXPECT_NE(dump.find("Aliases: [{\"LED\" = \"00A1\", bit = 0},{\"ZED\" = \"0010\"}]\n"),
              std::string::npos);
    EXPECT_NE(dump.find("Consts : [{\"A\" = \"1\"},{\"B\" = \"2\"}]\n"), std::string::npos);
    EXPECT_NE(dump.find("Actions: [{\"shutdown\" = \"X=1\"}]\n"), std::string::npos);
}

TEST(DeviceConfigTest, PartsDump)
{
    DeviceRange range;
    range.set(0x1234, 0);
    EXPECT_EQ(range.toString(), "Start = 1234, Size = 0");

    DeviceAlias alias;
    EXPECT_EQ(alias.bit, -1);
    // The same alias is set again and again, so each dump also shows that nothing of the earlier
    // values is left.
    alias.set("LED", 0xA0, -1);
    EXPECT_EQ(alias.toString(), "\"LED\" = \"00A0\"");
    alias.set(std::string("LED"), 0xA0, 0);
    EXPECT_EQ(alias.toString(), "\"LED\" = \"00A0\", bit = 0");
    // A null name is accepted and becomes an empty one; the pair below does the same for its name
    // and its value.
    alias.set(nullptr, 1, 7);
    EXPECT_EQ(alias.toString(), "\"\" = \"0001\", bit = 7");

    DevicePair pair;
    pair.set("vInput", "m[1]*2");
    EXPECT_EQ(pair.toString(), "\"vInput\" = \"m[1]*2\"");
    pair.set(nullptr, nullptr);
    EXPECT_EQ(pair.toString(), "\"\" = \"\"");
}

TEST(DeviceConfigTest, JsonCarriesFamilyModelNameAndCapabilities)
{
    DeviceConfig config;
    config.family = 3;
    config.model = 0;
    config.name = "UPS 1200";
    config.caps.hasVInput = true;
    config.caps.hasStandBy = true;
    // The range and the constant are there to show that they do not reach the JSON text.
    config.ranges.push_back(DeviceRange());
    config.consts["A"].set("A", "1");

    const qel::JsonObject json = config.toJson();
    // Only capabilities that are set get a key, with the value 1. Model 0 is written, since only
    // -1 counts as unset.
    EXPECT_EQ(text(json),
              "{\"caps\":{\"hasStandby\":1,\"hasVInput\":1},\"family\":3,\"model\":0,"
              "\"name\":\"UPS 1200\"}");

    DeviceConfig back;
    // Left over from before the read. It must be gone afterwards, because fromJson() replaces the
    // whole record, including the lists that JSON does not carry.
    back.consts["Z"].set("Z", "9");
    back.fromJson(json);
    EXPECT_EQ(back.family, 3);
    EXPECT_EQ(back.model, 0);
    EXPECT_EQ(back.name, "UPS 1200");
    EXPECT_TRUE(back.caps.hasVInput);
    EXPECT_TRUE(back.caps.hasStandBy);
    EXPECT_FALSE(back.caps.hasVOutput);
    EXPECT_TRUE(back.ranges.empty());
    EXPECT_TRUE(back.consts.empty());
}

// The writer leaves out a family or model of -1 and an empty name; reading such an object must
// give -1 and "AUTO" back, not family 0 (a real family).
TEST(DeviceConfigTest, MissingMembersReadAsUnset)
{
    // A name that is present but empty stays empty; only an absent name gives AUTO. Numbers are
    // cut to whole ones, so 2.9 reads as family 2, and the text "4" reads as model 4.
    struct Case
    {
        const char *json;
        int family;
        int model;
        const char *name;
    } cases[] = {
        { "{}", -1, -1, "AUTO" },
        { "{\"caps\":{}}", -1, -1, "AUTO" },
        { "{\"family\":2.9,\"model\":\"4\"}", 2, 4, "AUTO" },
        { "{\"family\":0,\"name\":\"\"}", 0, -1, "" },
        { "{\"model\":-1,\"name\":\"X\"}", -1, -1, "X" },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.json);
        DeviceConfig config;
        config.fromJson(parse(c.json));
        EXPECT_EQ(config.family, c.family);
        EXPECT_EQ(config.model, c.model);
        EXPECT_EQ(config.name, c.name);
    }

    // A new record's name is "AUTO", which is not empty, so it is written.
    DeviceConfig fresh;
    EXPECT_EQ(text(fresh.toJson()), "{\"caps\":{},\"name\":\"AUTO\"}");
    DeviceConfig back;
    back.fromJson(fresh.toJson());
    EXPECT_EQ(back.toString(), fresh.toString());
}

// A number counts as true unless it is zero; 0.5 is not cut to 0 first. Of the texts, "1" and
// "true" in either case count, but "yes" and a "1" after a blank do not.
TEST(DeviceConfigTest, CapabilityTruthValues)
{
    struct Case
    {
        const char *value;
        bool set;
    } cases[] = {
        { "true", true },     { "1", true },     { "\"1\"", true },    { "\"true\"", true },
        { "\"TRUE\"", true }, { "0.5", true },   { "0", false },       { "false", false },
        { "\"0\"", false },   { "null", false }, { "\"yes\"", false }, { "\" 1\"", false },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.value);
        DeviceCapabilities caps;
        caps.fromJson(parse(std::string("{\"hasPowerLook\":") + c.value + "}"));
        EXPECT_EQ(caps.hasPowerLook, c.set);
    }
    // An absent key switches the capability off; it does not keep the earlier value.
    DeviceCapabilities caps;
    caps.hasPowerLook = true;
    caps.fromJson(parse("{}"));
    EXPECT_FALSE(caps.hasPowerLook);
}

TEST(DeviceConfigTest, EveryCapabilityTravelsUnderItsKeyButRgbLed)
{
    // Every key set, and two that are not keys of the record.
    qel::JsonObject json;
    // The keys to read come from the same list that the written keys are compared with, so a key
    // known to only one of reader and writer fails the test.
    std::istringstream list(AllKeys);
    for (std::string key; std::getline(list, key, ',');)
        json.insert(key, qel::JsonValue(true));
    json.insert("hasRGBLed", qel::JsonValue(true));
    // Spelled like the member, not like the JSON key. A reader that used this spelling would
    // switch the capability off and the key list below would lack it.
    json.insert("hasStandBy", qel::JsonValue(false));
    DeviceCapabilities all;
    all.fromJson(json);
    EXPECT_EQ(keys(all.toJson()), AllKeys);
    EXPECT_FALSE(all.hasRGBLed); // set from the catalogue only
    // The dump lists the capabilities as 1 or 0, so no "= 0" means that each listed one was read.
    EXPECT_EQ(all.toString().find("= 0"), std::string::npos);

    all.hasRGBLed = true;
    EXPECT_EQ(keys(all.toJson()), AllKeys);
    EXPECT_EQ(all.toString().find("RGB"), std::string::npos);

    DeviceCapabilities copied;
    copied.copy(all);
    // The copy has to be asked directly, since its dump and its JSON would look the same without
    // this flag.
    EXPECT_TRUE(copied.hasRGBLed);
    EXPECT_TRUE(copied.hasWakeUp);
    copied.clear();
    EXPECT_FALSE(copied.hasRGBLed);
    EXPECT_TRUE(copied.toJson().isEmpty());
}

TEST(DeviceConfigTest, CopyReplacesEverything)
{
    DeviceConfig source;
    source.family = 5;
    source.model = 2;
    source.name = "B";
    source.caps.hasRGBLed = true;
    source.aliases["A"].set("A", 1, 2);
    source.vars["vInput"].set("vInput", "m[0]");

    DeviceConfig target;
    // The target holds entries that the source lacks, so a copy that merged the lists instead of
    // replacing them would be noticed.
    target.aliases["OLD"].set("OLD", 9, -1);
    target.flags["old"].set("old", "1");
    target.ranges.push_back(DeviceRange());
    target.copy(source);
    EXPECT_EQ(target.toString(), source.toString());
    EXPECT_EQ(target.aliases.count("OLD"), 0u);
    EXPECT_TRUE(target.flags.empty());
    EXPECT_TRUE(target.ranges.empty());
    // Equal dumps do not cover this flag, because the dump leaves it out.
    EXPECT_TRUE(target.caps.hasRGBLed);

    DeviceConfig constructed(source);
    EXPECT_EQ(constructed.toString(), source.toString());
    source.clear();
    EXPECT_EQ(source.toString(), DeviceConfig().toString());
}
