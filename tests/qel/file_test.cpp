/*
 * Pins down how File splits and joins path text, how it tells a missing file from a failed check,
 * which paths it trusts and how it changes the current folder. The text rules are tables run
 * through the pointer and string overloads alike. The other tests work on real files in temporary
 * folders, and the trust tests share a fixture that builds its tree anew for each test and
 * compares the reason along with the answer. The current folder belongs to the whole process, so
 * tests that change it put it back.
 */
#include "qel/exception.h"
#include "qel/file.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <string>
#include <sys/stat.h>
#include <unistd.h>

using qel::File;

TEST(FileTest, SeparatorIsSlash)
{
    EXPECT_EQ(File::separator(), '/');
}

// Adding appends the separator asked for unless the path already ends in that very one: a path
// ending in a slash still gets a backslash when a backslash is asked for. Removing takes off a
// single character of either kind, so two trailing backslashes become one and the root becomes
// empty.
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
        // A std::string cannot be built from a null pointer, so the null row goes through the
        // pointer overloads alone.
        if (c.path) {
            EXPECT_EQ(File::addTrailingSeparator(std::string(c.path)), c.added);
            EXPECT_EQ(File::removeTrailingSeparator(std::string(c.path)), c.removed);
        }
    }
}

// The folder part keeps its separator, whichever kind it is, and the extension is what follows the
// last dot of the file name: "archive.tar.gz" gives "gz", while the dot in a folder such as
// "my.dir" does not count. An empty path counts as the current folder, but null gives three empty
// strings.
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

// Exists means a file that can be reached: a folder gives false, and so do a link to nothing, a
// path that goes on below a file and a name too long for the file system.
TEST(FileTest, Exists)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string base = dir.path().toStdString();
    QFile file(dir.filePath("present.txt"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    // The two links point at each other, so resolving either one ends in an error that is not "no
    // such file".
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
    // The cut keeps the 5000-letter name from flooding a failure message.
    for (const Case &c : cases)
        EXPECT_EQ(File::exists(c.path), c.exists) << c.path.substr(0, 80);
    EXPECT_FALSE(File::exists(static_cast<const char *>(nullptr)));

    // Any other failure is not taken for a missing file.
    const std::string loop = base + "/loop-a";
    // Returning normally reaches ADD_FAILURE, and an exception of another type escapes the handler
    // and fails the test too.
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

namespace {

// A tree of folders, files and links in a temporary folder (mode 0700, this user's), each with
// the mode its name says.
class TrustTree : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        // The expected reasons name folders below base, so links in the temporary path itself are
        // resolved first.
        base = QDir(dir.path()).canonicalPath().toStdString();
        folder("ok", 0755);
        file("ok/file", 0644);
        file("file664", 0664);
        file("file646", 0646);
        folder("grouped", 0775);
        file("grouped/file", 0644);
        folder("open", 0777);
        file("open/file", 0644);
        folder("sticky", 01777);
        file("sticky/file", 0644);
        folder("sticky/inner", 0755);
        link("open/file", "toOpen");
        link("../ok/file", "open/toOk");
        link(base + "/ok", "absoluteOk");
        link("loop-b", "loop-a");
        link("loop-a", "loop-b");
    }
    // The folder "foreign" is made by the owners test alone; elsewhere its chmod fails, which is
    // why the result is ignored.
    void TearDown() override
    {
        // QTemporaryDir removes the tree; reset what could keep it from doing so.
        for (const char *name : { "ok", "grouped", "open", "sticky", "foreign" })
            ::chmod((base + "/" + name).c_str(), 0755);
    }

    // A failed ASSERT leaves just this helper, but when SetUp() called it the fatal failure still
    // keeps the test body from running.
    void folder(const std::string &name, mode_t mode)
    {
        ASSERT_TRUE(QDir().mkpath(QString::fromStdString(base + "/" + name)));
        // Creation is subject to the umask: with 022, a folder asked for as 0775 would come out as
        // 0755 and lose the group write bit under test. The explicit chmod sets the exact mode.
        ASSERT_EQ(::chmod((base + "/" + name).c_str(), mode), 0);
    }
    void file(const std::string &name, mode_t mode)
    {
        QFile out(QString::fromStdString(base + "/" + name));
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.close();
        // Set explicitly for the same reason: a umask of 022 would leave 0644 where 0664 is
        // wanted.
        ASSERT_EQ(::chmod((base + "/" + name).c_str(), mode), 0);
    }
    // The target is stored as given, so a relative one is resolved from the folder the link lies
    // in: "../ok/file" in "open" leads to "ok/file" below base.
    void link(const std::string &target, const std::string &name)
    {
        ASSERT_EQ(::symlink(target.c_str(), (base + "/" + name).c_str()), 0);
    }

    struct Case
    {
        std::string path; // below base
        bool trusted;
        std::string reason; // "@" stands for base
    };
    // Runs both overloads on each path and compares the reason in full, with the first "@"
    // replaced by base.
    void check(const std::vector<Case> &cases)
    {
        for (const Case &c : cases) {
            std::string expected = c.reason;
            const size_t at = expected.find('@');
            if (at != std::string::npos)
                expected.replace(at, 1, base);
            const std::string path = base + "/" + c.path;
            // Starts with a text no case expects, so a trusted path passes only if isTrusted()
            // empties the reason.
            std::string reason = "unchanged";
            EXPECT_EQ(File::isTrusted(path, &reason), c.trusted) << c.path;
            EXPECT_EQ(reason, expected) << c.path;
            EXPECT_EQ(File::isTrusted(path.c_str()), c.trusted) << c.path;
        }
    }

    QTemporaryDir dir;
    std::string base;
};

} // namespace

