/*
 * Drives a settings store through its life: opened on a file or a registry key, read and changed
 * by group and key, then closed, which is when changes reach the disk and write errors surface.
 * The fixture supplies a temporary folder, and its helpers plant files behind the store's back and
 * read them again, so the tests check the text on disk as well as the store's own answers.
 * Registry keys become .ini files below a base folder named by an environment variable. Errors are
 * compared by code and by full message.
 */
#include "qel/exception.h"
#include "qel/settings.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

using qel::Settings;
using qel::Variant;

namespace {

// Google Test builds a new fixture object for each test, so no files are carried over from one
// test to the next.
class SettingsTest : public ::testing::Test
{
protected:
    // A fatal failure here makes Google Test skip the test body, so no test runs without its
    // folder.
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }
    // The environment belongs to the whole process. Clearing it here also covers tests that stop
    // early at a fatal assertion.
    void TearDown() override { unsetenv("KESTRAVON_REGISTRY_DIR"); }

    std::string path(const char *name) const { return dir.filePath(name).toStdString(); }
    // Replaces any former content. The assertion leaves only this helper when it fails, not the
    // calling test, and the text is flushed when the file object goes out of scope.
    void write(const std::string &file, const std::string &text)
    {
        QFile out(QString::fromStdString(file));
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(text.data(), qint64(text.size()));
    }
    // A file that cannot be opened gives a marker text instead of an error, so a search for
    // expected content then simply finds nothing.
    std::string read(const std::string &file)
    {
        QFile in(QString::fromStdString(file));
        return in.open(QIODevice::ReadOnly) ? in.readAll().toStdString() : "<missing>";
    }

    QTemporaryDir dir;
};

// Passes only if the call throws a qel::Exception with exactly this code and text. Another
// exception type is not caught here and fails the test in Google Test itself.
template<typename Call> void expectError(Call call, int code, const std::string &message)
{
    try {
        call();
        // Without this line a call that returns normally would pass unnoticed.
        ADD_FAILURE() << "no exception for " << message;
    } catch (const qel::Exception &e) {
        EXPECT_EQ(e.getCode(), code);
        EXPECT_EQ(e.getMessage(), message);
    }
}

} // namespace

TEST_F(SettingsTest, MissingFileReadsEmptyAndIsCreatedByAWrite)
{
    const std::string file = path("new.cfg");
    Settings settings;
    EXPECT_FALSE(settings.isOpen());
    settings.openFile(file, "UTF-8");
    EXPECT_TRUE(settings.isOpen());
    // Without a default an absent key throws; the next two calls show that a default is returned
    // instead, with its own type.
    expectError([&] { settings.value("MAIN/port"); }, -302, "Error: key not found.");
    EXPECT_EQ(settings.value("MAIN/port", 8080).toInt(), 8080);
    EXPECT_EQ(settings.value(std::string("MAIN/port"), Variant("x")).toStdString(), "x");
    // Neither opening nor reading creates the file; that takes a changed value.
    EXPECT_FALSE(QFile::exists(QString::fromStdString(file)));

    settings.setValue("MAIN/port", 9090);
    settings.setValue(std::string("MAIN/name"), "ação");
    settings.close();
    EXPECT_FALSE(settings.isOpen());
    // The named codec writes the text as it is.
    const std::string text = read(file);
    EXPECT_NE(text.find("[MAIN]"), std::string::npos);
    EXPECT_NE(text.find("port=9090"), std::string::npos);
    EXPECT_NE(text.find("name=ação"), std::string::npos);

    // A second object has to load the values from disk, so it cannot answer from the first one's
    // memory.
    Settings again;
    again.openFile(file.c_str(), "UTF-8");
    EXPECT_EQ(again.value("MAIN/port").toInt(), 9090);
    EXPECT_EQ(again.value("MAIN/name").toStdString(), "ação");
}

