// Wall time of the pre-signed PUT against the fake store, beside the time its chunk pauses
// take by themselves: http_put_bench [file size in bytes, default 40000000]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "orsinel/build_config.h"
#include "platform/regular_file.h"
#include "store_client/transport/base_http_client.h"
#include "tests/peers/fake_store/fake_store.h"
#include "tests/peers/fake_store/test_environment.h"

int main(int argc, char** argv) {
    // A non-numeric argument makes strtoull return 0, which gives an empty file and 0 chunks.
    const std::size_t size = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 40000000;
    fake_store::TestCa ca;
    // The store presents ca's server certificate; trusting ca in this process is what lets the
    // HTTPS PUT below verify it.
    ca.TrustInThisProcess();
    fake_store::FakeStore store(ca.ServerCert(), ca.ServerKey());
    test_support::TempFolder dir;
    const std::string file = dir.File("build.zip");
    fake_store::WritePatternFile(file, size);

    bool failed = true;
    std::string text;
    auto start = std::chrono::steady_clock::now();
    // failed starts true, so if the callback has not run by the time this call returns, the run is
    // reported as failed.
    BaseHttpClient().HttpPutFile(platform::RegularFile::Open(file), static_cast<int64_t>(size),
                                 "https://" + store.Host() + "/bench/build.zip",
                                 [&](bool put_failed, std::string put_text) {
                                     failed = put_failed;
                                     text = std::move(put_text);
                                 });
    double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    auto received = store.RequestsTo("/bench/build.zip");
    // Intact means no failure, exactly one request reached the path, and its body equals the file
    // byte for byte.
    bool intact =
        !failed && received.size() == 1 && received[0].body == fake_store::ReadWholeFile(file);
    // Ceiling division: size 0 gives 0 chunks, and one byte past a multiple of the chunk size adds
    // one chunk.
    std::size_t chunks = (size + BaseHttpClient::kPutChunkSize - 1) / BaseHttpClient::kPutChunkSize;
    double pauses = static_cast<double>(chunks) * orsinel::build::kPutChunkPauseMs / 1000.0;
    // The time beyond the pauses, as a share of them: pauses of 2.000 s and a wall time of 2.050 s
    // give 2.50 %. With no pauses, 0 is printed instead of dividing by zero.
    double overhead = pauses > 0 ? (wall - pauses) / pauses * 100.0 : 0.0;
    std::printf("\nPUT of %zu bytes in %zu chunks: %s\n", size, chunks,
                intact ? "arrived intact" : ("FAILED " + text).c_str());
    std::printf(
        "wall time %.3f s; pauses alone %zu x %d ms = %.3f s; overhead %.2f %% "
        "(target: at most 5 %%)\n",
        wall, chunks, orsinel::build::kPutChunkPauseMs, pauses, overhead);
    return intact ? 0 : 1;
}
