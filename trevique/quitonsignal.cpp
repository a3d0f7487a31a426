/*
 * Carries a stop signal from the handler, where little may be called, through a pipe to a socket
 * notifier, whose slot then quits the event loops as ordinary code.
 */
#include "quitonsignal.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace kestravon {

namespace {

int signalPipe[2] = { -1, -1 };

void onStopSignal(int)
{
    // write() may change errno, which the code that the signal interrupted may be about to read.
    const int saved = errno;
    const char byte = 1;
    // Non-blocking: a full pipe already holds the news.
    [[maybe_unused]] const ssize_t written = ::write(signalPipe[1], &byte, 1);
    errno = saved;
}

} // namespace

QuitOnSignal::QuitOnSignal(QObject *parent)
    : QObject(parent)
{
    if (::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    struct sigaction action
    {
    };
    action.sa_handler = &onStopSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART | SA_RESETHAND;
    if (::sigaction(SIGTERM, &action, nullptr) != 0 || ::sigaction(SIGINT, &action, nullptr) != 0)
        return;
    m_notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &QuitOnSignal::onSignal);
}

QuitOnSignal::~QuitOnSignal()
{
    // The notifier goes while its descriptor is still open, and the default actions return before
    // the pipe closes, so that no later signal writes to a closed descriptor.
    delete m_notifier;
    ::signal(SIGTERM, SIG_DFL);
    ::signal(SIGINT, SIG_DFL);
    for (int &fd : signalPipe) {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }
}

void QuitOnSignal::onSignal()
{
    char bytes[16];
    // Reads until the pipe is empty and read() returns -1; on a blocking pipe this loop would
    // hang.
    while (::read(signalPipe[0], bytes, sizeof bytes) > 0) { }
    // Every event loop ends, a message box's too.
    QCoreApplication::quit();
}

} // namespace kestravon
