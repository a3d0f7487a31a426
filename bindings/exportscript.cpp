// Writes the linker version script of a library from its export table, so the names a library
// exports are written down in one place: the header its loader reads them from.
//
//   kestravon_exportscript <config|device|telvo|client> <output> [name...] [--leave-out name...]
//
// The script lists the table's names, then the extra names given, minus those left out.

#include "clientexports.h"
#include "configexports.h"
#include "deviceexports.h"
#include "telvoexports.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

#define KESTRAVON_EXPORT_NAME(Type, name, result, parameters) #name,
const std::vector<std::string> ConfigNames = { KESTRAVON_CONFIG_EXPORTS(KESTRAVON_EXPORT_NAME) };
const std::vector<std::string> DeviceNames = { KESTRAVON_DEVICE_EXPORTS(KESTRAVON_EXPORT_NAME) };
const std::vector<std::string> TelvoNames = { KESTRAVON_TELVO_EXPORTS(KESTRAVON_EXPORT_NAME) };
const std::vector<std::string> ClientNames = { KESTRAVON_CLIENT_EXPORTS(KESTRAVON_EXPORT_NAME) };
#undef KESTRAVON_EXPORT_NAME

const std::vector<std::string> *tableOf(const char *library)
{
    if (std::strcmp(library, "config") == 0)
        return &ConfigNames;
    if (std::strcmp(library, "device") == 0)
        return &DeviceNames;
    if (std::strcmp(library, "telvo") == 0)
        return &TelvoNames;
    if (std::strcmp(library, "client") == 0)
        return &ClientNames;
    return nullptr;
}

} // namespace

int main(int argc, char **argv)
{
    const std::vector<std::string> *table = argc >= 3 ? tableOf(argv[1]) : nullptr;
    if (!table) {
        std::fprintf(stderr,
                     "usage: %s <config|device|telvo|client> <output> [name...] "
                     "[--leave-out name...]\n",
                     argv[0]);
        return 2;
    }
    std::vector<std::string> names = *table;
    std::vector<std::string> leftOut;
    bool leaving = false;
    for (int i = 3; i < argc; ++i) {
        if (std::strcmp(argv[i], "--leave-out") == 0)
            leaving = true;
        else
            (leaving ? leftOut : names).push_back(argv[i]);
    }

    std::ofstream out(argv[2], std::ios::trunc);
    out << "{\n    global:\n";
    for (const std::string &name : names) {
        if (std::find(leftOut.begin(), leftOut.end(), name) == leftOut.end())
            out << "        " << name << ";\n";
    }
    out << "    local:\n        *;\n};\n";
    out.close();
    if (!out) {
        std::fprintf(stderr, "%s: cannot write %s\n", argv[0], argv[2]);
        return 1;
    }
    return 0;
}
