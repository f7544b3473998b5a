#include <gtest/gtest.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "http/exchange.h"
#include "tests/peers/fake_store/fake_store.h"
#include "tests/peers/fake_store/test_environment.h"
#include "tests/support/loopback.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// An HTTP peer on loopback, plain or with TLS, with a small receive buffer, so that what it has
// not read stays in the client's send queue. It reads `pace` bytes every `tick` (none at all
// when pace is 0) and, once the request is in, answers 200 or says nothing. One that refuses
// answers 403 once it has read `refuseAfter` bytes, and reads no more.
class SlowPeer {
  public:
    struct Pace {
        std::size_t bytes = 0;
        std::chrono::milliseconds tick{100};
        bool answers = true;
        std::size_t refuseAfter = 0;
    };

    // With a CA, TLS with its server certificate.
    explicit SlowPeer(Pace pace, const fake_store::TestCa* ca = nullptr) : pace_(pace) {
        if (ca) {
            tls_.reset(SSL_CTX_new(TLS_server_method()));
            SSL_CTX_use_certificate_chain_file(tls_.get(), ca->ServerCert().c_str());
            SSL_CTX_use_PrivateKey_file(tls_.get(), ca->ServerKey().c_str(), SSL_FILETYPE_PEM);
        }
        const int small = 16 * 1024;
        ::setsockopt(listen_fd_, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        port_ = test_support::ListenOnLoopback(listen_fd_);
        thread_ = std::thread([this] { Serve(); });
    }
    ~SlowPeer() {
        stop_ = true;
        thread_.join();
        ::close(listen_fd_);
    }

    uint16_t Port() const { return port_; }
    std::size_t BytesRead() const { return read_.load(); }
    // When the last byte of the request was read; empty while it was not.
    Clock::time_point RequestReadAt() const {
        std::lock_guard lock(mutex_);
        return request_read_at_;
    }

  private:
    bool Waited(int fd) const {
        pollfd entry{fd, POLLIN, 0};
        return ::poll(&entry, 1, 50) > 0;
    }

    void Serve() {
        int connection = -1;
        while (!stop_ && connection < 0) {
            if (Waited(listen_fd_)) connection = ::accept(listen_fd_, nullptr, nullptr);
        }
        std::unique_ptr<SSL, decltype(&SSL_free)> ssl(nullptr, &SSL_free);
        if (tls_ && connection >= 0) {
            ssl.reset(SSL_new(tls_.get()));
            SSL_set_fd(ssl.get(), connection);
            if (SSL_accept(ssl.get()) != 1) ssl.reset();
        }
        // Up to `size` bytes that are there now; 0 when none are.
        const auto receive = [&](char* into, std::size_t size) -> std::size_t {
            if (tls_) {
                if (!ssl || (SSL_pending(ssl.get()) == 0 && !Readable(connection))) return 0;
                return static_cast<std::size_t>(
                    std::max(0, SSL_read(ssl.get(), into, static_cast<int>(size))));
            }
            return static_cast<std::size_t>(
                std::max<ssize_t>(0, ::recv(connection, into, size, MSG_DONTWAIT)));
        };
        const auto answer = [&](const std::string& text) {
            if (tls_) {
                if (ssl) SSL_write(ssl.get(), text.data(), static_cast<int>(text.size()));
            } else {
                (void)!::send(connection, text.data(), text.size(), MSG_NOSIGNAL);
            }
        };
        std::string request;
        bool answered = false;
        bool refused = false;
        Clock::time_point next = Clock::now();
        while (!stop_) {
            if (pace_.refuseAfter > 0 && !refused && request.size() >= pace_.refuseAfter) {
                answer("HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n");
                refused = answered = true;
            }
            if (pace_.bytes == 0 || refused || RequestComplete(request) || Clock::now() < next) {
                std::this_thread::sleep_for(10ms);
                if (!answered && pace_.answers && RequestComplete(request)) {
                    answer("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
                    answered = true;
                }
                continue;
            }
            next += pace_.tick;
            std::size_t taken = 0;
            char buffer[4096];
            while (taken < pace_.bytes) {
                const std::size_t got =
                    receive(buffer, std::min(sizeof buffer, pace_.bytes - taken));
                if (got == 0) break;
                request.append(buffer, got);
                taken += got;
            }
            read_ += taken;
            if (RequestComplete(request)) {
                std::lock_guard lock(mutex_);
                request_read_at_ = Clock::now();
            }
        }
        ssl.reset();
        if (connection >= 0) ::close(connection);
    }

    static bool Readable(int fd) {
        pollfd entry{fd, POLLIN, 0};
        return ::poll(&entry, 1, 0) > 0;
    }

    static bool RequestComplete(const std::string& request) {
        const std::size_t head_end = request.find("\r\n\r\n");
        if (head_end == std::string::npos) return false;
        const std::size_t length_at = request.find("Content-Length: ");
        if (length_at == std::string::npos || length_at > head_end) return true;
        const std::size_t length = std::stoul(request.substr(length_at + 16));
        return request.size() >= head_end + 4 + length;
    }

    const Pace pace_;
    std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> tls_{nullptr, &SSL_CTX_free};
    int listen_fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<std::size_t> read_{0};
    mutable std::mutex mutex_;
    Clock::time_point request_read_at_{};
    std::thread thread_;
};

// What a PUT of `size` pattern bytes saw: how much of the body curl took and when it took its
// last byte, and the bytes the peer had read when the progress first showed the whole body.
struct Put {
    http::Result result;
    Clock::time_point started_at = Clock::now();
    uint64_t taken_by_curl = 0;
    Clock::time_point handed_over_at{};
    Clock::time_point ended_at{};
    std::size_t peer_read_at_full_progress = 0;
    uint64_t highest_progress = 0;
};

Put SendPut(const SlowPeer& peer, bool tls, uint64_t size, const http::Limits& limits) {
    Put put;
    http::Request request;
    request.method = "PUT";
    request.tls = tls;
    request.server = {"localhost", peer.Port()};
    request.target = "/build.zip";
    request.headerLines = {"Expect:"};
    request.body.size = size;
    request.body.read = [&put, size](uint64_t at, char* into, std::size_t length) {
        std::memset(into, 'b', length);
        put.taken_by_curl = std::max(put.taken_by_curl, at + length);
        if (at + length == size) put.handed_over_at = Clock::now();
        return true;
    };
    request.body.onSent = [&put, &peer, size](uint64_t acknowledged) {
        put.highest_progress = acknowledged;
        if (acknowledged == size) put.peer_read_at_full_progress = peer.BytesRead();
    };
    request.limits = limits;
    put.result = http::Send(request);
    put.ended_at = Clock::now();
    return put;
}

double Seconds(Clock::duration duration) {
    return std::chrono::duration<double>(duration).count();
}

// A peer that takes the request slowly but steadily keeps it alive, however long the bytes the
// client handed over wait in its send queue: the answer's limit only starts once the peer has
// acknowledged the last byte. A peer that then says nothing fails it that limit later. The queue
// holds TLS records or plain bytes alike.
TEST(Silence, ARequestDrainingSlowlyFromTheSendQueueIsMovingUntilAcknowledged) {
    constexpr uint64_t kSize = 1024 * 1024;
    const http::Limits limits{3s, 2s, 1s};
    const fake_store::TestCa ca;
    ca.TrustInThisProcess();
    struct Case {
        bool tls;
        bool answers;
    };
    for (const Case c : {Case{false, true}, Case{false, false}, Case{true, true}}) {
        SCOPED_TRACE(std::string(c.tls ? "TLS, " : "plain, ") +
                     (c.answers ? "answers" : "never answers"));
        SlowPeer peer({32 * 1024, 100ms, c.answers}, c.tls ? &ca : nullptr);
        const Put put = SendPut(peer, c.tls, kSize, limits);
        const Clock::time_point read_at = peer.RequestReadAt();
        ASSERT_NE(read_at, Clock::time_point{})
            << "the peer never read the whole request: " << peer.BytesRead() << " bytes, "
            << put.result.detail << " " << static_cast<int>(put.result.cause) << " after "
            << Seconds(put.ended_at - put.started_at) << " s";
        // The case only shows something when the queue took longer to drain than the limit.
        ASSERT_GT(Seconds(read_at - put.handed_over_at), 1.5 * Seconds(limits.receiveInactivity));

        // The progress reached the whole body only once the peer held nearly all of it.
        EXPECT_EQ(put.highest_progress, kSize);
        EXPECT_GT(put.peer_read_at_full_progress, kSize - 256 * 1024);
        if (c.answers) {
            ASSERT_TRUE(put.result.Answered()) << put.result.detail;
            EXPECT_EQ(put.result.response.status, 200);
        } else {
            ASSERT_FALSE(put.result.Answered());
            EXPECT_EQ(*put.result.failure, http::Failure::kReceive);
            EXPECT_EQ(put.result.cause, http::Cause::kSilence);
            // Counted from the acknowledgement, which came at most a tick before the last read.
            EXPECT_GE(Seconds(put.ended_at - read_at), Seconds(limits.receiveInactivity) - 0.2);
        }
    }
}

// A peer that stops reading acknowledges nothing more: the request fails at the send limit, as
// it always has, and is not kept alive by the bytes waiting in the queue.
TEST(Silence, APeerThatStopsReadingEndsTheRequestAtTheSendLimit) {
    constexpr uint64_t kSize = 256 * 1024 * 1024;
    // The total limit only keeps a fault from hanging the test.
    const http::Limits limits{3s, 1s, 30s, 60s};
    SlowPeer peer({0, 100ms, false});
    const Put put = SendPut(peer, false, kSize, limits);
    ASSERT_FALSE(put.result.Answered());
    EXPECT_EQ(*put.result.failure, http::Failure::kSend);
    EXPECT_EQ(put.result.cause, http::Cause::kSilence);
    EXPECT_LT(Seconds(put.ended_at - put.started_at), 20);
    EXPECT_EQ(put.handed_over_at, Clock::time_point{}) << "the whole body was handed over";
    EXPECT_LT(put.highest_progress, kSize / 2);
}

// A peer that refuses the request early took only part of what the client handed over: the
// progress shows what it acknowledged with its answer, no more and no less, however much more
// was handed over and waits in the send queue.
TEST(Silence, AnEarlyRefusalCountsOnlyWhatThePeerTook) {
    constexpr uint64_t kSize = 64 * 1024 * 1024;
    constexpr std::size_t kRefuseAfter = 1024 * 1024;
    // The total limit only keeps a fault from hanging the test.
    const http::Limits limits{3s, 5s, 5s, 60s};
    SlowPeer peer({64 * 1024, 50ms, false, kRefuseAfter});
    const Put put = SendPut(peer, false, kSize, limits);
    ASSERT_TRUE(put.result.Answered()) << put.result.detail;
    EXPECT_EQ(put.result.response.status, 403);
    const std::size_t read = peer.BytesRead();
    ASSERT_GE(read, kRefuseAfter);
    // The case only shows something when far more went to the send queue than the peer took;
    // curl hands over all it took but the last piece of 64 KiB.
    ASSERT_GT(put.taken_by_curl, read + 512 * 1024);
    // Beyond what it read, the peer holds no more than its small receive buffer; it read the
    // request's head as well.
    EXPECT_LE(put.highest_progress, read + 64 * 1024);
    EXPECT_GE(put.highest_progress + 1024, read);
}

// A total limit that passes once the request went out ends it as the stage it reached: a body
// still on its way is a failure to send, an answer awaited one to receive; the cause stays the
// deadline.
TEST(Silence, ATotalLimitPassingAfterTheRequestWentOutEndsItInItsStage) {
    const struct {
        const char* name;
        SlowPeer::Pace pace;
        uint64_t size;
        http::Failure failure;
    } cases[] = {
        {"body on its way", {16 * 1024, 100ms, false}, 4 * 1024 * 1024, http::Failure::kSend},
        {"answer awaited", {1024 * 1024, 10ms, false}, 1024, http::Failure::kReceive},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SlowPeer peer(c.pace);
        const Put put = SendPut(peer, false, c.size, http::Limits{3s, 30s, 30s, 2s});
        ASSERT_FALSE(put.result.Answered());
        EXPECT_EQ(*put.result.failure, c.failure);
        EXPECT_EQ(put.result.cause, http::Cause::kDeadline);
        EXPECT_LT(Seconds(put.ended_at - put.started_at), 10);
    }
}

// An answer that trickles a byte now and then is never silent for long: the limit after the
// request ends it, counted from the request's start, whatever the connect limit; so does the
// answer limit, counted from the moment the peer acknowledged the whole request.
TEST(Silence, AnAnswerThatTricklesEndsAtTheLimitAfterTheRequestOrForTheAnswer) {
    const fake_store::TestCa ca;
    ca.TrustInThisProcess();
    fake_store::FakeStore store(ca.ServerCert(), ca.ServerKey());
    fake_store::Answer trickling{200, "{}"};
    trickling.trickle = 300ms;
    store.Answer("GET", "/slow", trickling);
    // The total limits only keep a fault from hanging the test.
    http::Limits forTheAnswer{3s, 2s, 2s, 20s};
    forTheAnswer.answer = 1500ms;
    const struct {
        const char* name;
        http::Limits limits;
        double atLeast;
    } cases[] = {{"after the request", http::Limits{300s, 2s, 2s, 20s, 3s}, 2.9},
                 {"for the answer", forTheAnswer, 1.4}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        http::Request request;
        request.server = {"localhost", static_cast<uint16_t>(store.Port())};
        request.target = "/slow";
        request.limits = c.limits;
        const Clock::time_point start = Clock::now();
        const http::Result result = http::Send(request);
        const double seconds = Seconds(Clock::now() - start);
        ASSERT_FALSE(result.Answered());
        EXPECT_EQ(*result.failure, http::Failure::kReceive);
        EXPECT_EQ(result.cause, http::Cause::kDeadline);
        EXPECT_GE(seconds, c.atLeast);
        EXPECT_LT(seconds, 10);
    }
}

// The answer limit leaves out the time the request itself takes, however slowly the peer
// acknowledges it.
TEST(Silence, TheAnswerLimitStartsOnceThePeerHasTheWholeRequest) {
    http::Limits limits{3s, 2s, 2s};
    limits.answer = 1500ms;
    SlowPeer peer({32 * 1024, 100ms, true});
    const Put put = SendPut(peer, false, 1024 * 1024, limits);
    ASSERT_TRUE(put.result.Answered()) << put.result.detail;
    // The case only shows something when the body took longer than the answer limit.
    ASSERT_GT(Seconds(peer.RequestReadAt() - put.started_at), 2 * 1.5);
}

}  // namespace