TEST_F(SettingsTest, OpenArguments)
{
    Settings settings;
    expectError([&] { settings.openFile(std::string(), std::string("UTF-8")); }, -202,
                "Empty \"filename\" argument.");
    expectError([&] { settings.openFile(static_cast<const char *>(nullptr)); }, -202,
                "Empty \"filename\" argument.");
    expectError([&] { settings.openRegistry(""); }, -202, "Empty \"key\" argument.");
    expectError([&] { settings.openRegistry(static_cast<const char *>(nullptr)); }, -202,
                "Empty \"key\" argument.");

    // An empty codec name is a name without a codec; a null one is no codec at all.
    expectError([&] { settings.openFile(path("a.cfg"), std::string()); }, -202,
                "Invalid codec: \"\".");
    // A refused codec leaves the store closed, unlike the empty file name at the end of this test,
    // which leaves an open store open.
    EXPECT_FALSE(settings.isOpen());
    expectError([&] { settings.openFile(path("a.cfg").c_str(), "NO-SUCH-CODEC"); }, -202,
                "Invalid codec: \"NO-SUCH-CODEC\".");
    EXPECT_FALSE(settings.isOpen());
    settings.openFile(path("a.cfg").c_str(), nullptr);
    EXPECT_TRUE(settings.isOpen());

    // An empty name throws before the open store is touched.
    EXPECT_THROW(settings.openFile(""), qel::InvalidArgumentException);
    EXPECT_TRUE(settings.isOpen());
}

TEST_F(SettingsTest, GroupsAndKeys)
{
    const std::string file = path("groups.cfg");
    // The keys are deliberately not in alphabetical order, and LIST has a blank after its first
    // comma only.
    write(file,
          "[KESTRAVON]\nPATH=/opt/kestravon/\nEMPTY=\nLIST=1, 2,3\n"
          "[OTHER]\nA=1\n");
    Settings settings;
    settings.openFile(file, "UTF-8");
    EXPECT_EQ(settings.childGroups(), (std::vector<std::string> { "KESTRAVON", "OTHER" }));

    settings.beginGroup("KESTRAVON");
    EXPECT_EQ(settings.group(), "KESTRAVON");
    // Keys come back sorted, not in file order: PATH is first in the file and last here.
    EXPECT_EQ(settings.childKeys(), (std::vector<std::string> { "EMPTY", "LIST", "PATH" }));
    EXPECT_EQ(settings.value("PATH").toStdString(), "/opt/kestravon/");
    // Present but empty is found; a value with commas is a list.
    EXPECT_EQ(settings.value("EMPTY").toStdString(), "");
    // The list is split at its commas, losing the blank, and joined again with bare commas: "1,
    // 2,3" becomes "1,2,3".
    EXPECT_EQ(settings.value("LIST").toStdString(), "1,2,3");
    EXPECT_EQ(settings.value("LIST").toStringList(), (std::vector<std::string> { "1", "2", "3" }));

    // A second level never matches its own name, and stays entered.
    expectError([&] { settings.beginGroup("INNER"); }, -302, "Error: group not found.");
    EXPECT_EQ(settings.group(), "KESTRAVON/INNER");
    // A beginGroup that threw still needs its endGroup. Here one call leaves INNER and the next
    // leaves KESTRAVON; skipping the first would leave later keys resolved in the wrong group.
    settings.endGroup();
    EXPECT_EQ(settings.group(), "KESTRAVON");
    settings.endGroup();
    EXPECT_EQ(settings.group(), "");

    // At the top level a missing section is entered all the same; its keys are absent.
    settings.beginGroup(std::string("MISSING"));
    EXPECT_TRUE(settings.childKeys().empty());
    EXPECT_EQ(settings.value("PATH", "none").toStdString(), "none");
    settings.endGroup();
    // The surrounding slashes are enough to make an existing section count as not found.
    expectError([&] { settings.beginGroup("/KESTRAVON/"); }, -302, "Error: group not found.");
}

TEST_F(SettingsTest, ClosedStore)
{
    Settings settings;
    settings.openFile(path("closed.cfg"), "UTF-8");
    // The group is still entered when the store closes; closing drops it, so group() is empty
    // further down.
    settings.beginGroup("A");
    settings.close();
    // Closing twice is allowed and does nothing the second time.
    settings.close();

    const std::string notOpen = "Error: file not opened.";
    // On a closed store, writing, reading without a default and moving between groups all throw.
    // Reading with a default and the listing calls below give the default or an empty result
    // instead.
    expectError([&] { settings.setValue("k", 1); }, -32012, notOpen);
    expectError([&] { settings.value("k"); }, -32012, notOpen);
    expectError([&] { settings.beginGroup("A"); }, -32012, notOpen);
    expectError([&] { settings.endGroup(); }, -32012, notOpen);
    EXPECT_EQ(settings.group(), "");
    EXPECT_EQ(settings.value("k", 7).toInt(), 7);
    EXPECT_TRUE(settings.childGroups().empty());
    EXPECT_TRUE(settings.childKeys().empty());
}

