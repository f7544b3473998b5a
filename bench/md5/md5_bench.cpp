// Throughput of GetFileMd5 beside md5sum on the same file, in the same run.
// Usage: md5_bench [file [size-in-MiB]]; the file is created (pseudo-random bytes) when absent.
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "cli_app/inspection/file_facts.h"
#include "platform/process_runner.h"

namespace {

using Clock = std::chrono::steady_clock;

// The fixed seed 42 and the standard-specified mt19937_64 give the same bytes for the same size on
// every run.
void CreateFile(const std::string& path, int64_t mebibytes) {
    std::mt19937_64 random(42);
    // 1 MiB of 8-byte words, 131072 of them.
    std::vector<uint64_t> block((1 << 20) / sizeof(uint64_t));
    std::ofstream out(path, std::ios::binary);
    for (int64_t i = 0; i < mebibytes; ++i) {
        std::generate(block.begin(), block.end(), random);
        out.write(reinterpret_cast<const char*>(block.data()), 1 << 20);
    }
}

template <typename Run>
double Seconds(Run run) {
    auto start = Clock::now();
    run();
    return std::chrono::duration<double>(Clock::now() - start).count();
}

std::string Md5sumUpper(const std::string& path) {
    // md5sum prints the digest before the file name; the first 32 characters are the hex digest,
    // upper-cased to compare equal with GetFileMd5's upper-case hex.
    std::string output = platform::RunCommandCapture({{"/usr/bin/md5sum", path}}).substr(0, 32);
    std::transform(output.begin(), output.end(), output.begin(), ::toupper);
    return output;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string path = argc > 1 ? argv[1] : "md5_bench.data";
    // std::stoll throws on a non-numeric size; the size is used only when the file has to be
    // created.
    const int64_t mebibytes = argc > 2 ? std::stoll(argv[2]) : 1024;
    // An existing file is used as it is, whatever its size.
    if (!std::filesystem::exists(path)) CreateFile(path, mebibytes);
    // Decimal megabytes, to match the MB/s figures; a file that cannot be opened counts as 0.
    const double megabytes = GetFileSize(path) / 1e6;

    std::string ours, reference;
    reference = Md5sumUpper(path);  // also brings the file into the page cache
    constexpr int kRounds = 5;
    double md5sum_seconds = 0, ours_seconds = 0;
    for (int i = 0; i < kRounds; ++i) {  // interleaved, so both see the same machine state
        md5sum_seconds += Seconds([&] { reference = Md5sumUpper(path); });
        ours_seconds += Seconds([&] { ours = GetFileMd5(path); });
    }
    // RUSAGE_SELF excludes children, so the peak counts this process and GetFileMd5, not md5sum.
    // On Linux ru_maxrss is in KiB.
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);

    // Total megabytes over total seconds: 1073.7 MB times 5 rounds in 2.5 s gives 2147.5 MB/s.
    const double md5sum_rate = megabytes * kRounds / md5sum_seconds;
    const double ours_rate = megabytes * kRounds / ours_seconds;
    std::printf("file            %s (%.0f MB)\n", path.c_str(), megabytes);
    std::printf("md5sum          %8.1f MB/s\n", md5sum_rate);
    std::printf("GetFileMd5      %8.1f MB/s  (%.2f x md5sum)\n", ours_rate,
                ours_rate / md5sum_rate);
    std::printf("max RSS         %8ld KiB\n", usage.ru_maxrss);
    std::printf("digests         %s\n", ours == reference ? "equal" : "DIFFERENT");
    // An empty digest from a failed GetFileMd5 also differs, so it exits with 1.
    return ours == reference ? 0 : 1;
}
