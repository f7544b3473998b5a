// The pre-signed PUT on a slow link of its own (tests/peers/shaped_link): a chunk's progress line
// tells the link's rate, and the pause before the next chunk counts for none.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/regular_file.h"
#include "store_client/transport/base_http_client.h"
#include "tests/peers/fake_store/fake_store.h"
#include "tests/peers/fake_store/test_environment.h"
#include "tests/peers/shaped_link/shaped_link.h"
#include "tests/store_client/transport/put_chunk_speeds.h"
#include "tests/support/console_capture.h"

namespace {

// At this rate the bytes a chunk leaves in the send queue drain well within the full pause of
// two seconds: a line that waited for the pause would show less than half the rate.
TEST(ShapedLinkPutTest, EachChunkShowsTheLinksRate) {
    const shaped_link::LinkShape link{"40mbit", 0};
    constexpr std::size_t kChunks = 3;
    constexpr std::size_t kSize = kChunks * BaseHttpClient::kPutChunkSize;
    const auto limit = std::chrono::seconds(60);
    if (!shaped_link::OnShapedLink(link)) {
        return shaped_link::RunThisTestOnIt(link, limit + std::chrono::seconds(60));
    }
    const fake_store::TestCa ca;
    ca.TrustInThisProcess();
    fake_store::FakeStore store(ca.ServerCert(), ca.ServerKey());
    test_support::TempFolder dir;
    const std::string file = dir.File("build.zip");
    fake_store::WritePatternFile(file, kSize);

    std::string printed;
    bool failed = true;
    std::string text;
    {
        console_test::ConsoleCapture capture;
        BaseHttpClient().HttpPutFile(
            platform::RegularFile::Open(file), kSize,
            "https://" + store.Host() + "/put/build.zip?sig=1",
            [&](bool put_failed, std::string put_text) {
                failed = put_failed;
                text = std::move(put_text);
            },
            std::chrono::seconds(2));
        printed = capture.Text();
    }
    ASSERT_FALSE(failed) << text;
    // In kB/s of 1024 bytes, as the lines count.
    const double rate = 1 / shaped_link::WireSeconds(link, 1024);
    const std::vector<double> speeds = put_test::ChunkSpeeds(printed);
    ASSERT_EQ(speeds.size(), kChunks) << printed;
    for (const double speed : speeds) {
        std::printf("chunk at %.2f kB/s on a link of %.2f kB/s\n", speed, rate);
        // Headers, TLS records and acknowledgements take a few percent of the link; a line
        // printed before the chunk was acknowledged would show far more than the link carries.
        EXPECT_GE(speed, 0.6 * rate);
        EXPECT_LE(speed, 1.1 * rate);
    }
}

}  // namespace