TEST_F(SettingsTest, OpeningAnotherFileWritesTheFirst)
{
    const std::string first = path("first.cfg");
    Settings settings;
    settings.openFile(first, "UTF-8");
    settings.setValue("S/k", "v");
    // There is no explicit close: opening the second file is what writes the pending value to the
    // first.
    settings.openFile(path("second.cfg"), "UTF-8");
    EXPECT_NE(read(first).find("k=v"), std::string::npos);
}

TEST_F(SettingsTest, AFailedWriteIsReported)
{
    // A file where a folder should be: the settings cannot be written.
    write(path("plain"), "x");
    // "plain" is a regular file, so the folder "plain/sub" cannot be created below it, not even by
    // root.
    const std::string file = path("plain") + "/sub/x.cfg";
    Settings settings;
    settings.openFile(file, "UTF-8");
    settings.value("k", 0); // reading alone writes nothing and reports nothing
    settings.close();

    settings.openFile(file, "UTF-8");
    settings.setValue("k", 1);
    // setValue accepted the value without complaint; the failure only shows when the store tries
    // to write.
    expectError([&] { settings.close(); }, -320,
                "Error writing settings file \"" + file + "\": it cannot be written.");
    // The store is closed even though close threw, so the object can be opened again.
    EXPECT_FALSE(settings.isOpen());

    // Destruction does not throw.
    {
        // The unsaved value makes the destructor meet the same write failure. An exception leaving
        // a destructor would end the process, so the error is lost unless close is called first.
        Settings dropped;
        dropped.openFile(file, "UTF-8");
        dropped.setValue("k", 1);
    }
}

TEST_F(SettingsTest, RegistryFileNames)
{
    // A variable inherited from the shell would hide the built-in base folder expected next.
    unsetenv("KESTRAVON_REGISTRY_DIR");
    EXPECT_EQ(Settings::registryFileName("HKEY_LOCAL_MACHINE\\Software\\Tavrell"),
              "/etc/kestravon/registry/HKEY_LOCAL_MACHINE/Software/Tavrell.ini");
    setenv("KESTRAVON_REGISTRY_DIR", "/tmp/reg", 1);
    // Both kinds of slash separate parts, a doubled one counts once and a trailing one is dropped.
    EXPECT_EQ(Settings::registryFileName("HKEY_LOCAL_MACHINE/Software\\\\Tavrell\\"),
              "/tmp/reg/HKEY_LOCAL_MACHINE/Software/Tavrell.ini");
    // Dot parts would lead out of the base folder; dots inside a name are names.
    EXPECT_EQ(Settings::registryFileName("HKEY_LOCAL_MACHINE\\Software\\..Tavrell.x"),
              "/tmp/reg/HKEY_LOCAL_MACHINE/Software/..Tavrell.x.ini");
    // The keys put dot parts at the start, in the middle and alone. Both the name mapping and
    // openRegistry must refuse them, the latter without opening anything.
    for (const char *key : { "..\\..\\etc\\passwd", "HKEY_LOCAL_MACHINE\\.\\Tavrell",
                             "HKEY_LOCAL_MACHINE/../Tavrell", ".." }) {
        expectError([&] { Settings::registryFileName(key); }, -202,
                    std::string("Invalid \"key\" argument: \"") + key + "\".");
        Settings settings;
        expectError([&] { settings.openRegistry(key); }, -202,
                    std::string("Invalid \"key\" argument: \"") + key + "\".");
        EXPECT_FALSE(settings.isOpen());
    }
}

