// Writes history rows into a database the way the engine does, a transaction per batch, and
// says on standard output how many rows are committed: "committed N" after each commit. With
// "hold", it stops in the middle of the fourth batch after saying "holding N", and waits to be
// killed with those rows written but not committed.

#include "telvo/storage/logdao.h"

#include "qel/exception.h"

#include <QCoreApplication>

#include <cstdio>
#include <cstring>
#include <unistd.h>

int main(int argc, char **argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s database batch [hold]\n", argv[0]);
        return 2;
    }
    // The database driver is a Qt plugin, loaded through the application object.
    QCoreApplication application(argc, argv);
    const int batch = std::atoi(argv[2]);
    const bool hold = argc > 3 && !std::strcmp(argv[3], "hold");
    try {
        qel::SqlDataBase db;
        qel::SqlDataBaseConfig config;
        config.driver = "QSQLITE";
        config.databaseName = argv[1];
        db.configure(config);
        db.open();
        kestravon::LogDAO log(&db, "HISTLOGHOUR");
        if (!log.exists())
            log.create();
        // A small page cache, so that rows not yet committed go out to the file as well.
        db.prepare("PRAGMA cache_size = 4").exec();
        kestravon::LogEntry entry;
        entry.id = "0000000A01";
        long long committed = 0;
        for (int round = 1;; ++round) {
            db.transaction();
            for (int i = 0; i < batch; ++i) {
                entry.dateTime = (committed + i + 1) * 1000;
                entry.vars.vInput = float(i);
                log.insert(entry);
                if (hold && round == 4 && i == batch / 2) {
                    std::printf("holding %lld\n", committed);
                    std::fflush(stdout);
                    for (;;)
                        ::pause();
                }
            }
            db.commit();
            committed += batch;
            std::printf("committed %lld\n", committed);
            std::fflush(stdout);
        }
    } catch (const qel::Exception &e) {
        std::fprintf(stderr, "%s\n", e.getMessage().c_str());
        return 1;
    }
}
