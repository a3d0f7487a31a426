// The rules every deliverable is built with: each library keeps its own class library and
// logger registry, exports only its C entry points, and a host can adopt its loggers.

#include "qel/libloader.h"
#include "qel/logger.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

using GetLoggerFunction = void *(*)(const char *);
using LogFunction = int (*)(const char *, const char *);

std::vector<std::string> readLines(const fs::path &path)
{
    std::vector<std::string> lines;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

struct TestLibrary
{
    explicit TestLibrary(const char *path)
    {
        loader.load(path);
        getLogger = reinterpret_cast<GetLoggerFunction>(loader.symbol("testlib_getLogger"));
        log = reinterpret_cast<LogFunction>(loader.symbol("testlib_log"));
    }
    qel::Logger *logger(const char *name) { return static_cast<qel::Logger *>(getLogger(name)); }

    qel::LibLoader loader;
    GetLoggerFunction getLogger;
    LogFunction log;
};

class CrossLibraryTest : public testing::Test
{
protected:
    void SetUp() override
    {
        char name[] = "/tmp/qel-cross-XXXXXX";
        m_dir = mkdtemp(name);
    }
    void TearDown() override { fs::remove_all(m_dir); }

    qel::LoggerConfig fileConfig(const fs::path &file)
    {
        qel::LoggerConfig config("", qel::Logger::Trace, qel::Logger::OutputFile);
        config.filename = file.string();
        return config;
    }

    fs::path m_dir;
};

TEST_F(CrossLibraryTest, EachLibraryHasItsOwnRegistry)
{
    TestLibrary a(TESTLIB_A);
    TestLibrary b(TESTLIB_B);
    qel::Logger *host = qel::Logger::get("cross.separate");
    qel::Logger *inA = a.logger("cross.separate");
    qel::Logger *inB = b.logger("cross.separate");
    EXPECT_NE(host, inA);
    EXPECT_NE(host, inB);
    EXPECT_NE(inA, inB);
    EXPECT_EQ(a.logger("cross.separate"), inA);

    // Configuring the host's logger leaves the libraries' loggers silent.
    const fs::path file = m_dir / "separate.log";
    host->setConfig(fileConfig(file));
    EXPECT_EQ(a.log("cross.separate", "from a"), 1);
    EXPECT_EQ(b.log("cross.separate", "from b"), 1);
    EXPECT_FALSE(fs::exists(file));
}

TEST_F(CrossLibraryTest, HostAdoptsAndConfiguresALibraryLogger)
{
    TestLibrary a(TESTLIB_A);
    TestLibrary b(TESTLIB_B);
    qel::Logger *inA = a.logger("cross.adopted");
    EXPECT_EQ(qel::Logger::set("cross.adopted", inA), inA);
    EXPECT_EQ(qel::Logger::get("cross.adopted"), inA);

    // Reconfigured from the host: the library's own code now writes to the host's file.
    const fs::path file = m_dir / "adopted.log";
    qel::Logger::get("cross.adopted")->setConfig(fileConfig(file));
    EXPECT_EQ(inA->getConfig().filename, file.string());
    EXPECT_EQ(a.log("cross.adopted", "from the library"), 1);
    qel::Logger::get("cross.adopted")->info("from the host");
    // The other library's logger of that name is a different object and stays silent.
    EXPECT_EQ(b.log("cross.adopted", "from b"), 1);

    const std::vector<std::string> lines = readLines(file);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_TRUE(std::regex_search(lines[0], std::regex(R"(\{cross\.adopted\} from the library$)")));
    EXPECT_TRUE(std::regex_search(lines[1], std::regex(R"(\{cross\.adopted\} from the host$)")));
}

TEST_F(CrossLibraryTest, AdoptedLoggerOutlivesTheUnload)
{
    const fs::path file = m_dir / "unloaded.log";
    qel::Logger *adopted = nullptr;
    {
        TestLibrary a(TESTLIB_A);
        adopted = qel::Logger::set("cross.unloaded", a.logger("cross.unloaded"));
        adopted->setConfig(fileConfig(file));
    } // the loader unloads the library here
    qel::Logger::get("cross.unloaded")->info("after the unload");
    EXPECT_NE(adopted->toString(), ""); // its virtual table is the library's
    ASSERT_EQ(readLines(file).size(), 1u);

    // Loaded again, the library still holds the same object: its state was kept.
    TestLibrary again(TESTLIB_A);
    EXPECT_EQ(again.logger("cross.unloaded"), adopted);
    EXPECT_EQ(again.log("cross.unloaded", "loaded again"), 1);
    EXPECT_EQ(readLines(file).size(), 2u);
}

TEST_F(CrossLibraryTest, ClassLibraryIsNotExported)
{
    TestLibrary a(TESTLIB_A);
    // Neither the program (no -rdynamic, hidden symbols) nor the library shows the class
    // library's symbols to the dynamic linker.
    for (const char *name : { "_ZN3qel6Logger3getEPKc", "_ZN3qel9LibLoader4loadEPKc" }) {
        EXPECT_EQ(dlsym(RTLD_DEFAULT, name), nullptr) << name;
        EXPECT_EQ(dlsym(a.loader.getHandle(), name), nullptr) << name;
    }
}

TEST_F(CrossLibraryTest, LibrariesWritingOneFileRotateItOnce)
{
    // The host's copy and both libraries' copies of the writer share one file through three
    // loggers: the file lock keeps lines whole and the rotation single across them.
    TestLibrary a(TESTLIB_A);
    TestLibrary b(TESTLIB_B);
    const fs::path file = m_dir / "shared.log";
    {
        std::ofstream out(file, std::ios::binary);
        out << std::string(1048576, 'A');
    }
    qel::Logger *host = qel::Logger::get("cross.shared");
    host->setConfig(fileConfig(file));
    a.logger("cross.shared")->setConfig(fileConfig(file));
    b.logger("cross.shared")->setConfig(fileConfig(file));

    constexpr int Lines = 300;
    std::vector<std::thread> writers;
    writers.emplace_back([&] {
        for (int i = 0; i < Lines; ++i)
            host->info("host " + std::to_string(i));
    });
    writers.emplace_back([&] {
        for (int i = 0; i < Lines; ++i)
            a.log("cross.shared", ("a " + std::to_string(i)).c_str());
    });
    writers.emplace_back([&] {
        for (int i = 0; i < Lines; ++i)
            b.log("cross.shared", ("b " + std::to_string(i)).c_str());
    });
    for (std::thread &writer : writers)
        writer.join();

    int rotated = 0;
    for (const auto &entry : fs::directory_iterator(m_dir))
        rotated += entry.path() != file;
    EXPECT_EQ(rotated, 1);
    const std::vector<std::string> lines = readLines(file);
    ASSERT_EQ(lines.size(), 1u + 3 * Lines);
    EXPECT_NE(lines[0].find(" - Previous log "), std::string::npos);
    const std::regex whole(R"(\[[^\]]+\] \[INFO\] \{cross\.shared\} (host|a|b) \d+)");
    for (std::size_t i = 1; i < lines.size(); ++i)
        ASSERT_TRUE(std::regex_match(lines[i], whole)) << lines[i];
}

} // namespace
