/*
 * Exercises qel::UdpClient over loopback against plain datagram sockets that play the remote host.
 * Subclasses record what the client's own thread hands to onReceive(), and the tests wait for
 * those records under a mutex. The client's local port is learnt from the sender of its first
 * datagram, so tests that write back to it first let it send. Later tests close and reopen the
 * client from its own handler, watch its descriptors, and check what happens when a derived client
 * is destroyed while running.
 */
#include "nettestsupport.h"

#include <qel/net/udpclient.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

using qel::UdpClient;
using qel::UdpClientRequest;
using qel::UdpClientResponse;

namespace {

// A datagram socket on 127.0.0.1 that plays the other host.
class Peer
{
public:
    // Binding to port 0 lets the system choose; the port is read back so that tests can point a
    // client at it.
    Peer()
    {
        m_socket = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(m_socket, reinterpret_cast<sockaddr *>(&address), sizeof address);
        socklen_t length = sizeof address;
        ::getsockname(m_socket, reinterpret_cast<sockaddr *>(&address), &length);
        m_port = ntohs(address.sin_port);
    }
    ~Peer() { ::close(m_socket); }

    int port() const { return m_port; }

    // The next datagram, or nullopt-like "<none>" after timeoutMs; remembers its sender.
    std::string receive(int timeoutMs = 2000)
    {
        pollfd watched { m_socket, POLLIN, 0 };
        if (::poll(&watched, 1, timeoutMs) <= 0)
            return "<none>";
        char buffer[2048];
        socklen_t length = sizeof m_sender;
        const ssize_t size = ::recvfrom(m_socket, buffer, sizeof buffer, 0,
                                        reinterpret_cast<sockaddr *>(&m_sender), &length);
        return std::string(buffer, static_cast<size_t>(std::max<ssize_t>(size, 0)));
    }
    // Means something only after receive() has taken a datagram; until then it is 0.
    int senderPort() const { return ntohs(m_sender.sin_port); }

    // Sends from the socket that also receives, so the client's answer comes back to this peer's
    // receive().
    void sendTo(int port, const std::string &data)
    {
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::sendto(m_socket, data.data(), data.size(), 0, reinterpret_cast<sockaddr *>(&address),
                 sizeof address);
    }

private:
    int m_socket = -1;
    int m_port = 0;
    sockaddr_in m_sender {};
};

// Records every event; answers "pong:<data>" to datagrams, and throws for "throw".
class RecordingClient : public UdpClient
{
public:
    // The client must stop here, while this class's override and members still exist for its
    // thread to use. The base destructor would run too late for that.
    ~RecordingClient() override { close(); }

    // Records under the lock, then wakes the waiters and answers without it. The record comes
    // before the throw, so a datagram "throw" shows up in data() although no reply follows.
    void onReceive(UdpClientRequest &request, int event, UdpClientResponse &response) override
    {
        {
            std::lock_guard<std::mutex> guard(m_mutex);
            m_events.push_back(event);
            if (event == EventReceive) {
                m_data.push_back(request.getData());
                // The buffer is shorter than the test's datagram on purpose: of "12345" only 3
                // bytes fit, and prefix() gives 3 and "123". No closing zero is expected, so the
                // text is built from the count.
                char buffer[3] = {};
                m_copied = request.getData(buffer, sizeof buffer);
                m_prefix.assign(buffer, static_cast<size_t>(m_copied));
            }
        }
        m_changed.notify_all();
        if (event == EventReceive) {
            if (request.getData() == "throw")
                throw qel::IOException("handler failed", qel::ErrorCode::IO);
            response.send("pong:" + request.getData());
        }
    }

    // Waits until an event of this code has arrived count times.
    bool waitFor(int event, size_t count, int timeoutMs = 3000)
    {
        std::unique_lock<std::mutex> guard(m_mutex);
        // The condition is checked before the first wait, so an event that came before the call
        // counts too. The result is false if the time runs out first.
        return m_changed.wait_for(guard, std::chrono::milliseconds(timeoutMs), [&] {
            return static_cast<size_t>(std::count(m_events.begin(), m_events.end(), event))
                >= count;
        });
    }
    std::vector<std::string> data()
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_data;
    }
    std::vector<int> events()
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_events;
    }
    std::pair<int, std::string> prefix()
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        return { m_copied, m_prefix };
    }

