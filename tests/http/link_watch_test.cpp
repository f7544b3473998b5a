// A silent connection is judged by what its own TCP state shows and by new connections to its
// peer: a server that says nothing (or never takes the connection) ends at the silence limit; a
// link that is down (its packets dropped, as on the shaped link) keeps it up to the patience; a
// connection that new ones replace ends at the limit; a link back before the connection's own
// resend keeps it for that resend, even where that resend is lost to the link dropping again.
// Each test runs on a link of its own (tests/peers/shaped_link).
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "http/exchange.h"
#include "tests/peers/shaped_link/shaped_link.h"
#include "tests/support/loopback.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using shaped_link::LinkDrop;

// Fast: the tests are about drops, not the rate.
const shaped_link::LinkShape kFastLink{"100mbit", 0};
// TCP here waits at least 4 s to resend, as a sender whose round trips varied widely, or one that
// probes the link's rate, comes to wait.
const shaped_link::LinkShape kSlowResendsLink{"20mbit", 0, false, 4000ms};
constexpr uint64_t kSeventeenSecondsOfIt = 40 * 1024 * 1024;

double Seconds(Clock::duration duration) {
    return std::chrono::duration<double>(duration).count();
}

// A plain HTTP peer on loopback that reads one request, and answers it when told or, with
// `answerWhenRead`, once it has read it whole. One that never takes connections leaves the
// first in its listener's queue, where the system acknowledges its bytes while no program reads
// them.
class LinkPeer {
  public:
    explicit LinkPeer(bool takesConnections = true, bool answerWhenRead = false)
        : port_(test_support::ListenOnLoopback(listener_, takesConnections ? 8 : 0)),
          takes_(takesConnections),
          answerWhenRead_(answerWhenRead) {
        if (port_ == 0) throw std::runtime_error("link peer: no listener");
        thread_ = std::thread([this] { Serve(); });
    }
    ~LinkPeer() {
        stop_ = true;
        thread_.join();
        for (int fd : {listener_, connection_}) {
            if (fd >= 0) ::close(fd);
        }
    }

    uint16_t Port() const { return port_; }
    // The whole request is in, or for a peer that takes no connection, its first connection is
    // queued and the request went out.
    bool RequestRead() const { return requestRead_; }
    void Answer() { answer_ = true; }

  private:
    void Serve() {
        std::string request;
        while (!stop_) {
            pollfd entry{listener_, POLLIN, 0};
            if (takes_ && connection_ < 0 && ::poll(&entry, 1, 0) > 0) {
                connection_ = ::accept(listener_, nullptr, nullptr);
            }
            if (!takes_ && ::poll(&entry, 1, 0) > 0) {
                std::this_thread::sleep_for(300ms);  // the request's bytes follow the handshake
                requestRead_ = true;
            }
            char buffer[65536];
            ssize_t got = 0;
            while (connection_ >= 0 &&
                   (got = ::recv(connection_, buffer, sizeof buffer, MSG_DONTWAIT)) > 0) {
                request.append(buffer, static_cast<std::size_t>(got));
            }
            if (!requestRead_ && Complete(request)) {
                requestRead_ = true;
                answer_ = answer_ || answerWhenRead_;
            }
            if (connection_ >= 0 && answer_.exchange(false)) {
                const std::string text = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n";
                (void)!::send(connection_, text.data(), text.size(), MSG_NOSIGNAL);
            }
            std::this_thread::sleep_for(5ms);
        }
    }

    static bool Complete(const std::string& request) {
        const std::size_t headEnd = request.find("\r\n\r\n");
        if (headEnd == std::string::npos) return false;
        const std::size_t lengthAt = request.find("Content-Length: ");
        if (lengthAt == std::string::npos || lengthAt > headEnd) return true;
        return request.size() >= headEnd + 4 + std::stoul(request.substr(lengthAt + 16));
    }

