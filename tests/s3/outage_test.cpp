// The S3 client while no way to its server can be found for a while, as over a link that is
// down: connections that cannot be made cost a request nothing while the outage is young, and
// the abort after a failure outlasts a short one.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <optional>
#include <stdexcept>
#include <thread>

#include "tests/peers/s3/fault_proxy.h"
#include "tests/s3/transfer_fixture.h"
#include "tests/support/loopback.h"

namespace s3_test {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// A loopback port where no connection can be made: its listener's queue of connections waiting
// to be accepted is full, so the system drops every new one's first segment, as a link that is
// down would. Opening it frees the port for a server.
class Gate {
  public:
    Gate()
        : port_(test_support::ListenOnLoopback(listener_, 0)),
          filler_(test_support::FillAcceptQueue(port_)) {
        if (port_ == 0 || filler_ < 0) throw std::runtime_error("gate: no full listener");
    }
    ~Gate() { Open(); }

    uint16_t Port() const { return port_; }
    std::string Endpoint() const { return "http://127.0.0.1:" + std::to_string(port_); }
    void Open() {
        for (int* fd : {&filler_, &listener_}) {
            if (*fd >= 0) ::close(*fd);
            *fd = -1;
        }
    }

  private:
    int listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    uint16_t port_;
    int filler_;
};

s3::ClientConfiguration ClientAt(const Gate& gate) {
    s3::ClientConfiguration configuration;
    configuration.endpointOverride = gate.Endpoint();
    configuration.connectTimeout = 500ms;
    return configuration;
}

// After `outage`, the gate opens and a proxy takes its port, forwarding to `upstream` or
// answering as `script` says.
class Outage {
  public:
    Outage(Gate& gate, std::chrono::milliseconds outage, uint16_t upstream, FaultScript script)
        : thread_([&gate, outage, upstream, script, this] {
              std::this_thread::sleep_for(outage);
              gate.Open();
              proxy_.emplace(upstream, script, gate.Port());
          }) {}
    ~Outage() { Over(); }
    const FaultProxy& Proxy() {
        Over();
        return *proxy_;
    }

  private:
    void Over() {
        if (thread_.joinable()) thread_.join();
    }

  private:
    std::optional<FaultProxy> proxy_;
    std::thread thread_;
};

// Each time-out would cost five of the budget of ten: three attempts, a second and a half.
TEST(OutageTest, ConnectionsThatCannotBeMadeCostNothingWhileTheOutageIsYoung) {
    S3rverPeer s3;
    const struct {
        const char* name;
        std::chrono::milliseconds allowance;
        bool succeeds;
        double atLeast;
        double atMost;
    } cases[] = {
        {"an outage within the allowance", s3::RetryPolicy().outageAllowance, true, 5, 15},
        {"an outage beyond it", 1000ms, false, 1, 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Gate gate;
        Outage outage(gate, 5s, s3.Port(), nullptr);
        s3::ClientConfiguration configuration = ClientAt(gate);
        configuration.retryPolicy.outageAllowance = c.allowance;
        s3::Client client(std::make_shared<SwitchableProvider>(ValidKey()), configuration);
        const Clock::time_point start = Clock::now();
        const auto outcome = client.CreateMultipartUpload({"builds", "k", "", "", {}});
        const double seconds = SecondsSince(start);
        EXPECT_EQ(outcome.IsSuccess(), c.succeeds);
        if (!outcome.IsSuccess()) {
            EXPECT_TRUE(outcome.GetError().IsLinkDown());
            EXPECT_TRUE(outcome.GetError().IsTimeout());
        }
        EXPECT_GE(seconds, c.atLeast);
        EXPECT_LE(seconds, c.atMost);
    }
}

// The abort after a failed upload, met by an outage shorter than its limit, still gets there;
// a server that is reached and says nothing ends it as soon as it always did.
TEST(OutageTest, AnAbortOutlastsAShortOutage) {
    const struct {
        const char* name;
        std::chrono::milliseconds outage;
        FaultAction action;
        bool confirmed;
        double atLeast;
        double atMost;
    } cases[] = {
        {"a short outage", 8s, FaultAction::Answer(200, "Done"), true, 8, 15},
        {"a silent server", 0ms, FaultAction::Stall(), false, 4.5, 8},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Gate gate;
        Outage outage(gate, c.outage, 0, [&c](const ProxiedRequest&) { return c.action; });
        s3::Client client(std::make_shared<SwitchableProvider>(ValidKey()), ClientAt(gate));
        const Clock::time_point start = Clock::now();
        const auto outcome = client.AbortMultipartUpload({"builds", "k", "upload-1"});
        const double seconds = SecondsSince(start);
        EXPECT_EQ(outcome.IsSuccess(), c.confirmed);
        EXPECT_GE(seconds, c.atLeast);
        EXPECT_LE(seconds, c.atMost);
        ASSERT_FALSE(outage.Proxy().Requests().empty());
        EXPECT_EQ(outage.Proxy().Requests().front().kind, "abort");
    }
}

}  // namespace
}  // namespace s3_test
