// The operations of the monitoring-agent loader, for the loader tests (loader_test.cpp).

#include "loadertest.h"
#include "loadertraits.h"

using namespace kestravon;

// Supplies the monitoring agent's operation table, which the shared loader tests walk row by row.
// A row holds the export's name, a call that also checks the answer, and the journal line that the
// fake agent must have recorded. The tests run a row as it is, with the export made to fail, and
// on loaders without a library or object, so a row must not depend on an earlier one. Getters are
// checked by one telling field of the fake's fixed answer, and updates by the same field in the
// record they passed in.
std::vector<Operation<LibTelvo>> LoaderTraits<LibTelvo>::throwingOperations()
{
    // In the expected lines #1 is the handle of the fixture's only object, "&Device" stands for a
    // record passed by address, and a trailing L marks a long argument. For example,
    // deviceProgPowerLook(Id, 1, 0, 30L) must be recorded as "deviceProgPowerLook(#1, 0011223344,
    // 1, 0, 30L)".
    return {
        { "start", [](LibTelvo &l) { l.start(); }, "start(#1)" },
        { "getDevice", [](LibTelvo &l) { EXPECT_EQ(l.getDevice(Id).name, "fake device"); },
          "getDevice(#1, 0011223344, &Device)" },
        { "deleteDevice", [](LibTelvo &l) { l.deleteDevice(Id); }, "deleteDevice(#1, 0011223344)" },
        { "getDeviceConfig",
          [](LibTelvo &l) { EXPECT_EQ(l.getDeviceConfig(Id).name, "fake model"); },
          "getDeviceConfig(#1, 0011223344, &DeviceConfig)" },
        { "getDeviceConfigByModel",
          [](LibTelvo &l) { EXPECT_EQ(l.getDeviceConfigByModel(3, 7).name, "fake model"); },
          "getDeviceConfigByModel(#1, 3, 7, &DeviceConfig)" },
        { "getDetectionConfig",
          [](LibTelvo &l) { EXPECT_EQ(l.getDetectionConfig().serial.size(), 1u); },
          "getDetectionConfig(#1, &DetectionConfig)" },
        { "getRegressiveCounters",
          [](LibTelvo &l) { EXPECT_EQ(l.getRegressiveCounters().at(Id).value, 1234); },
          "getRegressiveCounters(#1, &RegressiveMap)" },
        { "getRegressiveCounter",
          [](LibTelvo &l) { EXPECT_EQ(l.getRegressiveCounter(Id).value, 1234); },
          "getRegressiveCounter(#1, 0011223344, &Regressive)" },
        { "changeUserDevice", [](LibTelvo &l) { l.changeUserDevice(Id, "Ana", "Rack 2"); },
          "changeUserDevice(#1, 0011223344, Ana, Rack 2)" },
        { "changeColorDevice", [](LibTelvo &l) { l.changeColorDevice(Id, 255, 0, 0, false); },
          "changeColorDevice(#1, 0011223344, 255, 0, 0, false)" },
        { "clearEventsDevice", [](LibTelvo &l) { l.clearEventsDevice(Id); },
          "clearEventsDevice(#1, 0011223344)" },
        { "deviceLog", [](LibTelvo &l) { EXPECT_EQ(l.deviceLog(Id).at(0).event, 7); },
          "deviceLog(#1, 0011223344, &LogEntryList)" },
        { "deviceLogHour", [](LibTelvo &l) { EXPECT_EQ(l.deviceLogHour(Id).at(0).event, 7); },
          "deviceLogHour(#1, 0011223344, &LogEntryList)" },
        { "deviceLogDay", [](LibTelvo &l) { EXPECT_EQ(l.deviceLogDay(Id).at(0).event, 7); },
          "deviceLogDay(#1, 0011223344, &LogEntryList)" },
        { "deviceLogMonth", [](LibTelvo &l) { EXPECT_EQ(l.deviceLogMonth(Id).at(0).event, 7); },
          "deviceLogMonth(#1, 0011223344, &LogEntryList)" },
        { "devMailConfig", [](LibTelvo &l) { EXPECT_EQ(l.devMailConfig(Id).server, "smtp.fake"); },
          "devMailConfig(#1, 0011223344, &DeviceMailCfg)" },
        { "updDevMailConfig",
          [](LibTelvo &l) {
              // The record is created inside the call, so a second run of the row, as in the
              // failure test, starts again from a fresh one.
              DeviceMailCfg config;
              l.updDevMailConfig(Id, config);
              EXPECT_EQ(config.server, "smtp.fake"); // the library saw this very record
          },
          "updDevMailConfig(#1, 0011223344, &DeviceMailCfg)" },
        { "devEventApp", [](LibTelvo &l) { EXPECT_EQ(l.devEventApp(Id).param1, 4242); },
          "devEventApp(#1, 0011223344, &DeviceEventApp)" },
        { "updDevEventApp",
          [](LibTelvo &l) {
              // Nothing is set here: the value checked below can only come from the fake writing
              // into this record.
              DeviceEventApp events;
              l.updDevEventApp(Id, events);
              // The same number that the devEventApp row expects from the getter, now found in the
              // caller's own record.
              EXPECT_EQ(events.param1, 4242);
          },
          "updDevEventApp(#1, 0011223344, &DeviceEventApp)" },
        { "devDialerConfig",
          [](LibTelvo &l) { EXPECT_EQ(l.devDialerConfig(Id).phone1, "5550100"); },
          "devDialerConfig(#1, 0011223344, &DeviceDialCfg)" },
        { "updDevDialerConfig",
          [](LibTelvo &l) {
              // A named variable is needed because the record is read again after the call.
              DeviceDialCfg config;
              l.updDevDialerConfig(Id, config);
              // If the loader handed the library a copy, the phone number would stay in the copy
              // and this check would fail.
              EXPECT_EQ(config.phone1, "5550100");
          },
          "updDevDialerConfig(#1, 0011223344, &DeviceDialCfg)" },
        { "devShutdownConfig",
          [](LibTelvo &l) { EXPECT_EQ(l.devShutdownConfig(Id).cliRun, "fake command"); },
          "devShutdownConfig(#1, 0011223344, &DeviceShutCfg)" },
        { "updDevShutdownConfig",
          [](LibTelvo &l) {
              DeviceShutCfg config;
              l.updDevShutdownConfig(Id, config);
              // When the export is made to fail, the call above throws and this check is not
              // reached; the shared test then looks at the exception alone.
              EXPECT_EQ(config.cliRun, "fake command");
          },
          "updDevShutdownConfig(#1, 0011223344, &DeviceShutCfg)" },
        { "manualDevShutdown", [](LibTelvo &l) { l.manualDevShutdown(Id); },
          "manualDevShutdown(#1, 0011223344)" },
        { "cancelDevShutdown", [](LibTelvo &l) { l.cancelDevShutdown(Id); },
          "cancelDevShutdown(#1, 0011223344)" },
        { "manualDevDischarge", [](LibTelvo &l) { l.manualDevDischarge(Id, 2); },
          "manualDevDischarge(#1, 0011223344, 2)" },
        { "deviceSetICBattery", [](LibTelvo &l) { l.deviceSetICBattery(Id, 1); },
          "deviceSetICBattery(#1, 0011223344, 1)" },
        { "deviceSetLineSense", [](LibTelvo &l) { l.deviceSetLineSense(Id, 3); },
          "deviceSetLineSense(#1, 0011223344, 3)" },
        { "deviceProgPowerLook", [](LibTelvo &l) { l.deviceProgPowerLook(Id, 1, 0, 30L); },
          "deviceProgPowerLook(#1, 0011223344, 1, 0, 30L)" },
        { "devSchedule", [](LibTelvo &l) { EXPECT_EQ(l.devSchedule(Id).allMonth, 0xFFFu); },
          "devSchedule(#1, 0011223344, &DeviceSchedule)" },
        { "updDevSchedule",
          [](LibTelvo &l) {
              // A local record again, so that no value from the devSchedule row can make this one
              // pass.
              DeviceSchedule schedule;
              l.updDevSchedule(Id, schedule);
              // 0xFFF is 4095, the twelve lowest bits set, and the same value that the getter's
              // row expects.
              EXPECT_EQ(schedule.allMonth, 0xFFFu);
          },
          "updDevSchedule(#1, 0011223344, &DeviceSchedule)" },
        { "kestravonConfig", [](LibTelvo &l) { EXPECT_EQ(l.kestravonConfig().style, 9u); },
          "kestravonConfig(#1, &KesConfig)" },
        { "updKestravonConfig",
          [](LibTelvo &l) {
              // This update takes no device id, so its journal line has the record directly after
              // the handle.
              KesConfig config;
              l.updKestravonConfig(config);
              // Style 9 is what the fake writes, as in the kestravonConfig row.
              EXPECT_EQ(config.style, 9u);
          },
          "updKestravonConfig(#1, &KesConfig)" },
        { "notifyConfig", [](LibTelvo &l) { EXPECT_EQ(l.notifyConfig().valPercent, 42u); },
          "notifyConfig(#1, &NotifyConfig)" },
        { "updNotifyConfig",
          [](LibTelvo &l) {
              // Like the previous update, this one has no id; the record is the only argument
              // after the handle.
              NotifyConfig config;
              l.updNotifyConfig(config);
              // Proves that the export received the address of this record and filled it.
              EXPECT_EQ(config.valPercent, 42u);
          },
          "updNotifyConfig(#1, &NotifyConfig)" },
    };
}
