#include "qel/application.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdlib>

using Probe = void (*)(const void **, const void **, const void **);

extern char **environ;

TEST(Startup, ProgramFindsApplicationBeforeMain)
{
    // Nothing in this program creates one: the start-up step of its units did.
    QCoreApplication *app = QCoreApplication::instance();
    ASSERT_NE(app, nullptr);
    EXPECT_EQ(qelApplication, app);
    // Running the step again finds the object and creates nothing.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(qel::ensureApplication(), app);
    EXPECT_EQ(QCoreApplication::instance(), app);
}

TEST(Startup, LibraryLeavesHostsApplicationAlone)
{
    QCoreApplication *app = QCoreApplication::instance();
    void *library = dlopen(STARTUP_PROBE_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    auto probe = reinterpret_cast<Probe>(dlsym(library, "startupProbe"));
    ASSERT_NE(probe, nullptr);
    const void *first = nullptr, *second = nullptr, *current = nullptr;
    probe(&first, &second, &current);
    EXPECT_EQ(first, app);
    EXPECT_EQ(second, app);
    EXPECT_EQ(current, app);
    dlclose(library);
}

TEST(Startup, LibraryCreatesOneApplicationInBareHost)
{
    // The host program has no application object; loading the library makes exactly one,
    // which both of the library's units find.
    char *argv[] = { const_cast<char *>(STARTUP_PROBE_HOST),
                     const_cast<char *>(STARTUP_PROBE_LIBRARY), nullptr };
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, argv[0], nullptr, nullptr, argv, environ), 0);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}
