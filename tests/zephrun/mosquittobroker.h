#pragma once

#include <QProcess>
#include <QTemporaryDir>

#include <set>
#include <string>

namespace zephruntest {

// A Mosquitto broker of the test's own on a free loopback port, logging to a file of its own,
// stopped by the destructor. A restart comes back on the same port. Like a hardened broker, it
// refuses clients that connect without an id of their own.
class MosquittoBroker
{
public:
    MosquittoBroker();
    ~MosquittoBroker();

    // With a user name, only that account may connect; otherwise anyone. False (with the reason
    // in error()) when the broker did not come up.
    bool start(const std::string &username = std::string(),
               const std::string &password = std::string());
    // The account that runs the broker, and so holds its port, from the next start: a system
    // account of the user database ("daemon"); empty, the test's own.
    void setAccount(const std::string &account) { m_account = account; }
    bool restart();
    void stop();
    bool isRunning() const;
    int port() const { return m_port; }
    const std::string &error() const { return m_error; }

    // Clients that connected so far whose id does not begin with the prefix.
    int connections(const std::string &leaveOut) const;
    // The ids of those clients, each once.
    std::set<std::string> clientIds(const std::string &leaveOut) const;
    std::string log() const;

private:
    bool launch();

    QTemporaryDir m_dir;
    QProcess m_process;
    int m_port = 0;
    bool m_anonymous = true;
    std::string m_account;
    std::string m_error;
};

} // namespace zephruntest
