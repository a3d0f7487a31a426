// A Qt program built on the public interface, as a desktop tool of a user would be: its main()
// makes its own QApplication, then, from the event loop, starts the library and reads the unit
// at index 0. Exit code 0 when the unit ID was read and the program's own application object was
// the only one throughout.
//   fendral_qthost ID
#include "fendral.h"

#include <QApplication>
#include <QTimer>

#include <cstdio>
#include <cstring>

int main(int argc, char **argv)
{
    if (argc < 2)
        return 2;
    // Linking the library gave the process no application object of its own.
    if (QCoreApplication::instance()) {
        std::fputs("an application object before main()\n", stderr);
        return 3;
    }
    QApplication application(argc, argv);
    const char *unitId = argv[1];
    void *handle = nullptr;
    int tries = 0;
    QTimer poll;
    poll.setInterval(100);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        // The first poll of the client brings the unit.
        if (std::strcmp(GetDevice(handle, 0), "") == 0 && ++tries < 300)
            return;
        poll.stop();
        DeviceStatus status {};
        const bool read = std::strcmp(GetDevice(handle, 0), unitId) == 0
            && GetStatus(handle, &status, 0) == 1 && status.vOutput > 0.0f;
        std::printf("unit %s, state %d, output %.1f V\n", GetDevice(handle, 0), status.state,
                    double(status.vOutput));
        const bool alone = QCoreApplication::instance() == &application;
        if (!alone)
            std::fputs("another application object after Start\n", stderr);
        const bool stopped = Stop(handle) == 1;
        application.exit(read && alone && stopped ? 0 : 1);
    });
    QTimer::singleShot(0, [&] {
        handle = Start(0);
        if (!handle) {
            std::fprintf(stderr, "Start failed, last error %d\n", GetKestravonLastError());
            application.exit(4);
            return;
        }
        poll.start();
    });
    return application.exec();
}
