// Uploads one file through the transfer manager with the tool's transfer settings, retrying
// once what did not arrive as the tool does, and prints wall time, throughput, peak RSS, the
// requests it signed (every attempt is signed anew) and whether it retried.
// Usage: s3_upload_driver <endpoint> <bucket> <key> <file> <access key> <secret>
//        [part MiB] [heap MiB] [threads]
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "platform/regular_file.h"
#include "s3/transfer_manager.h"

namespace {

// The driver's key, counting the request attempts it signs.
class CountingProvider : public s3::StaticCredentialsProvider {
  public:
    using s3::StaticCredentialsProvider::StaticCredentialsProvider;
    s3::Credentials GetCredentials() override {
        ++signed_;
        return s3::StaticCredentialsProvider::GetCredentials();
    }
    int Signed() const { return signed_.load(); }

  private:
    std::atomic<int> signed_{0};
};

}  // namespace

int main(int argc, char** argv) {
    if (argc < 7) {
        std::fprintf(stderr,
                     "usage: %s endpoint bucket key file access secret [partMiB heapMiB threads]\n",
                     argv[0]);
        return 2;
    }
    const uint64_t mib = 1024 * 1024;
    const uint64_t partMiB = argc > 7 ? std::strtoull(argv[7], nullptr, 10) : 50;
    const uint64_t heapMiB = argc > 8 ? std::strtoull(argv[8], nullptr, 10) : 500;
    const std::size_t threads = argc > 9 ? std::strtoul(argv[9], nullptr, 10) : 25;

    s3::ClientConfiguration configuration;
    configuration.endpointOverride = argv[1];
    auto provider = std::make_shared<CountingProvider>(s3::Credentials{argv[5], argv[6], "", {}});
    auto client = std::make_shared<s3::Client>(provider, configuration);
    s3::PooledExecutor executor(threads);
    s3::TransferManagerConfiguration config(&executor);
    config.s3Client = client;
    config.bufferSize = partMiB * mib;
    config.transferBufferMaxHeapSize = heapMiB * mib;
    config.createMultipartUploadTemplate.cacheControl = "public, max-age=31536000";
    config.errorCallback = [](const s3::TransferManager*,
                              const std::shared_ptr<const s3::TransferHandle>&,
                              const s3::Error& error) {
        std::fprintf(stderr, "error: %s %s\n", error.GetExceptionName().c_str(),
                     error.GetMessage().c_str());
    };
    auto manager = s3::TransferManager::Create(config);

    const auto start = std::chrono::steady_clock::now();
    auto handle = manager->UploadFile(platform::RegularFile::Open(argv[4]), argv[4], argv[2],
                                      argv[3], "application/zip", {});
    handle->WaitUntilFinished();
    const bool retried = handle->GetStatus() != s3::TransferStatus::COMPLETED;
    if (retried) {
        manager->RetryUpload(argv[4], handle);
        handle->WaitUntilFinished();
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const bool completed = handle->GetStatus() == s3::TransferStatus::COMPLETED;
    std::printf(
        "status=%s bytes=%llu wall=%.3fs throughput=%.1fMB/s peak_rss=%.1fMiB requests=%d "
        "retried=%s\n",
        completed ? "COMPLETED" : "FAILED",
        static_cast<unsigned long long>(handle->GetBytesTransferred()), seconds,
        static_cast<double>(handle->GetBytesTotalSize()) / 1e6 / seconds,
        static_cast<double>(usage.ru_maxrss) / 1024.0, provider->Signed(), retried ? "yes" : "no");
    return completed ? 0 : 1;
}
