// A silent connection while no new connection to its peer can be made is the link's silence,
// not the connection's: it is kept, up to its patience, and once new connections work again for
// as long again as the link was down. Where new connections work all along, silence ends the
// connection at its limit, as it always has.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "http/exchange.h"
#include "tests/support/loopback.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

double Seconds(Clock::duration duration) {
    return std::chrono::duration<double>(duration).count();
}

// A plain HTTP peer on loopback that takes one request and answers it only when told. Its
// listener can be made to take no new connection at all: with its queue of connections waiting
// to be accepted full, the system drops every new one's first segment, as a link that is down
// would, while the connection it took goes on.
class LinkPeer {
  public:
    LinkPeer() : port_(test_support::ListenOnLoopback(listener_, 0)) {
        if (port_ == 0) throw std::runtime_error("link peer: no listener");
        thread_ = std::thread([this] { Serve(); });
    }
    ~LinkPeer() {
        stop_ = true;
        thread_.join();
        for (int fd : {listener_, connection_, filler_}) {
            if (fd >= 0) ::close(fd);
        }
    }

    uint16_t Port() const { return port_; }
    bool RequestRead() const { return requestRead_; }

    // New connections get nowhere from now on: one that the peer does not take fills the queue.
    void CutNewConnections() {
        std::lock_guard lock(mutex_);
        accepting_ = false;
        filler_ = test_support::FillAcceptQueue(port_);
        if (filler_ < 0) throw std::runtime_error("link peer: the queue could not be filled");
    }
    // New connections are taken (and closed) again.
    void LetNewConnectionsIn() {
        std::lock_guard lock(mutex_);
        accepting_ = true;
    }
    void Answer() { answer_ = true; }

  private:
    void Serve() {
        std::string request;
        while (!stop_) {
            pollfd entry{listener_, POLLIN, 0};
            {
                std::lock_guard lock(mutex_);
                if (accepting_ && ::poll(&entry, 1, 0) > 0) {
                    const int taken = ::accept(listener_, nullptr, nullptr);
                    if (connection_ < 0) {
                        connection_ = taken;
                    } else if (taken >= 0) {
                        ::close(taken);
                    }
                }
            }
            char buffer[4096];
            ssize_t got = 0;
            while (connection_ >= 0 &&
                   (got = ::recv(connection_, buffer, sizeof buffer, MSG_DONTWAIT)) > 0) {
                request.append(buffer, static_cast<std::size_t>(got));
            }
            requestRead_ = requestRead_ || request.find("\r\n\r\n") != std::string::npos;
            if (answer_.exchange(false) && connection_ >= 0) {
                const std::string text = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n";
                (void)!::send(connection_, text.data(), text.size(), MSG_NOSIGNAL);
            }
            std::this_thread::sleep_for(10ms);
        }
    }

