#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace shaped_link {

// A slow link: rate in tc's notation ("256kbit"), and the percentage of TCP segments lost. Its
// TCP senders back off on loss, or with `bbr` probe the link's rate; a resend floor makes them
// wait at least that long before they resend, as over a link whose round trips vary widely.
struct LinkShape {
    std::string rate;
    int lossPercent = 0;
    bool bbr = false;
    std::chrono::milliseconds resendFloor{0};
};

// Whether this process already runs on the shaped link (see RunThisTestOnIt).
bool OnShapedLink(const LinkShape& shape);

// Runs the current test again, alone, in a fresh network namespace whose loopback has `shape`
// (tests/peers/shaped_link/on_shaped_link.sh), killing it after `limit`; its peers must start
// there too. Its outcome becomes this test's: passed, failed with its output, or skipped with
// the reason where no such link can be made. A shaped test thus begins with
//     if (!shaped_link::OnShapedLink(shape)) return shaped_link::RunThisTestOnIt(shape, limit);
void RunThisTestOnIt(const LinkShape& shape, std::chrono::seconds limit);

// The seconds `bytes` of payload take at the shape's rate, without the headers' share.
double WireSeconds(const LinkShape& shape, double bytes);

// One case of a test, run alone on a link of its own.
struct LinkCase {
    std::string name;
    LinkShape shape;
};

// Runs the current test again once per case, all at once, each alone in a fresh network
// namespace whose loopback has the case's shape, with ORSINEL_SHAPED_CASE naming the case, and
// kills a run after `limit`. Every outcome becomes this test's: a failed run fails it, naming
// its case and showing its output. Tests that wait for the link this way take as long as their
// longest case. RunEachCaseOnALinkOfItsOwn below is such a test's body.
void RunCasesSideBySide(const std::vector<LinkCase>& cases, std::chrono::seconds limit);

// The case this run is, on its link (see RunCasesSideBySide); empty outside one.
std::string CurrentCase();

// The body of a test of cases, each with a `name`: outside a link it runs them all side by side,
// each on a link of the shape `shapeOf` gives it; on one, it runs the case this run is with
// `run`.
template <typename Cases, typename ShapeOf, typename Run>
void RunEachCaseOnItsLink(const Cases& cases, ShapeOf shapeOf, std::chrono::seconds limit,
                          Run run) {
    const std::string name = CurrentCase();
    if (name.empty()) {
        std::vector<LinkCase> all;
        for (const auto& linkCase : cases) {
            all.push_back({linkCase.name, shapeOf(linkCase)});
        }
        return RunCasesSideBySide(all, limit);
    }
    for (const auto& linkCase : cases) {
        if (name == linkCase.name && OnShapedLink(shapeOf(linkCase))) {
            return run(linkCase);
        }
    }
    throw std::logic_error("no case " + name);
}

// As RunEachCaseOnItsLink, every case on a link of `shape`.
template <typename Cases, typename Run>
void RunEachCaseOnALinkOfItsOwn(const Cases& cases, const LinkShape& shape,
                                std::chrono::seconds limit, Run run) {
    RunEachCaseOnItsLink(
        cases, [&shape](const auto&) { return shape; }, limit, run);
}

// Drops what arrives on the link (tests/peers/shaped_link/drop_link.sh) from `after` on, for
// `length`, or for good when `length` is zero, on a thread of its own; with `every`, again and
// again at that period until it goes. Waits for the link to be back when it goes.
class LinkDrop {
  public:
    // What is dropped: every packet; the segments to and from a port; or only those of the
    // connections open to a port when the drop begins, while new ones get through.
    enum class Kind { kAll, kPort, kConnectionsTo };

    LinkDrop(std::chrono::milliseconds after, std::chrono::milliseconds length,
             Kind kind = Kind::kAll, int port = 0,
             std::chrono::milliseconds every = std::chrono::milliseconds(0));
    ~LinkDrop();
    LinkDrop(const LinkDrop&) = delete;
    LinkDrop& operator=(const LinkDrop&) = delete;

    // Drops it for good now, and returns once it is down.
    static void ForGood(Kind kind, int port = 0);

    // When the first drop began; empty until then.
    std::optional<std::chrono::steady_clock::time_point> BeganAt() const;
    // How many drops began.
    int Drops() const;

  private:
    mutable std::mutex mutex_;
    std::condition_variable ended_;
    bool stopping_ = false;
    std::optional<std::chrono::steady_clock::time_point> beganAt_;
    int drops_ = 0;
    std::thread thread_;
};

}  // namespace shaped_link
