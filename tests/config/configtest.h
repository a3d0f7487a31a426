#pragma once

// Test support: a temporary installation directory found through the registry stand-in, and
// the built configuration library opened the way the loaders open it.

#include "sampleunit.h"

#include "bindings/configexports.h"
#include "tests/support/envguard.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <unistd.h>

namespace configtest {

// What the library writes to the standard error while read runs.
inline std::string standardErrorOf(const std::function<void()> &read)
{
    char name[] = "/tmp/kestravon-stderr-XXXXXX";
    const int capture = mkstemp(name);
    std::fflush(stderr);
    const int saved = dup(2);
    dup2(capture, 2);
    read();
    std::fflush(stderr);
    dup2(saved, 2);
    ::close(saved);
    std::ifstream in(name);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ::close(capture);
    ::unlink(name);
    return text;
}

// Each test gets an installation directory of its own, empty until it writes files there.
class InstallDirTest : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_root.isValid());
        const QString registry = m_root.path() + "/registry";
        ASSERT_TRUE(QDir().mkpath(registry + "/HKEY_LOCAL_MACHINE/Software"));
        ASSERT_TRUE(QDir().mkpath(m_root.path() + "/install"));
        m_installDir = (m_root.path() + "/install/").toStdString();
        QFile key(registry + "/HKEY_LOCAL_MACHINE/Software/Tavrell.ini");
        ASSERT_TRUE(key.open(QIODevice::WriteOnly));
        key.write(("[KESTRAVON]\nPATH=" + m_installDir + "\n").c_str());
        key.close();
    }

    void writeFile(const std::string &name, const std::string &text)
    {
        QFile file(QString::fromStdString(m_installDir + name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ASSERT_EQ(file.write(text.data(), qint64(text.size())), qint64(text.size()));
        // Qt keeps settings files it has read and reads one again only when its size or time
        // changed; rewrites in quick succession would share one time stamp.
        static qint64 rewrites = 0;
        ASSERT_TRUE(file.flush());
        ASSERT_TRUE(file.setFileTime(QDateTime::currentDateTime().addSecs(-(++rewrites)),
                                     QFileDevice::FileModificationTime));
    }

    void copyFile(const std::string &from, const std::string &name)
    {
        QFile::remove(QString::fromStdString(m_installDir + name));
        ASSERT_TRUE(
            QFile::copy(QString::fromStdString(from), QString::fromStdString(m_installDir + name)));
    }

    const std::string &installDir() const { return m_installDir; }

private:
    QTemporaryDir m_root;
    testsupport::EnvGuard m_registryDir { "KESTRAVON_REGISTRY_DIR",
                                          (m_root.path() + "/registry").toStdString() };
    std::string m_installDir;
};

// The ten exports of the built libconfig.so, each found by name in that library and nowhere
// else, with the types its loader uses.
struct ConfigLibrary
{
    kestravon::configexport::OpenTelvoConfigFn openTelvoConfig = nullptr;
    kestravon::configexport::GetTelvoConfigFn getTelvoConfig = nullptr;
    kestravon::configexport::CloseTelvoConfigFn closeTelvoConfig = nullptr;
    kestravon::configexport::OpenClientConfigFn openClientConfig = nullptr;
    kestravon::configexport::GetClientConfigFn getClientConfig = nullptr;
    kestravon::configexport::CloseClientConfigFn closeClientConfig = nullptr;
    kestravon::configexport::OpenDevicesConfigFn openDevicesConfig = nullptr;
    kestravon::configexport::GetDetectionConfigFn getDetectionConfig = nullptr;
    kestravon::configexport::GetDeviceConfigFn getDeviceConfig = nullptr;
    kestravon::configexport::CloseDevicesConfigFn closeDevicesConfig = nullptr;
    kestravon::configexport::LastErrorFn lastError = nullptr;

    // Opened once for the whole test program; null when the library or an export is missing.
    static const ConfigLibrary *get()
    {
        static const ConfigLibrary *library = load();
        return library;
    }

private:
    static const ConfigLibrary *load()
    {
        void *module = ::dlopen(CONFIG_LIBRARY, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
        if (!module) {
            ADD_FAILURE() << ::dlerror();
            return nullptr;
        }
        auto *library = new ConfigLibrary;
        bool complete = true;
        auto find = [&](auto &slot, const char *name) {
            void *address = ::dlsym(module, name);
            Dl_info info;
            if (!address || !::dladdr(address, &info)
                || std::string(info.dli_fname).find("libconfig.so") == std::string::npos) {
                ADD_FAILURE() << "export " << name << " not found in " << CONFIG_LIBRARY;
                complete = false;
                return;
            }
            slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(address);
        };
        namespace names = kestravon::configexport;
        find(library->openTelvoConfig, names::openTelvoConfig);
        find(library->getTelvoConfig, names::getTelvoConfig);
        find(library->closeTelvoConfig, names::closeTelvoConfig);
        find(library->openClientConfig, names::openClientConfig);
        find(library->getClientConfig, names::getClientConfig);
        find(library->closeClientConfig, names::closeClientConfig);
        find(library->openDevicesConfig, names::openDevicesConfig);
        find(library->getDetectionConfig, names::getDetectionConfig);
        find(library->getDeviceConfig, names::getDeviceConfig);
        find(library->closeDevicesConfig, names::closeDevicesConfig);
        find(library->lastError, names::lastError);
        return complete ? library : nullptr;
    }
};

// Skips the rest of a test (with a failure already recorded) when the library did not load.
#define REQUIRE_CONFIG_LIBRARY(name)                                                               \
    const configtest::ConfigLibrary *name = configtest::ConfigLibrary::get();                      \
    ASSERT_NE(name, nullptr)

} // namespace configtest
