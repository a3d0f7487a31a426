#include "qel/exception.h"
#include "qel/file.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <string>
#include <unistd.h>

using qel::File;

TEST(FileTest, SeparatorIsSlash)
{
    EXPECT_EQ(File::separator(), '/');
}

TEST(FileTest, TrailingSeparators)
{
    struct Case
    {
        const char *path;
        std::string added;
        std::string addedBackslash;
        std::string removed;
    } cases[] = {
        { "/usr/lib", "/usr/lib/", "/usr/lib\\", "/usr/lib" },
        { "/usr/lib/", "/usr/lib/", "/usr/lib/\\", "/usr/lib" },
        { "C:\\dir", "C:\\dir/", "C:\\dir\\", "C:\\dir" },
        { "C:\\dir\\\\", "C:\\dir\\\\/", "C:\\dir\\\\", "C:\\dir\\" },
        { "/", "/", "/\\", "" },
        { "", "/", "\\", "" },
        { nullptr, "/", "\\", "" },
    };
    for (const Case &c : cases) {
        const char *name = c.path ? c.path : "null";
        EXPECT_EQ(File::addTrailingSeparator(c.path), c.added) << name;
        EXPECT_EQ(File::addTrailingSeparator(c.path, '\\'), c.addedBackslash) << name;
        EXPECT_EQ(File::removeTrailingSeparator(c.path), c.removed) << name;
        if (c.path) {
            EXPECT_EQ(File::addTrailingSeparator(std::string(c.path)), c.added);
            EXPECT_EQ(File::removeTrailingSeparator(std::string(c.path)), c.removed);
        }
    }
}

TEST(FileTest, PathParts)
{
    struct Case
    {
        const char *path;
        std::string directory;
        std::string fileName;
        std::string extension;
    } cases[] = {
        { "/usr/lib/x", "/usr/lib/", "x", "" },
        { "/etc/kestravon/telvo.cfg", "/etc/kestravon/", "telvo.cfg", "cfg" },
        { "C:\\dir\\file.txt", "C:\\dir\\", "file.txt", "txt" },
        { "C:\\my.dir\\file", "C:\\my.dir\\", "file", "" },
        { "dir\\", "dir\\", "", "" },
        { "dir/", "dir/", "", "" },
        { "/file", "/", "file", "" },
        { "C:file.txt", "C/", "file.txt", "txt" },
        // A bare name is in the current folder, not the root.
        { "file.txt", "./", "file.txt", "txt" },
        { "archive.tar.gz", "./", "archive.tar.gz", "gz" },
        { ".profile", "./", ".profile", "profile" },
        { "file.", "./", "file.", "" },
        { "", "./", "", "" },
        { nullptr, "", "", "" },
    };
    for (const Case &c : cases) {
        const char *name = c.path ? c.path : "null";
        EXPECT_EQ(File::directory(c.path), c.directory) << name;
        EXPECT_EQ(File::fileName(c.path), c.fileName) << name;
        EXPECT_EQ(File::extension(c.path), c.extension) << name;
        if (c.path) {
            EXPECT_EQ(File::directory(std::string(c.path)), c.directory);
            EXPECT_EQ(File::fileName(std::string(c.path)), c.fileName);
            EXPECT_EQ(File::extension(std::string(c.path)), c.extension);
        }
    }
}

TEST(FileTest, Exists)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string base = dir.path().toStdString();
    QFile file(dir.filePath("present.txt"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    ASSERT_EQ(symlink("loop-b", (base + "/loop-a").c_str()), 0);
    ASSERT_EQ(symlink("loop-a", (base + "/loop-b").c_str()), 0);
    ASSERT_EQ(symlink("nowhere", (base + "/dangling").c_str()), 0);

    struct Case
    {
        std::string path;
        bool exists;
    } cases[] = {
        { base + "/present.txt", true },
        { base, false },
        { base + "/", false },
        { base + "/missing.txt", false },
        { base + "/missing/deeper.txt", false },
        { base + "/present.txt/below", false },
        { base + "/dangling", false },
        { base + "/" + std::string(5000, 'n'), false },
        { "", false },
    };
    for (const Case &c : cases)
        EXPECT_EQ(File::exists(c.path), c.exists) << c.path.substr(0, 80);
    EXPECT_FALSE(File::exists(static_cast<const char *>(nullptr)));

    // Any other failure is not taken for a missing file.
    const std::string loop = base + "/loop-a";
    try {
        File::exists(loop);
        ADD_FAILURE();
    } catch (const qel::SystemException &e) {
        EXPECT_EQ(e.getCode(), -305);
        EXPECT_EQ(e.getMessage(),
                  "Error checking if file \"" + loop
                      + "\" exists: Too many levels of symbolic links");
    }
}

TEST(FileTest, CurrentDirectory)
{
    const std::string before = File::currentDir();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // Deeper than any fixed buffer would hold.
    std::string deep = QDir(dir.path()).canonicalPath().toStdString();
    for (int i = 0; i < 30; ++i)
        deep += "/" + std::string(40, char('a' + i % 26));
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(deep)));

    EXPECT_TRUE(File::setCurrentDir(deep));
    EXPECT_EQ(File::currentDir(), deep + "/");
    EXPECT_TRUE(File::setCurrentDir(std::string("/")));
    EXPECT_EQ(File::currentDir(), "/");
    EXPECT_TRUE(File::setCurrentDir(before));
    EXPECT_EQ(File::currentDir(), before);

    for (const char *bad : { static_cast<const char *>(nullptr), "", "/nonexistent/folder" }) {
        try {
            File::setCurrentDir(bad);
            ADD_FAILURE() << (bad ? bad : "null");
        } catch (const qel::FileException &e) {
            EXPECT_EQ(e.getCode(), -3201);
            EXPECT_EQ(e.getMessage(), "Error setting current application path");
        }
    }
    EXPECT_EQ(File::currentDir(), before);
}