    int listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    int connection_ = -1;
    uint16_t port_ = 0;
    bool takes_;
    bool answerWhenRead_;
    std::atomic<bool> answer_{false};
    std::atomic<bool> requestRead_{false};
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

struct Outcome {
    http::Result result;
    double seconds = 0;  // from the request's start
    Clock::time_point ended{};
};

// A request with `bodySize` bytes of body to the peer.
Outcome SendTo(const LinkPeer& peer, const http::Limits& limits, uint64_t bodySize = 0) {
    http::Request request;
    request.method = bodySize > 0 ? "PUT" : "GET";
    request.tls = false;
    request.server = {"127.0.0.1", peer.Port()};
    request.target = "/";
    request.headerLines = {"Expect:"};
    request.body.size = bodySize;
    request.body.read = [](uint64_t, char* into, std::size_t size) {
        std::fill(into, into + size, 'b');
        return true;
    };
    request.limits = limits;
    Outcome outcome;
    const Clock::time_point start = Clock::now();
    outcome.result = http::Send(request);
    outcome.ended = Clock::now();
    outcome.seconds = Seconds(outcome.ended - start);
    return outcome;
}

// What happens once the request is in: the way to the peer drops (for `dropFor`, or for good
// when zero; only for the connection open then, while new ones get through, when
// `onlyTheConnection`), and the peer answers at `answerAt` (never when negative).
struct Story {
    const char* name;
    bool takesConnections;
    bool drops;
    bool onlyTheConnection;
    std::chrono::seconds dropFor;
    double answerAt;
    // What the outcome must be: answered, or a failure for want of a way (linkDown) or not.
    bool answered;
    bool linkDown;
    double atLeast;
    double atMost;
};

const Story kStories[] = {
    // As when an address changed: the connection's silence ends it at the limit.
    {"gone-while-new-ones-work", true, true, true, 0s, -1, false, false, 3.9, 8},
    {"link-gone-for-good", true, true, false, 0s, -1, false, true, 29.9, 34},
    {"link-back-then-answer", true, true, false, 6s, 8, true, false, 7.9, 12},
    // The connection lives, but its answer never comes: a failure that the drop cost.
    {"link-back-answer-never", true, true, false, 6s, -1, false, true, 12, 25},
    // The peer's system acknowledges what no program reads: reachable, and silent.
    {"never-taken", false, false, false, 0s, -1, false, false, 3.9, 8},
    {"silent-server", true, false, false, 0s, -1, false, false, 3.9, 8},
};

void Live(const Story& story) {
    http::Limits limits;
    limits.connect = 1s;
    limits.sendInactivity = 4s;
    limits.receiveInactivity = 4s;
    limits.linkDownPatience = 30s;
    LinkPeer peer(story.takesConnections);
    std::optional<LinkDrop> drop;
    std::thread events([&] {
        const Clock::time_point deadline = Clock::now() + 10s;
        while (!peer.RequestRead() && Clock::now() < deadline) {
            std::this_thread::sleep_for(10ms);
        }
        const Clock::time_point read = Clock::now();
        if (story.drops) {
            drop.emplace(
                0ms, story.dropFor,
                story.onlyTheConnection ? LinkDrop::Kind::kConnectionsTo : LinkDrop::Kind::kPort,
                peer.Port());
        }
        if (story.answerAt >= 0) {
            std::this_thread::sleep_until(read +
                                          std::chrono::duration_cast<Clock::duration>(
                                              std::chrono::duration<double>(story.answerAt)));
            peer.Answer();
        }
    });
    const Outcome outcome = SendTo(peer, limits);
    events.join();
    const http::Result& result = outcome.result;
    std::printf("%s: ended after %.1f s\n", story.name, outcome.seconds);
    EXPECT_GE(outcome.seconds, story.atLeast);
    EXPECT_LE(outcome.seconds, story.atMost);
    if (story.answered) {
        ASSERT_TRUE(result.Answered()) << result.detail;
        EXPECT_EQ(result.response.status, 200);
        return;
    }
    ASSERT_FALSE(result.Answered());
    EXPECT_EQ(*result.failure, http::Failure::kReceive);
    EXPECT_EQ(result.cause, http::Cause::kSilence);
    EXPECT_EQ(result.linkDown, story.linkDown);
    // Nothing moved after the request went out.
    ASSERT_TRUE(result.lastMoved);
    EXPECT_GE(Seconds(outcome.ended - *result.lastMoved), story.atLeast - 0.5);
}

TEST(LinkWatch, ASilenceIsKeptOnlyWhileTheLinkIsDown) {
    shaped_link::RunEachCaseOnALinkOfItsOwn(kStories, kFastLink, 120s, Live);
}

// A drop that ends while a try waits for its handshake: the try connects in time, so the link
// works, but the connection's resend timer, backed off during the drop, fires only after the
// silence limit. The connection is kept for that resend and carries on. The connect limit lets
// the try's third handshake segment in.
TEST(LinkWatch, ALinkBackBeforeTheConnectionsResendKeepsTheConnectionForIt) {
    if (!shaped_link::OnShapedLink(kSlowResendsLink)) {
        return shaped_link::RunThisTestOnIt(kSlowResendsLink, 120s);
    }
    LinkPeer peer(true, true);
    http::Limits limits;
    limits.connect = 5s;
    limits.linkDownPatience = 90s;
    const LinkDrop drop(4s, 4800ms, LinkDrop::Kind::kPort, peer.Port());
    const Outcome outcome = SendTo(peer, limits, kSeventeenSecondsOfIt);
    std::printf("the upload ended after %.1f s\n", outcome.seconds);
    ASSERT_TRUE(drop.BeganAt()) << "the upload ended before the drop";
    ASSERT_TRUE(outcome.result.Answered()) << outcome.result.detail;
    EXPECT_EQ(outcome.result.response.status, 200);
    EXPECT_EQ(outcome.result.response.timesSent, 1);
}

// The program's own connection to the peer on `port`, as its system shows it: the socket of this
// process, connected there, with bytes waiting for the peer (the watch's tries send none).
std::optional<tcp_info> ConnectionTo(uint16_t port) {
    for (int fd = 3; fd < 1024; ++fd) {
        sockaddr_in peer{};
        socklen_t length = sizeof peer;
        tcp_info info{};
        socklen_t infoLength = sizeof info;
        if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) == 0 &&
            peer.sin_family == AF_INET && ntohs(peer.sin_port) == port &&
            ::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &infoLength) == 0 &&
            info.tcpi_state == TCP_ESTABLISHED && info.tcpi_unacked > 0) {
            return info;
        }
    }
    return std::nullopt;
}

