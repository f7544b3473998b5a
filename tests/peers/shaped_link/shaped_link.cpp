/*
 * Lets a gtest test rerun itself, alone, in a child process started under a shell script that
 * shapes, or names servers for, the network it runs on, and then makes the child's outcome its
 * own. The parent builds the child's command from this binary's path and a filter naming the
 * current test. In the child, ORSINEL_SHAPED_LINK is set, so OnShapedLink returns true and the
 * test body runs. Judge reads gtest's summary lines in the child's output to decide how the run
 * went. LinkDrop runs a drop script on its own thread and shares a drop count and a first start
 * time with the test thread under one mutex.
 */
#include "tests/peers/shaped_link/shaped_link.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <stdexcept>

#include "tests/peers/shaped_link/name_server.h"
#include "tests/support/child_process.h"

namespace shaped_link {
namespace {

constexpr char kShapeVariable[] = "ORSINEL_SHAPED_LINK";
constexpr char kCaseVariable[] = "ORSINEL_SHAPED_CASE";
// The exit code Judge reads as "no link can be made here", which becomes a skip rather than a
// failure.
constexpr int kCannotShape = 77;

// As on_shaped_link.sh names the link it made.
std::string ShapeText(const LinkShape& shape) {
    // For rate "256kbit", loss 2, bbr and a 200 ms floor this gives "256kbit/2/bbr/floor200ms";
    // OnShapedLink demands an exact match with the environment value.
    std::string text = shape.rate + "/" + std::to_string(shape.lossPercent);
    if (shape.bbr) {
        text += "/bbr";
    }
    if (shape.resendFloor.count() > 0) {
        text += "/floor" + std::to_string(shape.resendFloor.count()) + "ms";
    }
    return text;
}

std::string CurrentTestFilter() {
    // current_test_info is only set while a test runs, so this must be called from a test body;
    // "Suite.Name" as a filter makes the child run just this test.
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    return std::string(test->test_suite_name()) + "." + test->name();
}

bool Holds(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// This test again, alone, under `wrapper` (a script and its arguments, before the command),
// with `environment` added.
test_support::ProcessRun RunUnder(std::vector<std::string> wrapper,
                                  std::vector<std::string> environment,
                                  std::chrono::seconds limit) {
    // The test binary's own path, readable this way only on Linux; it goes after the wrapper's
    // arguments so the script gets the command last.
    wrapper.push_back(std::filesystem::read_symlink("/proc/self/exe").string());
    wrapper.push_back("--gtest_filter=" + CurrentTestFilter());
    test_support::ProcessOptions options;
    options.environment = std::move(environment);
    return test_support::RunProgram(wrapper, limit, options);
}

// This test again, alone, on a link of `shape`; the case, when there is one, goes in the
// environment.
test_support::ProcessRun RunOnLink(const LinkShape& shape, const std::string& linkCase,
                                   std::chrono::seconds limit) {
    std::vector<std::string> environment;
    if (!linkCase.empty()) {
        environment = {std::string(kCaseVariable) + "=" + linkCase};
    }
    // The flags come first, then the rate and the loss percent as the last two arguments.
    return RunUnder(
        {"sh", ORSINEL_SOURCE_DIR "/tests/peers/shaped_link/on_shaped_link.sh", "--sender",
         shape.bbr ? "bbr" : "loss", "--resend-floor", std::to_string(shape.resendFloor.count()),
         shape.rate, std::to_string(shape.lossPercent)},
        environment, limit);
}

enum class RunOutcome { kPassed, kFailed, kSkipped, kNoLink };

// Shows the run's output and says how it went, failing the test where it failed.
RunOutcome Judge(const test_support::ProcessRun& run, const std::string& what,
                 std::chrono::seconds limit) {
    // Checked before anything is printed, so a run that could make no link shows no output and
    // records no failure.
    if (run.exit_code == kCannotShape) {
        return RunOutcome::kNoLink;
    }
    std::cout << "--- " << what << ":\n" << run.output << run.errors << "---" << std::endl;
    // A run killed at the limit fails whatever its exit code says.
    if (run.timed_out) {
        ADD_FAILURE() << what << " outlived " << limit.count() << " s";
        return RunOutcome::kFailed;
    }
    // With the filter selecting one test, a skip or a pass shows as exactly this gtest summary
    // line; any other output, such as a filter that matched nothing, counts as a failure.
    if (run.exit_code == 0 && Holds(run.output, "[  SKIPPED ] 1 test")) {
        return RunOutcome::kSkipped;
    }
    if (run.exit_code == 0 && Holds(run.output, "[  PASSED  ] 1 test.")) {
        return RunOutcome::kPassed;
    }
    ADD_FAILURE() << what << " failed (exit " << run.exit_code << "; see its output)";
    return RunOutcome::kFailed;
}

// The outcome of the run of this test under `what` becomes this test's.
void AdoptOutcome(const test_support::ProcessRun& run, const std::string& what,
                  std::chrono::seconds limit) {
    // GTEST_SKIP returns from this function, so no case falls into the next; a failure was already
    // recorded in Judge, and the default case leaves a pass or that failure as it is.
    switch (Judge(run, "the run " + what, limit)) {
        case RunOutcome::kNoLink:
            GTEST_SKIP() << "no run " << what << " can be made here: " << run.errors;
        case RunOutcome::kSkipped:
            GTEST_SKIP() << "skipped " << what << " (see its output)";
        default:
            return;
    }
}

}  // namespace

bool OnShapedLink(const LinkShape& shape) {
    // The variable is present only in the rerun child, never in the process that starts the runs.
    const char* inside = std::getenv(kShapeVariable);
    if (inside == nullptr) return false;
    // A test that names another shape than the one it runs on measures the wrong link.
    if (ShapeText(shape) != inside) {
        throw std::logic_error(std::string("test asks for a link of ") + ShapeText(shape) +
                               " but runs on one of " + inside);
    }
    return true;
}

void RunThisTestOnIt(const LinkShape& shape, std::chrono::seconds limit) {
    // An empty case name leaves the case variable out of the child's environment.
    AdoptOutcome(RunOnLink(shape, "", limit), "on a link of " + ShapeText(shape), limit);
}

void RunThisTestWithNameServers(const std::vector<std::string>& nameServers,
                                std::chrono::seconds limit) {
    // Joins the addresses with commas, so {"a", "b"} becomes "a,b", and an empty list becomes "".
    std::string list;
    for (const std::string& address : nameServers) {
        list += (list.empty() ? "" : ",") + address;
    }
    AdoptOutcome(
        RunUnder({"sh", ORSINEL_SOURCE_DIR "/tests/peers/shaped_link/with_name_server.sh", list},
                 {}, limit),
        "with the name servers " + list, limit);
}

bool WithOwnNameServers() {
    // True only where ORSINEL_NAME_SERVERS is set in this process's environment.
    return std::getenv("ORSINEL_NAME_SERVERS") != nullptr;
}

void RunCasesSideBySide(const std::vector<LinkCase>& cases, std::chrono::seconds limit) {
    // One slot per case, sized before any thread starts, so each thread writes only its own slot
    // and no lock is needed; all threads are joined before any slot is read.
    std::vector<test_support::ProcessRun> runs(cases.size());
    {
        std::vector<std::thread> threads;
        for (std::size_t i = 0; i < cases.size(); ++i) {
            // `i` is copied into each lambda; `cases`, `runs` and `limit` are captured by
            // reference and outlive the threads because of the joins below.
            threads.emplace_back(
                [&, i] { runs[i] = RunOnLink(cases[i].shape, cases[i].name, limit); });
        }
        for (std::thread& thread : threads) {
            thread.join();
        }
    }
    std::string skipped;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const std::string what =
            "case " + cases[i].name + " on a link of " + ShapeText(cases[i].shape);
        // The first case that could get no link skips the test at once, and cases after it are not
        // judged.
        switch (Judge(runs[i], what, limit)) {
            case RunOutcome::kNoLink:
                GTEST_SKIP() << "no shaped link can be made here: " << runs[i].errors;
            case RunOutcome::kSkipped:
                skipped += " " + cases[i].name;
                break;
            default:
                break;
        }
    }
    // One skipped case skips the whole test, naming every skipped case, even where the others
    // passed.
    if (!skipped.empty()) {
        GTEST_SKIP() << "cases skipped on their links (see their output):" << skipped;
    }
}

std::string CurrentCase() {
    const char* name = std::getenv(kCaseVariable);
    // The case name counts only on a link; without the shape variable a stray case variable is
    // ignored and "" is returned.
    return name != nullptr && std::getenv(kShapeVariable) != nullptr ? name : "";
}

namespace {

std::vector<std::string> DropCommand(std::chrono::milliseconds length, LinkDrop::Kind kind,
                                     int port) {
    std::vector<std::string> command = {
        "sh", ORSINEL_SOURCE_DIR "/tests/peers/shaped_link/drop_link.sh",
        length.count() > 0 ? std::to_string(length.count() / 1000.0) : "forever"};
    // kAll adds no arguments, so `port` is ignored for it.
    if (kind == LinkDrop::Kind::kPort) {
        command.insert(command.end(), {"port", std::to_string(port)});
    } else if (kind == LinkDrop::Kind::kConnectionsTo) {
        command.insert(command.end(), {"connections-to", std::to_string(port)});
    }
    return command;
}

}  // namespace

void LinkDrop::ForGood(Kind kind, int port) {
    // Runs on the caller's thread and waits up to 30 seconds for the script.
    const test_support::ProcessRun run = test_support::RunProgram(
        DropCommand(std::chrono::milliseconds(0), kind, port), std::chrono::seconds(30));
    if (run.exit_code != 0) {
        ADD_FAILURE() << "the link could not be dropped: " << run.output << run.errors;
    }
}

LinkDrop::LinkDrop(std::chrono::milliseconds after, std::chrono::milliseconds length, Kind kind,
                   int port, std::chrono::milliseconds every) {
    const std::vector<std::string> command = DropCommand(length, kind, port);
    // Captures `this`, which stays valid because the destructor joins the thread; the command and
    // durations are copied in.
    thread_ = std::thread([this, after, length, every, command] {
        // Drops are scheduled from this first time by adding `every`, not from the end of the last
        // drop, so one that outlasts the period makes the next begin at once.
        auto next = std::chrono::steady_clock::now() + after;
        do {
            {
                std::unique_lock lock(mutex_);
                // wait_until returns the predicate's value, so the destructor's stopping_ ends the
                // thread during any wait; a running drop script is not interrupted.
                if (ended_.wait_until(lock, next, [this] { return stopping_; })) {
                    return;
                }
                // Only the first drop's start is recorded.
                if (!beganAt_) {
                    beganAt_ = std::chrono::steady_clock::now();
                }
                // Counted under the lock before the script runs, so Drops counts begun drops.
                ++drops_;
            }
            const test_support::ProcessRun run = test_support::RunProgram(
                command, std::chrono::duration_cast<std::chrono::seconds>(length) +
                             std::chrono::seconds(30));
            if (run.exit_code != 0) {
                ADD_FAILURE() << "the link could not be dropped: " << run.output << run.errors;
                // A failed drop ends the thread; no later drops follow.
                return;
            }
            next += every;
        } while (every.count() > 0);
    });
}

LinkDrop::~LinkDrop() {
    {
        std::lock_guard lock(mutex_);
        // Set under the lock so the waiting thread cannot check the predicate, miss the change and
        // then sleep past the notify.
        stopping_ = true;
    }
    ended_.notify_all();
    // Blocks until any drop under way has finished and the link is back.
    thread_.join();
}

std::optional<std::chrono::steady_clock::time_point> LinkDrop::BeganAt() const {
    std::lock_guard lock(mutex_);
    return beganAt_;
}

int LinkDrop::Drops() const {
    std::lock_guard lock(mutex_);
    return drops_;
}

double WireSeconds(const LinkShape& shape, double bytes) {
    std::size_t digits = 0;
    // stod reads the leading number and `digits` marks where the unit starts; a rate with no
    // leading number makes stod throw.
    const double number = std::stod(shape.rate, &digits);
    const std::string unit = shape.rate.substr(digits);
    double bitsPerSecond = number;
    // The unit must be exactly "bit", "kbit" or "mbit", so "1Mbit" is refused.
    if (unit == "kbit") {
        bitsPerSecond *= 1e3;
    } else if (unit == "mbit") {
        bitsPerSecond *= 1e6;
    } else if (unit != "bit") {
        throw std::invalid_argument("rate \"" + shape.rate + "\": use bit, kbit or mbit");
    }
    // For "256kbit" and 32000 bytes: 32000 × 8 / 256000 = 1.0 second.
    return bytes * 8 / bitsPerSecond;
}

}  // namespace shaped_link
