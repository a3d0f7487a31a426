/*
 * Overlays the web tokens and MQTT password in the passed configuration with those from a separate
 * secrets file. One table of keys and field pointers drives both the exposure warning and the
 * overlay.
 */
#include "clientsecrets.h"

#include "model/clientconfig.h"
#include "qel/settings.h"

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

namespace kestravon {

namespace {

// Every secret of the record: its section, its key and its field.
std::vector<std::pair<std::string, std::string *>> secretsOf(ClientConfig &config)
{
    // The pointers aim into config, so the list must not outlive it.
    return { { "pellium/web.token", &config.pellium.webToken },
             { "trevique/web.token", &config.trevique.webToken },
             { "dormex/web.token", &config.dormex.webToken },
             { "zephrun/web.token", &config.zephrun.webToken },
             { "zephrun.mqtt/mqtt.password", &config.zephrun.mqtt.password } };
}

bool readableByOthers(const std::string &file)
{
    struct stat status
    {
    };
    // Either read bit is enough: mode 0640 counts, 0600 does not. A failed stat yields false, so
    // no warning follows.
    return ::stat(file.c_str(), &status) == 0 && (status.st_mode & (S_IRGRP | S_IROTH)) != 0;
}

} // namespace

void ClientSecrets::apply(const std::string &settingsFile, const std::string &secretsFile,
                          ClientConfig &config)
{
    const auto secrets = secretsOf(config);
    std::string exposed;
    // Must run before the overlay, which would fill the same fields from the secrets file. Only
    // key names are collected, keeping the values out of the log.
    for (const auto &[key, field] : secrets) {
        if (!field->empty())
            exposed += (exposed.empty() ? "" : ", ") + key;
    }
    if (!exposed.empty() && readableByOthers(settingsFile))
        qWarning("Settings: \"%s\" holds %s and other accounts can read it: move them to \"%s\", "
                 "readable by its owner only.",
                 settingsFile.c_str(), exposed.c_str(), secretsFile.c_str());

    if (::access(secretsFile.c_str(), R_OK) != 0)
        return;
    qel::Settings store;
    store.openFile(secretsFile, "UTF-8");
    // The current value is passed as the fallback for a key the file lacks.
    for (const auto &[key, field] : secrets)
        *field = store.value(key, qel::Variant(*field)).toStdString();
    store.close();
}

} // namespace kestravon
