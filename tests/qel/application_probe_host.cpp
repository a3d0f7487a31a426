// A plain Qt program that makes no application object of its own: it loads the probe library,
// checks that loading made none, and reports what the library's entry point did.
//   application_probe_host <library>
#include <QCoreApplication>

#include <dlfcn.h>

#include <cstdio>

using Probe = void (*)(const void **, const void **, const void **);

int main(int argc, char **argv)
{
    if (argc < 2)
        return 2;
    if (QCoreApplication::instance()) {
        std::puts("application object before loading");
        return 3;
    }
    void *library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        std::printf("dlopen: %s\n", dlerror());
        return 4;
    }
    if (QCoreApplication::instance()) {
        std::puts("application object made by loading");
        return 7;
    }
    auto probe = reinterpret_cast<Probe>(dlsym(library, "applicationProbe"));
    if (!probe)
        return 5;
    const void *first = nullptr, *second = nullptr, *current = nullptr;
    probe(&first, &second, &current);
    if (!current || first != current || second != current) {
        std::printf("first %p second %p current %p\n", first, second, current);
        return 6;
    }
    std::puts("ok");
    return 0;
}
