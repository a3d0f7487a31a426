/*
 * Exercises qel::LibLoader on two shared libraries, named by the macros TESTLIB_A and TESTLIB_B,
 * and pins down its state and its exact error texts. The failing calls mostly go through
 * expectThrow, which compares code and message: -202 goes with InvalidArgumentException, -306 with
 * LibraryLoadException. Exports are called through casted pointers, so the function types declared
 * at the top must match the libraries' signatures. Each test builds its own loader and leaves
 * nothing in it for the next.
 */
#include "qel/exception.h"
#include "qel/libloader.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <string>

namespace {

using ShutdownFunction = int (*)(int, int);
using NameFunction = const char *(*)();

// E is named by the caller and F is deduced. An exception of an unrelated type is not caught here;
// it leaves the test body, which GoogleTest reports as a failure.
template<typename E, typename F> void expectThrow(F call, int code, const std::string &message)
{
    try {
        call();
        ADD_FAILURE() << "no exception, expected: " << message;
    } catch (const E &e) {
        EXPECT_EQ(e.getCode(), code);
        EXPECT_EQ(e.getMessage(), message);
    }
}

TEST(LibLoaderTest, EmptyLoader)
{
    qel::LibLoader loader;
    EXPECT_FALSE(loader.isLoaded());
    EXPECT_EQ(loader.getHandle(), nullptr);
    EXPECT_EQ(loader.getFilename(), "");
    EXPECT_EQ(loader.toString(), "Lib: <unloaded>");
    // Unloading with nothing loaded has to be harmless, as an exception here would fail the test.
    loader.unload();

    // An empty name is reported before the missing library.
    for (const char *name : { static_cast<const char *>(nullptr), "" }) {
        expectThrow<qel::InvalidArgumentException>([&] { loader.symbol(name); }, -202,
                                                   "Empty symbol name.");
    }
    expectThrow<qel::LibraryLoadException>([&] { loader.symbol("testlib_name"); }, -306,
                                           "Library not loaded. Can't find symbol name "
                                           "\"testlib_name\".");
}

TEST(LibLoaderTest, LoadsAndFindsExports)
{
    qel::LibLoader loader;
    loader.load(std::string(TESTLIB_A));
    EXPECT_TRUE(loader.isLoaded());
    EXPECT_NE(loader.getHandle(), nullptr);
    EXPECT_EQ(loader.getFilename(), TESTLIB_A);
    EXPECT_EQ(loader.toString(), std::string("Lib: <") + TESTLIB_A + ">");
    auto name = reinterpret_cast<NameFunction>(loader.symbol("testlib_name"));
    EXPECT_STREQ(name(), "a");

    // A second load replaces the first library.
    loader.load(TESTLIB_B);
    EXPECT_EQ(loader.getFilename(), TESTLIB_B);
    // The earlier pointer belongs to the first library, so the name is looked up again; "b"
    // instead of "a" shows that the lookup reaches the new one.
    name = reinterpret_cast<NameFunction>(loader.symbol("testlib_name"));
    EXPECT_STREQ(name(), "b");

    loader.unload();
    EXPECT_FALSE(loader.isLoaded());
    EXPECT_EQ(loader.toString(), "Lib: <unloaded>");
    // An address found before is not handed out once the library is gone.
    expectThrow<qel::LibraryLoadException>([&] { loader.symbol("testlib_name"); }, -306,
                                           "Library not loaded. Can't find symbol name "
                                           "\"testlib_name\".");
}

TEST(LibLoaderTest, ExportSharingANameWithTheCLibrary)
{
    qel::LibLoader loader;
    loader.load(TESTLIB_A);
    auto shutdownExport = reinterpret_cast<ShutdownFunction>(loader.symbol("shutdown"));
    // RTLD_DEFAULT searches the global scope and finds the C library's socket function, so equal
    // addresses would mean the loader returned the wrong one.
    EXPECT_NE(reinterpret_cast<void *>(shutdownExport), dlsym(RTLD_DEFAULT, "shutdown"));
    // The C library's shutdown returns 0 or -1, so 4242 can come from the test library alone.
    EXPECT_EQ(shutdownExport(-1, 0), 4242);
}

TEST(LibLoaderTest, LoadFailures)
{
    qel::LibLoader loader;
    for (const char *path : { static_cast<const char *>(nullptr), "" }) {
        // Loaded again in each round, so there is a library to lose: a rejected name must still
        // leave the loader empty.
        loader.load(TESTLIB_A);
        expectThrow<qel::InvalidArgumentException>([&] { loader.load(path); }, -202,
                                                   "Empty library filename.");
        EXPECT_FALSE(loader.isLoaded());
        EXPECT_EQ(loader.getFilename(), "");
    }

    const std::string missing = "/nonexistent/folder/libnothing.so";
    loader.load(TESTLIB_A);
    // The path appears twice, once in the loader's prefix and once in the dlerror text, whose
    // wording here is that of glibc with untranslated messages.
    expectThrow<qel::LibraryLoadException>(
        [&] { loader.load(missing); }, -306,
        "Error loading library \"" + missing + "\": " + missing
            + ": cannot open shared object file: No such file or directory");
    EXPECT_FALSE(loader.isLoaded());
    EXPECT_EQ(loader.getFilename(), "");
    EXPECT_EQ(loader.toString(), "Lib: <unloaded>");

    // Not a shared object: the loader's own text follows the prefix.
    try {
        loader.load(TEST_SOURCE_FILE);
        ADD_FAILURE();
    } catch (const qel::LibraryLoadException &e) {
        const std::string prefix = std::string("Error loading library \"") + TEST_SOURCE_FILE
            + "\": " + TEST_SOURCE_FILE + ": ";
        EXPECT_EQ(e.getMessage().substr(0, prefix.size()), prefix);
        // The reason given by the platform is not pinned down, but some text must follow the
        // prefix.
        EXPECT_GT(e.getMessage().size(), prefix.size());
    }
}

TEST(LibLoaderTest, MissingExports)
{
    qel::LibLoader loader;
    loader.load(TESTLIB_A);
    const std::string undefined = std::string(TESTLIB_A) + ": undefined symbol: ";
    // Absent; hidden by the version script; hidden class-library code; found by the platform
    // only in a dependency of the library (libc, libstdc++).
    for (const char *name : { "testlib_absent", "testlib_unlisted", "_ZN3qel6Logger3getEPKc",
                              "strlen", "malloc", "_ZSt4cout" }) {
        // A plain dlsym on the handle also searches dependencies and would find strlen, yet the
        // message must read as if it were undefined.
        expectThrow<qel::LibraryLoadException>([&] { loader.symbol(name); }, -306,
                                               std::string("Can't find symbol name \"") + name
                                                   + "\": " + undefined + name);
    }
    expectThrow<qel::InvalidArgumentException>([&] { loader.symbol(""); }, -202,
                                               "Empty symbol name.");
}

} // namespace