// The link drops, comes back, and drops again just around the connection's next resend, back
// again before an answer to it could come: tries made once the answer was due connect, yet the
// resend was lost to the link, not to a connection that is gone. The connection is kept for its
// following resend and carries on.
TEST(LinkWatch, AResendLostToTheLinkDroppingAgainIsNotTakenForAConnectionGone) {
    if (!shaped_link::OnShapedLink(kSlowResendsLink)) {
        return shaped_link::RunThisTestOnIt(kSlowResendsLink, 150s);
    }
    LinkPeer peer(true, true);
    http::Limits limits;
    limits.linkDownPatience = 90s;
    std::optional<LinkDrop> first;
    std::optional<LinkDrop> second;
    std::string placed;
    std::thread events([&] {
        first.emplace(4s, 4800ms, LinkDrop::Kind::kPort, peer.Port());
        std::this_thread::sleep_for(9s);  // the first drop is over by then, its resends backed off
        const std::optional<tcp_info> connection = ConnectionTo(peer.Port());
        if (!connection) {
            placed = "no connection with bytes waiting after the first drop";
            return;
        }
        const auto resendIn = std::chrono::microseconds(connection->tcpi_rto) -
                              std::chrono::milliseconds(connection->tcpi_last_data_sent);
        if (resendIn < 500ms) {
            placed = "the connection's resend is not far enough off to drop the link around it";
            return;
        }
        second.emplace(std::chrono::duration_cast<std::chrono::milliseconds>(resendIn) - 300ms,
                       1800ms, LinkDrop::Kind::kPort, peer.Port());
    });
    const Outcome outcome = SendTo(peer, limits, kSeventeenSecondsOfIt);
    events.join();
    std::printf("the upload ended after %.1f s\n", outcome.seconds);
    ASSERT_TRUE(placed.empty()) << placed;
    ASSERT_TRUE(second && second->BeganAt()) << "the upload ended before the second drop";
    ASSERT_TRUE(outcome.result.Answered()) << outcome.result.detail;
    EXPECT_EQ(outcome.result.response.status, 200);
    EXPECT_EQ(outcome.result.response.timesSent, 1);
}

