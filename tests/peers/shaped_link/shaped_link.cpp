#include "tests/peers/shaped_link/shaped_link.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <stdexcept>

#include "tests/support/child_process.h"

namespace shaped_link {
namespace {

constexpr char kShapeVariable[] = "ORSINEL_SHAPED_LINK";
constexpr int kCannotShape = 77;

std::string ShapeText(const LinkShape& shape) {
    return shape.rate + "/" + std::to_string(shape.lossPercent);
}

std::string CurrentTestFilter() {
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    return std::string(test->test_suite_name()) + "." + test->name();
}

bool Holds(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

}  // namespace

bool OnShapedLink(const LinkShape& shape) {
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
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    const test_support::ProcessRun run = test_support::RunProgram(
        {"sh", ORSINEL_SOURCE_DIR "/tests/peers/shaped_link/on_shaped_link.sh", shape.rate,
         std::to_string(shape.lossPercent), self, "--gtest_filter=" + CurrentTestFilter()},
        limit);
    if (run.exit_code == kCannotShape) {
        GTEST_SKIP() << "no shaped link can be made here: " << run.errors;
    }
    std::cout << "--- the run on a link of " << ShapeText(shape) << ":\n"
              << run.output << run.errors << "---" << std::endl;
    if (run.timed_out) {
        ADD_FAILURE() << "the run on the shaped link outlived " << limit.count() << " s";
        return;
    }
    if (run.exit_code == 0 && Holds(run.output, "[  SKIPPED ] 1 test")) {
        GTEST_SKIP() << "skipped on the shaped link (see its output)";
    }
    EXPECT_TRUE(run.exit_code == 0 && Holds(run.output, "[  PASSED  ] 1 test."))
        << "the run on the shaped link failed (exit " << run.exit_code << "; see its output)";
}

double WireSeconds(const LinkShape& shape, double bytes) {
    std::size_t digits = 0;
    const double number = std::stod(shape.rate, &digits);
    const std::string unit = shape.rate.substr(digits);
    double bitsPerSecond = number;
    if (unit == "kbit") {
        bitsPerSecond *= 1e3;
    } else if (unit == "mbit") {
        bitsPerSecond *= 1e6;
    } else if (unit != "bit") {
        throw std::invalid_argument("rate \"" + shape.rate + "\": use bit, kbit or mbit");
    }
    return bytes * 8 / bitsPerSecond;
}

}  // namespace shaped_link