private:
    // Guards the recorded fields below, which the client's thread writes and the test reads. The
    // accessors return copies, so nothing is read after the lock is released.
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<int> m_events;
    std::vector<std::string> m_data;
    int m_copied = 0;
    std::string m_prefix;
};

} // namespace

TEST(UdpClient, NewClientIsClosed)
{
    UdpClient client;
    EXPECT_EQ(client.getHost(), "127.0.0.1");
    EXPECT_EQ(client.getPort(), 8080);
    EXPECT_FALSE(client.isOpen());
    nettest::expectThrow<qel::IOException>([&] { client.send("x"); }, qel::ErrorCode::IO,
                                           "Connection is closed.");
}

TEST(UdpClient, SendsToItsHostAndAnswersFromAnyHost)
{
    Peer peer;
    Peer stranger;
    RecordingClient client;
    client.open("", peer.port());
    EXPECT_TRUE(client.isOpen());
    EXPECT_EQ(client.getHost(), "127.0.0.1");

    client.send("hello");
    EXPECT_EQ(peer.receive(), "hello");
    const int clientPort = peer.senderPort();

    // Nothing leaves for an empty send; a text stops at its first zero byte.
    client.send(static_cast<const char *>(nullptr));
    client.send("", 0);
    // The string holds five bytes, of which "ab" leaves. As the peer's next datagram is "ab", the
    // two sends before it put nothing on the wire.
    client.send(std::string("ab\0cd", 5));
    EXPECT_EQ(peer.receive(), "ab");
    nettest::expectThrow<qel::InvalidArgumentException>(
        [&] { client.send(nullptr, 5); }, qel::ErrorCode::InvalidArgument, "Data is NULL.");

    // The socket is not connected: a host it never sent to reaches it, and is answered.
    peer.sendTo(clientPort, "12345");
    ASSERT_TRUE(client.waitFor(UdpClient::EventReceive, 1));
    EXPECT_EQ(peer.receive(), "pong:12345");
    EXPECT_EQ(client.prefix(), std::make_pair(3, std::string("123")));
    stranger.sendTo(clientPort, "from elsewhere");
    EXPECT_EQ(stranger.receive(), "pong:from elsewhere");

    // A handler that throws leaves the client receiving.
    peer.sendTo(clientPort, "throw");
    peer.sendTo(clientPort, "after");
    EXPECT_EQ(peer.receive(), "pong:after");
    EXPECT_EQ(client.data(),
              (std::vector<std::string> { "12345", "from elsewhere", "throw", "after" }));
    // The peer has read every reply, so a short wait shows that the datagram whose handler threw
    // was not answered.
    EXPECT_EQ(peer.receive(100), "<none>");
}

TEST(UdpClient, EventsOfALifetime)
{
    Peer peer;
    RecordingClient client;
    client.open("127.0.0.1", peer.port());
    // The periodic event comes after a second without datagrams.
    ASSERT_TRUE(client.waitFor(UdpClient::EventPoll, 1, 3000));
    client.close();
    EXPECT_FALSE(client.isOpen());
    // Read right after close() returns, so the close event must have been delivered by then and be
    // the last one.
    const std::vector<int> events = client.events();
    // Stops the test before events[1] could reach past the end. Connect, poll and close make
    // three, and a slow run may add more polls.
    ASSERT_GE(events.size(), 3u);
    EXPECT_EQ(events.front(), UdpClient::EventConnect);
    EXPECT_EQ(events[1], UdpClient::EventPoll);
    EXPECT_EQ(events.back(), UdpClient::EventClose);
    nettest::expectThrow<qel::IOException>([&] { client.send("x"); }, qel::ErrorCode::IO,
                                           "Connection is closed.");
}

