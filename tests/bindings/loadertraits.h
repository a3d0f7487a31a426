#pragma once

// What the tests of the two loaders that open one object in their library (the monitoring
// agent's and the device library's) are told about each loader: its fake libraries, the names
// it uses and its operations. The shared tests are in loader_test.cpp; each loader's own test
// file defines its operations.

#include "fakelibrary.h"

#include "bindings/libdevice.h"
#include "bindings/libtelvo.h"

#include <functional>
#include <string>
#include <vector>

template<typename Loader> struct Operation
{
    const char *name;
    std::function<void(Loader &)> call; // checks what came back, too
    std::string line; // the export's call as the fake recorded it
};

template<typename Loader> struct LoaderTraits;

template<> struct LoaderTraits<kestravon::LibTelvo>
{
    static constexpr const char *path = KESTRAVON_FAKETELVO;
    // Leaves out stop and getDevice.
    static constexpr const char *partialPath = KESTRAVON_FAKETELVO_PARTIAL;
    static constexpr const char *library = "libtelvo";
    static constexpr const char *openExport = "openDeviceTelvo";
    static constexpr const char *closeExport = "closeDeviceTelvo";
    static constexpr const char *openFailure = "Error opening DeviceTelvo.";
    static constexpr const char *logger = "devicetelvo";
    static int open(kestravon::LibTelvo &l) { return l.openDeviceTelvo(); }
    static void close(kestravon::LibTelvo &l) { l.closeDeviceTelvo(); }
    // Makes the fake list one device, Id, named "fake device"; the fake agent always does.
    static void listOneDevice(FakeLibrary &) { }
    // Every operation that reports failures, with the export call it makes.
    static std::vector<Operation<kestravon::LibTelvo>> throwingOperations();
};

template<> struct LoaderTraits<kestravon::LibDevice>
{
    static constexpr const char *path = KESTRAVON_FAKEDEVICE;
    static constexpr const char *partialPath = KESTRAVON_FAKEDEVICE_PARTIAL;
    static constexpr const char *library = "libdevice";
    static constexpr const char *openExport = "openDeviceManager";
    static constexpr const char *closeExport = "closeDeviceManager";
    static constexpr const char *openFailure = "Error opening DeviceManager.";
    static constexpr const char *logger = "devicemanager";
    static int open(kestravon::LibDevice &l) { return l.openDeviceManager(); }
    static void close(kestravon::LibDevice &l) { l.closeDeviceManager(); }
    static void listOneDevice(FakeLibrary &fake);
    static std::vector<Operation<kestravon::LibDevice>> throwingOperations();
};
