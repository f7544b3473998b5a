// The socket a request's send queue is read from is the one curl uses for it now: the thread's
// list holds only sockets curl has open, and a socket is known by both its ends, addresses and
// ports.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "http/curl_exchange.h"
#include "http/exchange.h"

namespace {

using namespace std::chrono_literals;

sockaddr_in Address(const char* ip, uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    inet_pton(AF_INET, ip, &address.sin_addr);
    return address;
}

uint16_t PortOf(int fd) {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    return ntohs(address.sin_port);
}

// A socket bound to ip:port (0: any free port), listening or not.
int Bound(const char* ip, uint16_t port, bool listening) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    const sockaddr_in address = Address(ip, port);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        (listening && ::listen(fd, 4) != 0)) {
        throw std::runtime_error(std::string("cannot bind ") + ip + ":" + std::to_string(port));
    }
    return fd;
}

void Connect(int fd, const char* ip, uint16_t port) {
    const sockaddr_in address = Address(ip, port);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        throw std::runtime_error(std::string("cannot connect to ") + ip);
    }
}

// Two connections whose ports are the same at both ends, between other addresses: each is found
// by its own ends, whichever came first.
TEST(ConnectionSocket, IsKnownByBothAddressesAsWellAsBothPorts) {
    const int firstListener = Bound("127.0.0.1", 0, true);
    const uint16_t peerPort = PortOf(firstListener);
    const int secondListener = Bound("127.0.0.3", peerPort, true);
    const int first = Bound("127.0.0.1", 0, false);
    const uint16_t localPort = PortOf(first);
    Connect(first, "127.0.0.1", peerPort);
    const int second = Bound("127.0.0.2", localPort, false);
    Connect(second, "127.0.0.3", peerPort);

    for (const std::vector<curl_socket_t>& sockets :
         {std::vector<curl_socket_t>{first, second}, std::vector<curl_socket_t>{second, first}}) {
        EXPECT_EQ(
            http::FindConnectionSocket(sockets, {"127.0.0.1", localPort, "127.0.0.1", peerPort}),
            first);
        EXPECT_EQ(
            http::FindConnectionSocket(sockets, {"127.0.0.2", localPort, "127.0.0.3", peerPort}),
            second);
        EXPECT_EQ(
            http::FindConnectionSocket(sockets, {"127.0.0.2", localPort, "127.0.0.1", peerPort}),
            CURL_SOCKET_BAD);
    }
    for (int fd : {first, second, firstListener, secondListener}) {
        ::close(fd);
    }
}

// A plain HTTP peer on loopback that answers every request with 200 and, when asked, closes the
// connection after the answer, saying so.
class AnsweringPeer {
  public:
    explicit AnsweringPeer(bool closeAfterAnswer)
        : listener_(Bound("127.0.0.1", 0, true)), close_(closeAfterAnswer) {
        thread_ = std::thread([this] { Serve(); });
    }
    ~AnsweringPeer() {
        stop_ = true;
        thread_.join();
        ::close(listener_);
    }
    uint16_t Port() const { return PortOf(listener_); }
    // Closes the connections it holds.
    void Hangup() { hangup_ = true; }

  private:
    void Serve() {
        std::vector<int> connections;
        std::vector<std::string> requests;
        while (!stop_) {
            pollfd entry{listener_, POLLIN, 0};
            if (::poll(&entry, 1, 10) > 0) {
                connections.push_back(::accept(listener_, nullptr, nullptr));
                requests.emplace_back();
            }
            for (std::size_t i = 0; i < connections.size(); ++i) {
                char buffer[4096];
                ssize_t got = 0;
                while (connections[i] >= 0 &&
                       (got = ::recv(connections[i], buffer, sizeof buffer, MSG_DONTWAIT)) > 0) {
                    requests[i].append(buffer, static_cast<std::size_t>(got));
                }
                if (requests[i].find("\r\n\r\n") != std::string::npos) {
                    requests[i].clear();
                    const std::string answer = std::string("HTTP/1.1 200 OK\r\n") +
                                               (close_ ? "Connection: close\r\n" : "") +
                                               "Content-Length: 0\r\n\r\n";
                    (void)!::send(connections[i], answer.data(), answer.size(), MSG_NOSIGNAL);
                    if (close_) {
                        ::close(std::exchange(connections[i], -1));
                    }
                }
            }
            if (hangup_.exchange(false)) {
                for (int& fd : connections) {
                    if (fd >= 0) ::close(std::exchange(fd, -1));
                }
            }
        }
        for (int fd : connections) {
            if (fd >= 0) ::close(fd);
        }
    }

    int listener_;
    bool close_;
    std::atomic<bool> hangup_{false};
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

http::Result Get(uint16_t port, bool ownConnection) {
    http::Request request;
    request.tls = false;
    request.server = {"127.0.0.1", port};
    request.target = "/";
    request.ownConnection = ownConnection;
    return http::Send(request);
}

// The other end of every socket the thread holds: each must be a live connection to the peer.
std::vector<uint16_t> PeerPortsOfThisThread() {
    std::vector<uint16_t> ports;
    for (curl_socket_t socket : http::OpenSocketsOfThisThread()) {
        sockaddr_in address{};
        socklen_t length = sizeof address;
        ports.push_back(getpeername(socket, reinterpret_cast<sockaddr*>(&address), &length) == 0
                            ? ntohs(address.sin_port)
                            : 0);
    }
    return ports;
}

// Whatever closes a connection, curl or the peer, its socket leaves the list: a number the
// system hands out again is never taken for the connection that had it.
TEST(ConnectionSocket, ASocketLeavesTheListWhenCurlClosesIt) {
    // A thread of its own: its handle and list start empty.
    std::thread([] {
        AnsweringPeer closing(true);
        AnsweringPeer keeping(false);
        ASSERT_TRUE(Get(closing.Port(), true).Answered());
        EXPECT_EQ(PeerPortsOfThisThread(), std::vector<uint16_t>{});
        ASSERT_TRUE(Get(closing.Port(), false).Answered());
        EXPECT_EQ(PeerPortsOfThisThread(), std::vector<uint16_t>{});

        ASSERT_TRUE(Get(keeping.Port(), false).Answered());
        EXPECT_EQ(PeerPortsOfThisThread(), std::vector<uint16_t>{keeping.Port()});
        ASSERT_TRUE(Get(keeping.Port(), false).Answered());
        EXPECT_EQ(PeerPortsOfThisThread(), std::vector<uint16_t>{keeping.Port()});
        keeping.Hangup();
        std::this_thread::sleep_for(100ms);
        ASSERT_TRUE(Get(keeping.Port(), false).Answered());
        EXPECT_EQ(PeerPortsOfThisThread(), std::vector<uint16_t>{keeping.Port()});
    }).join();
}

}  // namespace