TEST(UdpClient, ReopeningMovesToTheNewPort)
{
    Peer first;
    Peer second;
    RecordingClient client;
    client.open("localhost", first.port());
    client.send("one");
    EXPECT_EQ(first.receive(), "one");

    // Opening an open client moves it: the host given earlier stays and only the port changes. The
    // open() without arguments further down reuses both.
    client.open(second.port());
    EXPECT_TRUE(client.isOpen());
    EXPECT_EQ(client.getHost(), "localhost");
    EXPECT_EQ(client.getPort(), second.port());
    client.send("two");
    EXPECT_EQ(second.receive(), "two");
    EXPECT_EQ(first.receive(100), "<none>");
    // The sender port remembered from "two" belongs to the client's current socket, so this
    // datagram shows that the reopened client receives as well as sends.
    second.sendTo(second.senderPort(), "back");
    EXPECT_EQ(second.receive(), "pong:back");

    client.close();
    client.open();
    client.send("three");
    EXPECT_EQ(second.receive(), "three");
}

TEST(UdpClient, BroadcastAndBadAddresses)
{
    UdpClient client;
    // Opening sends nothing, so the broadcast address is safe to open here.
    client.openBroadcast(9000);
    EXPECT_TRUE(client.isOpen());
    EXPECT_EQ(client.getHost(), "255.255.255.255");
    EXPECT_EQ(client.getPort(), 9000);
    client.close();

    try {
        client.open("127.0.0.1", 70000);
        FAIL() << "opened port 70000";
    } catch (const qel::IOException &error) {
        EXPECT_EQ(error.getCode(), qel::ErrorCode::IO);
        EXPECT_EQ(error.getMessage().rfind("Failed to connect: ", 0), 0u) << error.getMessage();
    }
    // A failed open must leave the client closed, not half open.
    EXPECT_FALSE(client.isOpen());
}

TEST(UdpClientRequest, Copies)
{
    const char bytes[] = { 'a', '\0', 'b' };
    // The size is given because the data has a zero byte inside, where a text would end after "a".
    UdpClientRequest request(bytes, 3);
    UdpClientRequest copy(request);
    // Clearing the original must leave the copy's three bytes alone, so the two cannot share their
    // data.
    request.clear();
    EXPECT_EQ(copy.getSize(), 3);
    EXPECT_EQ(copy.getData(), std::string(bytes, 3));
    EXPECT_EQ(request.getSize(), 0);
    char buffer[8] = {};
    EXPECT_EQ(copy.getData(buffer, 8), 3);
    // A null buffer or a length of 0 copies nothing and reports 0, and a null source gives an
    // empty request whatever size is claimed.
    EXPECT_EQ(copy.getData(nullptr, 8), 0);
    EXPECT_EQ(copy.getData(buffer, 0), 0);
    EXPECT_EQ(UdpClientRequest(nullptr, 4).getSize(), 0);
    request.copy(copy);
    EXPECT_EQ(request.toString(), std::string(bytes, 3));

    UdpClientResponse response;
    nettest::expectThrow<qel::NullPointerException>(
        [&] { response.send("x"); }, qel::ErrorCode::NullPointer, "Connection is NULL.");
}

namespace {

// The descriptors this process has open.
std::set<int> openDescriptors()
{
    std::set<int> found;
    DIR *dir = opendir("/proc/self/fd");
    // Reading the directory opens a descriptor of its own, which is listed there too. It is left
    // out because closedir() ends it before the caller sees the set.
    const int own = dirfd(dir);
    while (dirent *entry = readdir(dir)) {
        if (entry->d_name[0] != '.' && std::atoi(entry->d_name) != own)
            found.insert(std::atoi(entry->d_name));
    }
    closedir(dir);
    return found;
}

bool isOpenDescriptor(int fd)
{
    // F_GETFD changes nothing and fails for a number that is not open, so it works as a plain
    // test.
    return fcntl(fd, F_GETFD) != -1;
}

// Closes or reopens itself from its own handler, and checks that its descriptors are still
// there while its thread runs on.
class SelfClosingClient : public UdpClient
{
public:
    ~SelfClosingClient() override { close(); }