TEST_F(SettingsTest, RegistryStandIn)
{
    const std::string base = dir.path().toStdString();
    setenv("KESTRAVON_REGISTRY_DIR", base.c_str(), 1);
    const std::string file = base + "/HKEY_LOCAL_MACHINE/Software/Tavrell.ini";
    // With a mask of 0 new files get every permission bit their creator asks for, so a file open
    // to group or others would show up below. The mask is process-wide and is put back after the
    // write.
    const mode_t oldMask = umask(0);
    {
        Settings settings;
        settings.openRegistry("HKEY_LOCAL_MACHINE\\Software\\Tavrell");
        settings.beginGroup("KESTRAVON");
        settings.setValue("PATH", "/opt/kestravon/");
        settings.endGroup();
        // Closing here forces the write while the mask is still 0.
        settings.close();
    }
    umask(oldMask);
    EXPECT_NE(read(file).find("[KESTRAVON]\nPATH=/opt/kestravon/"), std::string::npos);
    // Written so that it stays trusted whatever the umask.
    struct stat st;
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & (S_IWGRP | S_IWOTH), 0u);

    Settings settings;
    settings.openRegistry(std::string("HKEY_LOCAL_MACHINE\\Software\\Tavrell"));
    EXPECT_EQ(settings.value("KESTRAVON/PATH").toStdString(), "/opt/kestravon/");
    settings.close();

    // Writable by others: ignored for reading and refused for writing.
    for (mode_t mode : { 0664, 0646 }) {
        chmod(file.c_str(), mode);
        // Opening such a file does not throw. The store looks empty and accepts values, and only
        // close reports the refusal.
        settings.openRegistry("HKEY_LOCAL_MACHINE\\Software\\Tavrell");
        EXPECT_TRUE(settings.childGroups().empty());
        EXPECT_EQ(settings.value("KESTRAVON/PATH", "none").toStdString(), "none");
        EXPECT_THROW(settings.value("KESTRAVON/PATH"), qel::NotFoundException);
        settings.setValue("KESTRAVON/PATH", "/tmp/evil/");
        expectError([&] { settings.close(); }, -320,
                    "Error writing settings file \"" + file
                        + "\": it is writable by others than its owner and is ignored.");
        // The content must survive, since the next round starts from the same file.
        EXPECT_EQ(read(file).find("evil"), std::string::npos);
    }
}

TEST_F(SettingsTest, RegistryStandInInAnUntrustedPlaceIsIgnored)
{
    // Resolves links first, because the expected messages contain the folder and file paths
    // literally.
    const std::string base = QDir(dir.path()).canonicalPath().toStdString();
    setenv("KESTRAVON_REGISTRY_DIR", base.c_str(), 1);
    const std::string folder = base + "/HKEY_LOCAL_MACHINE/Software";
    const std::string file = folder + "/Tavrell.ini";
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(folder)));
    write(file, "[KESTRAVON]\nPATH=/opt/kestravon/\n");
    ASSERT_EQ(chmod(file.c_str(), 0644), 0);

    // An empty reason means the file must be used; otherwise the reason is the middle part of the
    // message expected from close.
    const auto readsAndWrites = [&](const std::string &reason) {
        Settings settings;
        settings.openRegistry("HKEY_LOCAL_MACHINE\\Software\\Tavrell");
        EXPECT_EQ(settings.value("KESTRAVON/PATH", "none").toStdString(),
                  reason.empty() ? "/opt/kestravon/" : "none")
            << reason;
        // Stops before writing, so the original value is still there for later calls.
        if (reason.empty())
            return;
        settings.setValue("KESTRAVON/PATH", "/tmp/evil/");
        expectError([&] { settings.close(); }, -320,
                    "Error writing settings file \"" + file + "\": " + reason + " and is ignored.");
        EXPECT_EQ(read(file).find("evil"), std::string::npos);
    };
    readsAndWrites("");
    // A folder above the file that others can write to: they could swap the file.
    ASSERT_EQ(chmod(folder.c_str(), 0777), 0);
    readsAndWrites("its folder \"" + folder + "\" is writable by others than its owner");
    ASSERT_EQ(chmod(folder.c_str(), 0755), 0);
    // Reading works again once the mode is restored, which shows that the folder's mode alone
    // caused the refusal.
    readsAndWrites("");

    if (geteuid() != 0)
        return; // giving the file to another user needs root
    // The mode stays 0644 and the folder is unchanged, so ownership is the only thing left to
    // object to.
    ASSERT_EQ(chown(file.c_str(), 65534, 65534), 0);
    readsAndWrites("it belongs to another user");
}
