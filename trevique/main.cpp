// The tray notifier: one instance per user on the desktop, an icon in the system tray, and the
// state changes of the units of one network service shown as balloons.

#include "quitonsignal.h"
#include "trevique.h"

#include "service/instancelock.h"

#include "qel/exception.h"
#include "qel/utf8.h"

#include <QApplication>
#include <QMessageBox>

#include <cstdio>
#include <cstdlib>

namespace {

bool isSet(const char *name)
{
    const char *value = std::getenv(name);
    return value && *value;
}

// Without one Qt aborts with advice about reinstalling the application; a platform named
// outright (offscreen, say) is Qt's to judge.
bool hasDisplay()
{
    return isSet("DISPLAY") || isSet("WAYLAND_DISPLAY") || isSet("QT_QPA_PLATFORM");
}

void criticalBox(const std::string &text)
{
    QMessageBox::critical(nullptr, qel::Utf8::toQString(kestravon::Notify::ProductTitle),
                          qel::Utf8::toQString(text), QMessageBox::Ok);
}

} // namespace

int main(int argc, char **argv)
{
    if (!hasDisplay()) {
        std::fputs("trevique: no display: set DISPLAY or run trevique in a desktop session\n",
                   stderr);
        return 1;
    }
    Q_INIT_RESOURCE(trevique);
    // The icon and its balloons are plain raster widgets: without this, the first balloon loads
    // OpenGL for its window, which on a machine with software rendering alone costs about 50 MB.
    QApplication::setAttribute(Qt::AA_ForceRasterWidgets);
    QApplication application(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);

    // Taken before anything is shown, so a second instance leaves without a trace.
    kestravon::InstanceLock lock;
    switch (lock.acquire(kestravon::Trevique::lockPath())) {
    case kestravon::InstanceLock::Result::Held:
        return 1;
    case kestravon::InstanceLock::Result::Failed:
        criticalBox(lock.errorText());
        return 1;
    case kestravon::InstanceLock::Result::Acquired:
        break;
    }

    // SIGTERM (a session that ends, a service manager) stops the tray as its menu does.
    kestravon::QuitOnSignal stopSignals;
    kestravon::Trevique tray;
    try {
        tray.start();
    } catch (const qel::Exception &e) {
        criticalBox(e.getMessage());
        return 1;
    }
    return tray.exec();
}