    int listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    int connection_ = -1;
    int filler_ = -1;
    uint16_t port_ = 0;
    std::mutex mutex_;
    bool accepting_ = true;
    std::atomic<bool> answer_{false};
    std::atomic<bool> requestRead_{false};
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// What the peer's links do once the request is in: at the given seconds, the way to the peer
// goes or comes back, and the peer answers.
struct Story {
    const char* name;
    std::vector<std::pair<double, const char*>> events;  // "cut", "back", "answer"
    bool answered;
    bool linkDown;  // of a failure
    double atLeast;
    double atMost;
};

struct Outcome {
    http::Result result;
    double seconds = 0;  // from the request's start
    Clock::time_point ended{};
};

Outcome Live(const Story& story, const http::Limits& limits) {
    LinkPeer peer;
    Outcome outcome;
    std::thread events([&] {
        const Clock::time_point deadline = Clock::now() + 10s;
        while (!peer.RequestRead() && Clock::now() < deadline) {
            std::this_thread::sleep_for(10ms);
        }
        const Clock::time_point read = Clock::now();
        for (const auto& [at, what] : story.events) {
            std::this_thread::sleep_until(read + std::chrono::duration_cast<Clock::duration>(
                                                     std::chrono::duration<double>(at)));
            const std::string event = what;
            if (event == "cut") {
                peer.CutNewConnections();
            } else if (event == "back") {
                peer.LetNewConnectionsIn();
            } else {
                peer.Answer();
            }
        }
    });
    http::Request request;
    request.tls = false;
    request.server = {"127.0.0.1", peer.Port()};
    request.target = "/";
    request.limits = limits;
    const Clock::time_point start = Clock::now();
    outcome.result = http::Send(request);
    outcome.ended = Clock::now();
    outcome.seconds = Seconds(outcome.ended - start);
    events.join();
    return outcome;
}

TEST(LinkWatch, ASilenceIsKeptOnlyWhileNoNewConnectionCanBeMade) {
    http::Limits limits;
    limits.connect = 1s;
    limits.sendInactivity = 4s;
    limits.receiveInactivity = 4s;
    limits.linkDownPatience = 30s;
    const std::vector<Story> stories = {
        // As when an address changed: the connection's silence ends it at the limit.
        {"new connections work all along", {}, false, false, 3.9, 7},
        {"the link goes for good", {{0, "cut"}}, false, true, 29.9, 34},
        // TCP's resend comes within as long again as the link was down.
        {"the link comes back, then the answer",
         {{0, "cut"}, {6, "back"}, {8, "answer"}},
         true,
         false,
         7.9,
         12},
        {"the link comes back, the answer never", {{0, "cut"}, {6, "back"}}, false, false, 12, 25},
    };
    std::vector<Outcome> outcomes(stories.size());
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < stories.size(); ++i) {
        threads.emplace_back([&, i] { outcomes[i] = Live(stories[i], limits); });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    for (std::size_t i = 0; i < stories.size(); ++i) {
        const Story& story = stories[i];
        const http::Result& result = outcomes[i].result;
        SCOPED_TRACE(story.name);
        std::printf("%s: ended after %.1f s\n", story.name, outcomes[i].seconds);
        EXPECT_GE(outcomes[i].seconds, story.atLeast);
        EXPECT_LE(outcomes[i].seconds, story.atMost);
        if (story.answered) {
            ASSERT_TRUE(result.Answered()) << result.detail;
            EXPECT_EQ(result.response.status, 200);
            continue;
        }
        ASSERT_FALSE(result.Answered());
        EXPECT_EQ(*result.failure, http::Failure::kReceive);
        EXPECT_EQ(result.cause, http::Cause::kSilence);
        EXPECT_EQ(result.linkDown, story.linkDown);
        // Nothing moved after the request went out.
        ASSERT_TRUE(result.lastMoved);
        EXPECT_GE(Seconds(outcomes[i].ended - *result.lastMoved), story.atLeast - 0.5);
    }
}

// Without patience, nothing is tried: the limit ends the silence whatever the link does.
TEST(LinkWatch, WithoutPatienceASilenceEndsAtItsLimit) {
    http::Limits limits;
    limits.connect = 1s;
    limits.receiveInactivity = 3s;
    const Outcome outcome =
        Live({"the link goes for good", {{0, "cut"}}, false, false, 0, 0}, limits);
    ASSERT_FALSE(outcome.result.Answered());
    EXPECT_EQ(outcome.result.cause, http::Cause::kSilence);
    EXPECT_FALSE(outcome.result.linkDown);
    EXPECT_LT(outcome.seconds, 5);
}

// A connection that cannot be made for want of a way there is told from one the server refuses,
// or one that came up but whose TLS handshake went unanswered.
TEST(LinkWatch, AConnectTimeOutIsALinkDownARefusalIsNot) {
    LinkPeer full;
    full.CutNewConnections();
    LinkPeer silent;
    const int closed = ::socket(AF_INET, SOCK_STREAM, 0);
    const uint16_t closedPort = [closed] {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        ::bind(closed, reinterpret_cast<sockaddr*>(&address), length);
        ::getsockname(closed, reinterpret_cast<sockaddr*>(&address), &length);
        return ntohs(address.sin_port);
    }();
    const struct {
        uint16_t port;
        bool tls;
        bool linkDown;
    } cases[] = {
        {full.Port(), false, true}, {closedPort, false, false}, {silent.Port(), true, false}};
    for (const auto& [port, tls, linkDown] : cases) {
        http::Request request;
        request.tls = tls;
        request.server = {"127.0.0.1", port};
        request.limits.connect = 1s;
        const http::Result result = http::Send(request);
        ASSERT_FALSE(result.Answered());
        EXPECT_EQ(*result.failure, http::Failure::kConnect);
        EXPECT_EQ(result.linkDown, linkDown) << port;
        EXPECT_FALSE(result.lastMoved);
    }
    ::close(closed);
}

}  // namespace
