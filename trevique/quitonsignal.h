#pragma once

#include <QObject>

class QSocketNotifier;

namespace kestravon {

// Turns SIGTERM and SIGINT into a quit of the application's event loops, so that the tray
// stops as it does from its menu: the client library released and the stop written to the log.
// The handler only writes to a pipe that the GUI thread watches; it is reset by the first
// signal, so a second one ends a program whose stop hangs. One object per process.
class QuitOnSignal : public QObject
{
    Q_OBJECT

public:
    explicit QuitOnSignal(QObject *parent = nullptr);
    ~QuitOnSignal() override;

    // False when the pipe or the handlers could not be set up; the signals then end the
    // program as before.
    bool isValid() const { return m_notifier != nullptr; }

private slots:
    void onSignal();

private:
    QSocketNotifier *m_notifier = nullptr;
};

} // namespace kestravon