// A link back only shortly before the patience ends, with the connection's next resend due after
// it: that resend would come too late, so the connection is given up at once, and the failure is
// the drop's. The request had been moving longer than the resend is away, so sending it again
// would not be quicker: only the patience decides.
TEST(LinkWatch, AResendDueOnlyAfterThePatienceIsNotWaitedFor) {
    if (!shaped_link::OnShapedLink(kSlowResendsLink)) {
        return shaped_link::RunThisTestOnIt(kSlowResendsLink, 120s);
    }
    constexpr uint64_t kBody = 80 * 1024 * 1024;  // half a minute of the link
    LinkPeer peer(true, true);
    http::Limits limits;
    limits.connect = 1s;
    limits.sendInactivity = 4s;
    limits.linkDownPatience = 25s;
    // Resends 4, 12 and 28 s into the silence: the link is back before the third, which is
    // due after the patience.
    const LinkDrop drop(10s, 20s, LinkDrop::Kind::kPort, peer.Port());
    const Outcome outcome = SendTo(peer, limits, kBody);
    ASSERT_TRUE(drop.BeganAt()) << "the upload ended before the drop";
    ASSERT_FALSE(outcome.result.Answered());
    ASSERT_TRUE(outcome.result.lastMoved);
    const double silence = Seconds(outcome.ended - *outcome.result.lastMoved);
    std::printf("given up after %.1f s of silence\n", silence);
    EXPECT_EQ(outcome.result.cause, http::Cause::kSilence);
    EXPECT_TRUE(outcome.result.linkDown);
    // Not before the link is back (the silence itself begins once the send queue is full, some
    // time into the drop), and at once then.
    EXPECT_GE(Seconds(outcome.ended - *drop.BeganAt()), 20);
    EXPECT_LT(silence, 24);
}

// Without patience, nothing is tried: the limit ends the silence whatever the link does.
TEST(LinkWatch, WithoutPatienceASilenceEndsAtItsLimit) {
    if (!shaped_link::OnShapedLink(kFastLink)) {
        return shaped_link::RunThisTestOnIt(kFastLink, 60s);
    }
    http::Limits limits;
    limits.connect = 1s;
    limits.receiveInactivity = 3s;
    LinkPeer peer;
    std::thread events([&] {
        while (!peer.RequestRead()) {
            std::this_thread::sleep_for(10ms);
        }
        LinkDrop::ForGood(LinkDrop::Kind::kPort, peer.Port());
    });
    const Outcome outcome = SendTo(peer, limits);
    events.join();
    ASSERT_FALSE(outcome.result.Answered());
    EXPECT_EQ(outcome.result.cause, http::Cause::kSilence);
    EXPECT_FALSE(outcome.result.linkDown);
    EXPECT_LT(outcome.seconds, 5);
}

// A connection that cannot be made for want of a way there (its packets dropped) is told from one
// the server refuses, or one that came up but whose TLS handshake went unanswered.
TEST(LinkWatch, AConnectTimeOutIsALinkDownARefusalIsNot) {
    if (!shaped_link::OnShapedLink(kFastLink)) {
        return shaped_link::RunThisTestOnIt(kFastLink, 60s);
    }
    LinkPeer dropped;
    LinkDrop::ForGood(LinkDrop::Kind::kPort, dropped.Port());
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
        {dropped.Port(), false, true}, {closedPort, false, false}, {silent.Port(), true, false}};
    for (const auto& [port, tls, linkDown] : cases) {
        http::Request request;
        request.tls = tls;
        request.server = {"127.0.0.1", port};
        request.limits.connect = 1s;
        const http::Result result = http::Send(request);
        ASSERT_FALSE(result.Answered());
        EXPECT_EQ(*result.failure, http::Failure::kConnect);
        EXPECT_EQ(result.linkDown, linkDown) << port;
        // Only the TLS handshake came after a connection.
        EXPECT_EQ(result.lastMoved.has_value(), tls) << port;
    }
    ::close(closed);
}

}  // namespace
