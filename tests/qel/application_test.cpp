#include "qel/application.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <spawn.h>
#include <sys/wait.h>

using Probe = void (*)(const void **, const void **, const void **);

extern char **environ;

TEST(Application, ProgramsOwnObjectIsKept)
{
    // The test program's main() made one.
    QCoreApplication *app = QCoreApplication::instance();
    ASSERT_NE(app, nullptr);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(qel::ensureApplication(), app);
    EXPECT_EQ(QCoreApplication::instance(), app);
}

TEST(Application, LibraryEntryPointUsesHostsObject)
{
    QCoreApplication *app = QCoreApplication::instance();
    void *library = dlopen(APPLICATION_PROBE_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    auto probe = reinterpret_cast<Probe>(dlsym(library, "applicationProbe"));
    ASSERT_NE(probe, nullptr);
    const void *first = nullptr, *second = nullptr, *current = nullptr;
    probe(&first, &second, &current);
    EXPECT_EQ(first, app);
    EXPECT_EQ(second, app);
    EXPECT_EQ(current, app);
    dlclose(library);
}

TEST(Application, LibraryEntryPointCreatesOneInBareHost)
{
    // The host has no application object, and loading the library makes none; its entry point
    // makes exactly one, which both of the library's units find.
    char *argv[] = { const_cast<char *>(APPLICATION_PROBE_HOST),
                     const_cast<char *>(APPLICATION_PROBE_LIBRARY), nullptr };
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, argv[0], nullptr, nullptr, argv, environ), 0);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}
