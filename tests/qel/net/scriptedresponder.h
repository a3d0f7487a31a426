#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace nettest {

// A bare HTTP/1.1 responder on a loopback port for replies a real server never sends: cut
// short, too long, late or none at all. Every request it reads goes to the script, whose reply
// says which bytes go back and what then happens to the connection. It keeps what it received.
class ScriptedResponder
{
public:
    struct Request
    {
        std::string method;
        std::string target;
        std::vector<std::string> headerLines; // as received, in order
        std::map<std::string, std::string> headers; // lower-case names; the first one wins
        std::string body;
        int connection = 0; // 1 for the first connection accepted, 2 for the next ...

        std::string header(const std::string &lowerCaseName) const;
        bool hasHeader(const std::string &lowerCaseName) const;
    };

    struct Reply
    {
        enum Then { KeepOpen, Close, Hang };
        std::string bytes;
        Then then = KeepOpen; // Hang: send the bytes, then nothing until the responder stops
    };

    using Script = std::function<Reply(const Request &)>;

    explicit ScriptedResponder(Script script);
    ~ScriptedResponder();
    ScriptedResponder(const ScriptedResponder &) = delete;
    ScriptedResponder &operator=(const ScriptedResponder &) = delete;

    int port() const { return m_port; }
    std::string url() const; // http://127.0.0.1:<port>
    std::vector<Request> requests() const;
    int connections() const;

    // A whole reply with Content-Length; headers are extra lines, each ending in "\r\n".
    static Reply reply(int status, const std::string &body = std::string(),
                       const std::string &headers = std::string());

private:
    void acceptLoop();
    void serve(int socket, int connection);
    bool readRequest(int socket, std::string &pending, Request &request);
    bool waitReadable(int socket);

    Script m_script;
    int m_listener = -1;
    int m_port = 0;
    int m_stopPipe[2] = { -1, -1 };
    mutable std::mutex m_mutex;
    std::vector<Request> m_requests;
    std::vector<std::thread> m_workers;
    int m_connections = 0;
    std::thread m_acceptor;
};

// A loopback port that refuses connections while the object lives: bound, never listening.
class DeadPort
{
public:
    DeadPort();
    ~DeadPort();
    DeadPort(const DeadPort &) = delete;
    DeadPort &operator=(const DeadPort &) = delete;
    int port() const { return m_port; }

private:
    int m_socket = -1;
    int m_port = 0;
};

} // namespace nettest
