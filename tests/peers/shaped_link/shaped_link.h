#pragma once

#include <chrono>
#include <string>

namespace shaped_link {

// A slow link: rate in tc's notation ("256kbit"), and the percentage of TCP segments lost.
struct LinkShape {
    std::string rate;
    int lossPercent = 0;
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

}  // namespace shaped_link
