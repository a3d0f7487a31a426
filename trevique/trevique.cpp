/*
 * Runs the tray's icon and menu and shows the queued notices. The constructor builds everything
 * hidden; start() begins the work of Notify and shows the icon, at once or when a later lookup
 * finds a tray, and only then starts the ticks. A tick that queued something reaches collected(),
 * which passes over to this object's thread, where showNext() takes one message at a time. The
 * queue is shared between threads under its mutex, while m_showing and the display timer belong to
 * the GUI thread.
 */
#include "trevique.h"

#include "kestravon/version.h"
#include "model/installdir.h"

#include "qel/logger.h"
#include "qel/string.h"
#include "qel/utf8.h"

#include <QAction>
#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QIcon>
#include <QMenu>
#include <QMessageBox>
#include <QPixmapCache>
#include <QScopedValueRollback>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QUrl>

#include <climits>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

namespace kestravon {

namespace {

const QString BoxTitle = qel::Utf8::toQString(Notify::ProductTitle);

// The result is never null: a missing image gives an empty icon after a warning box, and the
// program goes on without the picture. The caller owns the icon.
QIcon *loadIcon(const char *path, const char *missingText)
{
    QIcon *icon = new QIcon(QString::fromLatin1(path));
    if (icon->isNull())
        QMessageBox::warning(nullptr, BoxTitle, qel::Utf8::toQString(missingText), QMessageBox::Ok);
    return icon;
}

} // namespace

Trevique::Trevique()
{
    // Set before the first icon is loaded, since Qt searches the library paths for its image
    // plugins.
    QCoreApplication::addLibraryPath(QCoreApplication::applicationDirPath() + "/plugins");
    QPixmapCache::setCacheLimit(PixmapCacheKb);

    m_mainIcon
        = loadIcon(":/images/trevique.svg", "Ícone <Kestravon> não encontrado nos recursos!");
    m_launchAction
        = new QAction(*m_mainIcon, QStringLiteral("&Kestravon " KESTRAVON_VERSION), this);
    connect(m_launchAction, &QAction::triggered, this, &Trevique::launchClient);

    QIcon *quitIcon = loadIcon(":/images/quit.svg", "Ícone <Sair> não encontrado nos recursos!");
    m_quitAction = new QAction(*quitIcon, QStringLiteral("Sai&r"), this);
    // The action keeps its own copy of the icon.
    delete quitIcon;
    connect(m_quitAction, &QAction::triggered, qApp, &QCoreApplication::quit);

    m_menu = new QMenu;
    m_menu->addAction(m_launchAction);
    m_menu->addSeparator();
    m_menu->addAction(m_quitAction);

    m_trayIcon = new QSystemTrayIcon(this);
    m_trayIcon->setContextMenu(m_menu);
    m_trayIcon->setIcon(*m_mainIcon);
    m_trayIcon->setToolTip(tr("Kestravon " KESTRAVON_VERSION));

    m_timer = new QTimer(this);
    connect(m_timer, &QTimer::timeout, this, &Trevique::showNext);
    m_trayLookup = new QTimer(this);
    connect(m_trayLookup, &QTimer::timeout, this, &Trevique::lookForTray);
}

Trevique::~Trevique()
{
    stop();
    // The tray icon refers to the menu: it goes first.
    delete m_trayIcon;
    // The menu and the icon have no parent that would delete them; the actions are children of
    // this object and go with it.
    delete m_menu;
    delete m_mainIcon;
}

void Trevique::start()
{
    if (isRunning())
        return;
    Notify::start();
    if (!QSystemTrayIcon::isSystemTrayAvailable()) {
        logger()->fatal("Trevique: <start> Não foi detectada uma bandeja neste sistema.");
        // Desktops often start their tray after the programs of the session's autostart.
        m_trayLookup->start(TrayLookupMs);
        return;
    }
    showTray();
}

void Trevique::lookForTray()
{
    if (!QSystemTrayIcon::isSystemTrayAvailable())
        return;
    // The lookup timer repeats: left running, it would call showTray() again every 2000 ms.
    m_trayLookup->stop();
    logger()->trace("Trevique: <lookForTray> Bandeja do sistema encontrada.");
    showTray();
}

void Trevique::showTray()
{
    m_trayIcon->setVisible(true);
    startTicks(TickMs);
}

void Trevique::stop()
{
    if (!isRunning())
        return;
    m_trayIcon->setVisible(false);
    m_timer->stop();
    m_trayLookup->stop();
    Notify::stop();
}

int Trevique::exec()
{
    return QApplication::exec();
}

int Trevique::run()
{
    return exec();
}

void Trevique::collected(bool queued)
{
    if (!queued)
        return;
    // A QTimer may be started only from its own thread, so the work is posted there instead of
    // being done on the caller's.
    QMetaObject::invokeMethod(
        this,
        [this] {
            // Restarting an active timer would put its next look off by another 3000 ms with each
            // queued notice.
            if (!m_timer->isActive())
                m_timer->start(TickMs);
            // Looks at once, so that a notice arriving while nothing is on show need not wait for
            // the timer.
            showNext();
        },
        Qt::QueuedConnection);
}

void Trevique::showNext()
{
    if (m_showing)
        return;
    m_gate.update();
    NotifyMessage message;
    {
        std::lock_guard<std::mutex> guard(m_queueMutex);
        // With nothing waiting the timer sleeps; collected() starts it again.
        if (m_queue.empty())
            m_timer->stop();
        // While the gate is active the timer stays on. With an interval of 10000 ms and looks
        // every 3000 ms, those at 3000, 6000 and 9000 find it active, and the one at 12000 shows
        // the next message.
        if (m_gate.isActive() || m_queue.empty())
            return;
        // Taken off first: while a box is open the queue goes on changing.
        message = m_queue.front();
        m_queue.pop_front();
    }
    QScopedValueRollback<bool> showing(m_showing, true);
    showMessage(message.getTitle().c_str(), message.text().c_str(), QSystemTrayIcon::Warning);
}

void Trevique::showMessage(const char *title, const char *text, int icon)
{
    const std::uint32_t interval = config().trevique.messageInterval;
    // The setting is unsigned: 3000000000 is cut to 2147483647 instead of turning into a negative
    // int.
    const int ms = interval > INT_MAX ? INT_MAX : int(interval);
    showMessage(title, text, icon, ms);
    // Started only after the call returns: when a box was opened instead of a balloon, the
    // interval counts from the closing of the box.
    m_gate.start(ms);
}

void Trevique::showMessage(const char *title, const char *text, int icon, int interval)
{
    const auto quoted = [](const char *value) {
        return value ? qel::String::inDoubleQuotes(value) : std::string("<empty>");
    };
    logger()->trace("Trevique: <showMessage> Show Message: title=" + quoted(title)
                    + ", msg=" + quoted(text) + ", icon=" + std::to_string(icon)
                    + ", interval=" + std::to_string(interval));
    if (!m_trayIcon->isVisible()) {
        informationBox("Parece que a bandeja neste sistema não está visivel.");
        return;
    }
    if (!QSystemTrayIcon::supportsMessages()) {
        informationBox("Parece que a bandeja neste sistema não suporta mensagens.");
        return;
    }
    m_trayIcon->showMessage(qel::Utf8::toQString(qel::String::orEmpty(title)),
                            qel::Utf8::toQString(qel::String::orEmpty(text)),
                            QSystemTrayIcon::MessageIcon(icon), interval);
}

void Trevique::informationBox(const char *text)
{
    // The rollback puts the former value back, so the flag stays set when showNext() had already
    // set it, and is cleared when the call came from elsewhere.
    QScopedValueRollback<bool> showing(m_showing, true);
    QMessageBox::information(nullptr, BoxTitle, qel::Utf8::toQString(text), QMessageBox::Ok);
}

bool Trevique::isTrayShown() const
{
    return m_trayIcon->isVisible();
}

void Trevique::launchClient()
{
    // "http://", the host and ":port" unless it is 80.
    const std::string url = serviceAddress(config().trevique).toUrlString();
    logger()->trace("Trevique: <launchClient> " + url);
    QDesktopServices::openUrl(QUrl(qel::Utf8::toQString(url)));
}

// The runtime folder counts only if it is an absolute path to a directory owned by the effective
// user, for example "/run/user/1000". An unset, empty or relative value leads to the data folder.
std::string Trevique::lockPath()
{
    const std::string name = "com.tavrell.kestravon.trevique.lock";
    const char *runtime = std::getenv("XDG_RUNTIME_DIR");
    struct stat st;
    // The runtime folder is the user's own; anything else there could be a trap.
    if (runtime && *runtime == '/' && ::stat(runtime, &st) == 0 && S_ISDIR(st.st_mode)
        && st.st_uid == ::geteuid())
        return std::string(runtime) + "/" + name;
    const std::string data = getUserDataDir();
    ::mkdir(data.c_str(), 0700);
    // No separator is added here, so the data folder's path has to end in one.
    return data + name;
}

} // namespace kestravon