// "it" in a reason is the path itself, "its folder" one above it. Write permission for either the
// group or the others is enough to refuse, as 0664 and 0646 show. Paths are judged by where they
// lead: "sticky/inner/.." is the sticky folder itself and refused, while "ok/../sticky/file"
// passes.
TEST_F(TrustTree, ModesOfThePathAndOfEveryFolderAboveIt)
{
    const std::string othersWrite = " is writable by others than its owner";
    check({
        { "ok/file", true, "" },
        { "ok", true, "" },
        { "ok/", true, "" },
        { "file664", false, "it" + othersWrite },
        { "file646", false, "it" + othersWrite },
        { "grouped/file", false, "its folder \"@/grouped\"" + othersWrite },
        { "open/file", false, "its folder \"@/open\"" + othersWrite },
        // A sticky folder keeps others from replacing what is in it, but not from adding to it.
        { "sticky/file", true, "" },
        { "sticky/inner", true, "" },
        { "sticky", false, "it" + othersWrite },
        { "sticky/inner/..", false, "it" + othersWrite },
        { "ok/../sticky/file", true, "" },
        // Missing: only who can write to the last folder that exists can create the rest.
        { "ok/missing", true, "" },
        { "ok/missing/deeper", true, "" },
        { "sticky/missing", false, "its folder \"@/sticky\"" + othersWrite },
        { "open/missing", false, "its folder \"@/open\"" + othersWrite },
    });
}

// Both ends of a link count. "toOpen" lies in a private folder but leads into an open one;
// "open/toOk" is the reverse, and both are refused because of the same folder.
TEST_F(TrustTree, LinksAreFollowedAndTheirFoldersChecked)
{
    check({
        { "absoluteOk/file", true, "" },
        { "toOpen", false, "its folder \"@/open\" is writable by others than its owner" },
        // The link to a trusted file lies in a folder others can write to.
        { "open/toOk", false, "its folder \"@/open\" is writable by others than its owner" },
        { "loop-a", false, "it has too many levels of symbolic links" },
    });
}