    void onReceive(UdpClientRequest &request, int event, UdpClientResponse &) override
    {
        if (event != EventReceive)
            return;
        std::string outcome = "returned";
        try {
            // "close" closes, "reopen" opens the current port again and any other text opens port
            // 9, so the refusal is seen for the same port and for another one.
            if (request.getData() == "close")
                close();
            else
                open(request.getData() == "reopen" ? getPort() : 9);
        } catch (const qel::IllegalStateException &error) {
            outcome = std::to_string(error.getCode()) + " " + error.getMessage();
        }
        // Taken only after close() or open() has returned, so neither runs with this lock held.
        // The descriptors are then checked on the client's thread, which goes on using them after
        // the handler.
        std::lock_guard<std::mutex> guard(mutex);
        bool descriptorsOpen = true;
        for (int fd : descriptors)
            descriptorsOpen = descriptorsOpen && isOpenDescriptor(fd);
        outcomes.push_back(outcome + (descriptorsOpen ? "" : ", descriptors closed"));
    }

    std::mutex mutex;
    std::set<int> descriptors;
    std::vector<std::string> outcomes;
};

} // namespace

TEST(UdpClient, CloseAndOpenFromItsOwnHandler)
{
    Peer peer;
    SelfClosingClient client;
    // Whatever is open after open() but not in this set belongs to the client.
    const std::set<int> before = openDescriptors();
    client.open("127.0.0.1", peer.port());
    {
        std::lock_guard<std::mutex> guard(client.mutex);
        for (int fd : openDescriptors()) {
            if (!before.count(fd))
                client.descriptors.insert(fd);
        }
        ASSERT_EQ(client.descriptors.size(), 2u); // the socket and the wake-up
    }
    client.send("hello");
    ASSERT_EQ(peer.receive(), "hello");
    const int clientPort = peer.senderPort();

    // Looks every 10 ms for about 2 s at most and returns either way; a missing outcome then shows
    // in the comparison of the whole list.
    const auto waitForOutcomes = [&](size_t count) {
        for (int i = 0; i < 200; ++i) {
            {
                std::lock_guard<std::mutex> guard(client.mutex);
                if (client.outcomes.size() >= count)
                    return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    };
    const std::string refused = "-205 UdpClient: open() called from its own thread.";
    peer.sendTo(clientPort, "reopen");
    peer.sendTo(clientPort, "other port");
    waitForOutcomes(2);
    EXPECT_TRUE(client.isOpen());
    // Closing from the handler only asks the thread to stop: it still uses the socket.
    peer.sendTo(clientPort, "close");
    waitForOutcomes(3);
    // The outcome is recorded inside the handler, before the thread has ended, so the closed state
    // has to be waited for separately.
    for (int i = 0; i < 200 && client.isOpen(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_FALSE(client.isOpen());
    {
        std::lock_guard<std::mutex> guard(client.mutex);
        EXPECT_EQ(client.outcomes, (std::vector<std::string> { refused, refused, "returned" }));
    }

    // The owner releases the socket once; a number the system hands out again stays open.
    client.close();
    std::vector<int> reused;
    // The system hands out the lowest free numbers, so these files are likely to get the ones the
    // client just gave up. If a later close() released an old number again, one of them would be
    // closed and the last loop would see it.
    for (size_t i = 0; i < 4; ++i)
        reused.push_back(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    client.close();
    client.open(peer.port());
    client.close();
    for (int fd : reused) {
        EXPECT_TRUE(isOpenDescriptor(fd)) << fd;
        ::close(fd);
    }
}

namespace {

// Has no destructor that calls close(), so its override is gone by the time the base destructor
// finds the client still running.
class ForgetfulClient : public UdpClient
{
public:
    void onReceive(UdpClientRequest &, int, UdpClientResponse &) override { }
};

} // namespace

TEST(UdpClientDeathTest, DerivedClientMustCloseItself)
{
    // This style runs the death statement in a freshly started copy of the test program, which
    // avoids forking a process that may have other threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            ForgetfulClient forgetful;
            forgetful.open(9);
        },
        "qel::UdpClient destroyed while it runs");
    // A client that is no subclass has no override to lose, so it may go out of scope while open.
    UdpClient plain;
    plain.open(9);
}
