// Requests per second and latency of the network service's HTTP interface with the stand-in
// operations behind it, measured with wrk over loopback: GET of one device (the full snapshot)
// and GET of the computer, in one run. Then one kept-alive connection asks one request after
// the other, so that a reply held back for ~40 ms (Nagle against delayed ACK) shows.
//
//   bench_corvane_web [seconds] [connections]
//   bench_corvane_web --serve <seconds> <web folder>   serves the page for a look at it

#include "webtest.h"

#include <qel/datetime.h>
#include <qel/exception.h>
#include <qel/net/httpserverconfig.h>
#include <qel/system.h>

#include <curl/curl.h>

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

namespace {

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

// The rest of the line after label in wrk's output.
std::string field(const std::string &output, const std::string &label)
{
    const size_t at = output.find(label);
    if (at == std::string::npos)
        return "?";
    const size_t start = output.find_first_not_of(' ', at + label.size());
    return output.substr(start, output.find('\n', start) - start);
}

size_t discard(char *, size_t size, size_t count, void *)
{
    return size * count;
}

// Milliseconds of each of count requests on one kept-alive connection.
std::vector<double> sequential(const std::string &url, int count)
{
    std::vector<double> times;
    CURL *curl = curl_easy_init();
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &discard);
    for (int i = 0; i < count; ++i) {
        double seconds = 0;
        if (curl_easy_perform(curl) == CURLE_OK
            && curl_easy_getinfo(curl, CURLINFO_TOTAL_TIME, &seconds) == CURLE_OK)
            times.push_back(seconds * 1000);
    }
    curl_easy_cleanup(curl);
    return times;
}

int startOnFree(kestravon::WebServer &server)
{
    for (int port = 18470;; ++port) {
        try {
            server.start(port);
            return port;
        } catch (const qel::IOException &) { }
    }
}

} // namespace

int main(int argc, char **argv)
{
    const bool serve = argc > 1 && std::string(argv[1]) == "--serve";
    StandInService service;
    webtest::TestWebServer server(&service);
    server.setListenAddress("127.0.0.1");
    if (serve && argc > 3) {
        qel::HttpServerConfig config;
        config.setDocumentRoot(argv[3]);
        config.setEnableDirectoryListing(false);
        server.setConfig(config);
    }
    const int port = startOnFree(server);
    webtest::fillCache(server);
    const std::string base = "http://127.0.0.1:" + std::to_string(port);
    if (serve) {
        // An hour of samples with a power cut, for the plot.
        for (int minute = 60; minute > 0; minute -= 2) {
            kestravon::LogEntry sample;
            sample.dateTime = qel::DateTime::now() - minute * 60000LL;
            sample.vars.vInput = minute > 20 ? 127.0f : 0.0f;
            sample.vars.vOutput = 219.0f;
            sample.vars.cBattery = minute > 20 ? 100.0f : 100.0f - (20 - minute) * 2.0f;
            service.hourLogs[webtest::UnitId].push_back(sample);
        }
        std::cout << base << "/" << std::endl;
        qel::System::sleep(1000 * std::stoi(argc > 2 ? argv[2] : "60"));
        return 0;
    }

    const std::string seconds = argc > 1 ? argv[1] : "5";
    const std::string connections = argc > 2 ? argv[2] : "8";
    std::cout << "wrk -t2 -c" << connections << " -d" << seconds << "s --latency, kept alive\n";
    const std::string paths[] = { std::string("/mon/1.1/device/") + webtest::UnitId, "/mon/1.1" };
    for (const std::string &path : paths) {
        const std::string output = run("wrk -t2 -c" + connections + " -d" + seconds + "s --latency "
                                       + base + path + " 2>&1");
        std::cout << path << "  requests/s: " << field(output, "Requests/sec:")
                  << "  p50: " << field(output, " 50%") << "  p90: " << field(output, " 90%")
                  << "  p99: " << field(output, " 99%")
                  << "  latency avg, stdev, max: " << field(output, "Latency").substr(0, 30)
                  << "\n";
        if (output.find("Non-2xx") != std::string::npos
            || output.find("Socket errors") != std::string::npos)
            std::cout << output;
    }
    for (const std::string &path : paths) {
        std::vector<double> times = sequential(base + path, 500);
        std::sort(times.begin(), times.end());
        const auto slow
            = std::count_if(times.begin(), times.end(), [](double ms) { return ms > 30; });
        std::cout << "one connection, " << times.size() << " requests one after the other, " << path
                  << ": median " << times[times.size() / 2] << " ms, max " << times.back()
                  << " ms, over 30 ms: " << slow << "\n";
    }
    return 0;
}
