// Requests per second of a trivial JSON route next to the static file server serving a file of
// the same size, both on one server in one run, measured with wrk over loopback; and the
// process's memory before the server, with it idle and after the rounds.
//
//   bench_qel_net [seconds] [connections]

#include <qel/exception.h>
#include <qel/jsonobject.h>
#include <qel/net/httpjsonresponse.h>
#include <qel/net/restserver.h>

#include <QFile>
#include <QTemporaryDir>

#include <cstdio>
#include <iostream>
#include <string>

namespace {

// The route and the file server answer from this one server object, so both figures come from the
// same process and event loop.
class BenchServer : public qel::RestServer
{
public:
    BenchServer() { addHandler(1, "/bench/json", &BenchServer::json); }
    // Stopping here, while json() and the rest of this class still exist, keeps a request from
    // reaching a half-destroyed object. The base class destructor runs too late for that.
    ~BenchServer() override { stop(); }

    // Builds the same text that json() sends, for main() to store as the static file. Change both
    // together, or the two payloads no longer have the same size.
    static std::string document()
    {
        qel::JsonObject object;
        object.insert("status", "ok");
        object.insert("value", 1);
        qel::HttpJsonResponse reply;
        reply.document.setObject(object);
        return reply.toString();
    }

private:
    void json(qel::HttpServerRequest &, qel::RestNamedParts &, qel::HttpServerResponse &response)
    {
        qel::HttpJsonResponse reply;
        qel::JsonObject object;
        object.insert("status", "ok");
        object.insert("value", 1);
        reply.document.setObject(object);
        response.beginChunked(reply.status, "application/json");
        response.writeChunk(reply.toString());
        response.endChunked();
    }
};

// Returns what the command writes to its standard output, and an empty string when it cannot be
// started. Error output is caught only if the command redirects it, as main() does with 2>&1.
std::string run(const std::string &command)
{
    std::string output;
    if (FILE *pipe = popen(command.c_str(), "r")) {
        char buffer[4096];
        while (fgets(buffer, sizeof buffer, pipe))
            output += buffer;
        pclose(pipe);
    }
    return output;
}

// A line of /proc/self/status ("VmRSS:    1234 kB"), its figure only.
std::string statusLine(const char *name)
{
    QFile status("/proc/self/status");
    if (!status.open(QIODevice::ReadOnly))
        return "?";
    // The colon makes the whole name match, so a longer name that starts the same way is passed
    // over.
    const QByteArray prefix = QByteArray(name) + ":";
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(prefix))
            return line.mid(prefix.size()).trimmed().toStdString();
    }
    return "?";
}

std::string memory()
{
    return "VmRSS " + statusLine("VmRSS") + ", RssAnon " + statusLine("RssAnon") + ", threads "
        + statusLine("Threads");
}

std::string requestsPerSecond(const std::string &wrkOutput)
{
    const size_t at = wrkOutput.find("Requests/sec:");
    if (at == std::string::npos)
        return "?";
    const size_t end = wrkOutput.find('\n', at);
    // 13 is the length of "Requests/sec:". The padding wrk puts before the figure stays in, which
    // is why main() prints no space of its own. Without a line end, end is npos and substr stops
    // at the end of the text.
    return wrkOutput.substr(at + 13, end - at - 13);
}

} // namespace

int main(int argc, char **argv)
{
    const std::string seconds = argc > 1 ? argv[1] : "5";
    const std::string connections = argc > 2 ? argv[2] : "8";

    QTemporaryDir web;
    const std::string body = BenchServer::document();
    QFile file(web.path() + "/bench.json");
    file.open(QIODevice::WriteOnly);
    file.write(body.data(), static_cast<qint64>(body.size()));
    // Closing flushes the buffered bytes, so the file is complete on disk before the server can
    // serve it.
    file.close();

    std::cout << "before the server: " << memory() << "\n";
    BenchServer server;
    // The root has to be set before start(), as a running server keeps the configuration it
    // started with.
    server.getConfig().setDocumentRoot(web.path().toStdString());
    int port = 18000;
    // Tries 18000, then 18001 and so on while start() throws IOException, as it does for a port in
    // use. The port that worked goes into the base address below.
    for (;; ++port) {
        try {
            server.start(port);
            break;
        } catch (const qel::IOException &) { }
    }

    std::cout << "server idle (one event loop): " << memory() << "\n";
    const std::string base = "http://127.0.0.1:" + std::to_string(port);
    std::cout << "payload " << body.size() << " bytes: " << body << "\n"
              << "wrk -t2 -c" << connections << " -d" << seconds << "s, two rounds\n";
    for (int round = 1; round <= 2; ++round) {
        for (const char *path : { "/bench/json", "/bench.json" }) {
            const std::string output
                = run("wrk -t2 -c" + connections + " -d" + seconds + "s " + base + path + " 2>&1");
            std::cout << "round " << round << "  " << path
                      << "  requests/s:" << requestsPerSecond(output) << "\n";
            // A rate that counts failed requests says little, so the whole wrk output is shown
            // when it reports error replies or socket errors.
            if (output.find("Non-2xx") != std::string::npos
                || output.find("Socket errors") != std::string::npos)
                std::cout << output;
        }
    }
    std::cout << "after the rounds: " << memory() << "\n";
    return 0;
}
