#pragma once

#include "notify.h"

#include <QObject>

#include <string>

class QAction;
class QIcon;
class QMenu;
class QSystemTrayIcon;
class QTimer;

namespace kestravon {

// The tray program's object: an icon in the system tray with a menu (the web interface of the
// network service, quit), the comparison of Notify every 3000 ms on the GUI thread, and the
// queued notices shown one at a time as balloons, each holding the next back for
// "message.interval" milliseconds.
class Trevique : public QObject, public Notify
{
    Q_OBJECT

public:
    static constexpr int TickMs = 3000;
    // How often a tray that was missing at start is looked for again.
    static constexpr int TrayLookupMs = 2000;
    // The limit of Qt's pixmap cache, in its units (kB, at least one per pixmap). Each balloon
    // is a new widget with a palette of its own, under which the style caches the pixmaps of
    // its close button: they are never drawn again, and at Qt's default of 10240 the cache
    // would keep those of some 5000 balloons, about 14 MB. The tray draws little else.
    static constexpr int PixmapCacheKb = 128;

    Trevique();
    ~Trevique() override;

    // Shows the front message of the queue unless a balloon or a box is still on show; the
    // display's timer looks again every tick while messages wait, and sleeps once none does.
    virtual void showNext();
    // Shows the message for "message.interval" ms and starts the display gate with it.
    virtual void showMessage(const char *title, const char *text, int icon);
    // icon: QSystemTrayIcon::MessageIcon. A tray that cannot show it gets an information box.
    virtual void showMessage(const char *title, const char *text, int icon, int interval);
    // Notify's start, then the icon and the timer once a tray is there.
    void start() override;
    void stop() override;
    // The application's event loop.
    virtual int exec();
    int run() override;

    bool isTrayShown() const;
    // The lock file that keeps one instance per user: in the user's runtime folder, else in
    // the user's data folder.
    static std::string lockPath();

protected:
    // On the tick's thread: the display looks at the queue on its own thread.
    void collected(bool queued) override;

private slots:
    void launchClient();
    void lookForTray();

private:
    void showTray();
    void informationBox(const char *text);

    QSystemTrayIcon *m_trayIcon;
    QIcon *m_mainIcon;
    QMenu *m_menu;
    QAction *m_launchAction;
    QAction *m_quitAction;
    QTimer *m_timer; // the display's look at the queue while messages wait
    QTimer *m_trayLookup;
    // Set while a balloon or a box is being shown: a box runs a nested event loop, in which
    // the timer goes on ticking.
    bool m_showing = false;
};

} // namespace kestravon