TEST_F(TrustTree, RelativePathsStartAtTheCurrentFolder)
{
    const std::string before = File::currentDir();
    ASSERT_TRUE(File::setCurrentDir(base + "/ok"));
    EXPECT_TRUE(File::isTrusted("file"));
    EXPECT_TRUE(File::isTrusted("../ok/./file"));
    EXPECT_FALSE(File::isTrusted("../open/file"));
    ASSERT_TRUE(File::setCurrentDir(base + "/open"));
    // From inside "open", the dot is the open folder itself and "file" lies in it, so neither name
    // shows the folder that makes it untrusted.
    EXPECT_FALSE(File::isTrusted("."));
    EXPECT_FALSE(File::isTrusted("file"));
    // Restored before the fixture removes the tree, or the process would be left in a deleted
    // folder.
    File::setCurrentDir(before);

    std::string reason;
    // An empty path is refused with its own reason instead of being taken for the current folder.
    EXPECT_FALSE(File::isTrusted("", &reason));
    EXPECT_EQ(reason, "it is an empty path");
    EXPECT_FALSE(File::isTrusted(static_cast<const char *>(nullptr)));
}

TEST_F(TrustTree, OwnersOtherThanRootAndThisUser)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "giving files to another user needs root";
    const uid_t other = 65534; // nobody
    // These modes would pass the write checks, which leaves the owner as the cause of each
    // refusal.
    folder("foreign", 0755);
    file("foreign/file", 0644);
    file("ok/given", 0644);
    link("given", "ok/givenLink");
    ASSERT_EQ(::chown((base + "/foreign").c_str(), other, other), 0);
    ASSERT_EQ(::chown((base + "/ok/given").c_str(), other, other), 0);
    // lchown changes the link itself, where chown would follow it. Its target is foreign as well,
    // so the expected reason also shows that the link's owner is reported first.
    ASSERT_EQ(::lchown((base + "/ok/givenLink").c_str(), other, other), 0);
    ASSERT_EQ(::lchown((base + "/toOpen").c_str(), 0, 0), 0);
    check({
        { "foreign/file", false, "its folder \"@/foreign\" belongs to another user" },
        { "foreign", false, "it belongs to another user" },
        { "ok/given", false, "it belongs to another user" },
        { "ok/givenLink", false, "the link \"@/ok/givenLink\" belongs to another user" },
    });
}

TEST(FileTest, CurrentDirectory)
{
    const std::string before = File::currentDir();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // Deeper than any fixed buffer would hold.
    std::string deep = QDir(dir.path()).canonicalPath().toStdString();
    // Adds 30 folders of 40 letters, 1230 characters with their slashes, while each name stays
    // within the usual limit for a single one. The letters run from a to z and then start again at
    // a.
    for (int i = 0; i < 30; ++i)
        deep += "/" + std::string(40, char('a' + i % 26));
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(deep)));

    EXPECT_TRUE(File::setCurrentDir(deep));
    // The current folder comes back with a trailing slash, and the root stays a single one.
    EXPECT_EQ(File::currentDir(), deep + "/");
    EXPECT_TRUE(File::setCurrentDir(std::string("/")));
    EXPECT_EQ(File::currentDir(), "/");
    // Also leaves the deep folder before the temporary tree is removed at the end of the test.
    EXPECT_TRUE(File::setCurrentDir(before));
    EXPECT_EQ(File::currentDir(), before);

    // The cast gives the braced list a single element type; a bare nullptr next to string literals
    // would not compile.
    for (const char *bad : { static_cast<const char *>(nullptr), "", "/nonexistent/folder" }) {
        try {
            File::setCurrentDir(bad);
            ADD_FAILURE() << (bad ? bad : "null");
        } catch (const qel::FileException &e) {
            EXPECT_EQ(e.getCode(), -3201);
            EXPECT_EQ(e.getMessage(), "Error setting current application path");
        }
    }
    // The three failed changes left the current folder as it was.
    EXPECT_EQ(File::currentDir(), before);
}
