#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/regular_file.h"
#include "s3/client.h"
#include "s3/transfer_manager.h"
#include "tests/peers/s3/s3rver_peer.h"

namespace s3_test {

constexpr uint64_t kMiB = 1024 * 1024;

inline double SecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// A provider whose keys the test swaps, counting the requests it signed.
class SwitchableProvider : public s3::CredentialsProvider {
  public:
    explicit SwitchableProvider(s3::Credentials credentials)
        : credentials_(std::move(credentials)) {}
    s3::Credentials GetCredentials() override {
        std::shared_lock lock(ReloadLock());
        return credentials_;
    }
    void SetCredentials(s3::Credentials credentials) {
        std::unique_lock lock(ReloadLock());
        credentials_ = std::move(credentials);
    }

  private:
    s3::Credentials credentials_;
};

inline s3::Credentials ValidKey() {
    return {"TESTKEY", "TESTSECRET", "", {}};
}
inline s3::Credentials UnknownKey() {
    return {"NOSUCHKEY", "TESTSECRET", "", {}};
}

// Records what the callbacks saw.
struct TransferLog {
    std::mutex mutex;
    std::vector<std::string> errors;
    std::atomic<uint64_t> highestProgress{0};
    std::atomic<bool> progressAboveTotal{false};

    std::vector<std::string> Errors() {
        std::lock_guard lock(mutex);
        return errors;
    }
};

struct TransferSetup {
    uint64_t bufferSize = 5 * kMiB;
    uint64_t heapSize = 20 * kMiB;
    std::size_t threads = 8;
    std::string cacheControl = "public, max-age=31536000";
    // Generous: on a busy machine s3rver may take many seconds over the parts it holds. Tests
    // about silence set their own.
    std::chrono::milliseconds inactivity{60000};
    std::chrono::milliseconds completeInactivity =
        s3::ClientConfiguration().completeInactivityTimeout;
    std::chrono::milliseconds answerTimeLimit = s3::ClientConfiguration().answerTimeLimit;
    std::chrono::milliseconds completeAnswerTimeLimit =
        s3::ClientConfiguration().completeAnswerTimeLimit;
    int maxRetries = 3;
    s3::WallClock clock{};  // empty: the system clock
    // Called at the end of every progress report, on the reporting thread.
    std::function<void(const s3::TransferHandle&)> onProgress{};
    // Called at the end of every error report, on the reporting thread.
    std::function<void(const s3::Error&)> onError{};
};

// A client, executor and transfer manager aimed at a peer, with logging callbacks.
class Transfer {
  public:
    Transfer(const std::string& endpoint, std::shared_ptr<s3::CredentialsProvider> provider,
             const TransferSetup& setup = {})
        : executor_(setup.threads) {
        s3::ClientConfiguration configuration;
        configuration.endpointOverride = endpoint;
        configuration.inactivityTimeout = setup.inactivity;
        configuration.completeInactivityTimeout = setup.completeInactivity;
        configuration.answerTimeLimit = setup.answerTimeLimit;
        configuration.completeAnswerTimeLimit = setup.completeAnswerTimeLimit;
        configuration.retryPolicy.maxRetries = setup.maxRetries;
        configuration.clock = setup.clock;
        configuration.retryPolicy.scaleFactor = std::chrono::milliseconds(5);
        client_ = std::make_shared<s3::Client>(std::move(provider), configuration);
        s3::TransferManagerConfiguration config(&executor_);
        config.s3Client = client_;
        config.bufferSize = setup.bufferSize;
        config.transferBufferMaxHeapSize = setup.heapSize;
        config.createMultipartUploadTemplate.cacheControl = setup.cacheControl;
        config.uploadProgressCallback = [this, onProgress = setup.onProgress](
                                            const s3::TransferManager*,
                                            const std::shared_ptr<const s3::TransferHandle>& h) {
            const uint64_t now = h->GetBytesTransferred();
            if (now > h->GetBytesTotalSize()) {
                log.progressAboveTotal = true;
            }
            uint64_t seen = log.highestProgress.load();
            while (now > seen && !log.highestProgress.compare_exchange_weak(seen, now)) {
            }
            if (onProgress) {
                onProgress(*h);
            }
        };
        config.errorCallback = [this, onError = setup.onError](
                                   const s3::TransferManager*,
                                   const std::shared_ptr<const s3::TransferHandle>&,
                                   const s3::Error& error) {
            {
                std::lock_guard lock(log.mutex);
                log.errors.push_back(error.GetExceptionName());
            }
            if (onError) {
                onError(error);
            }
        };
        manager_ = s3::TransferManager::Create(config);
    }

    s3::TransferManager& Manager() { return *manager_; }
    s3::Client& Client() { return *client_; }
    s3::PooledExecutor& Executor() { return executor_; }
    TransferLog log;

  private:
    s3::PooledExecutor executor_;
    std::shared_ptr<s3::Client> client_;
    std::shared_ptr<s3::TransferManager> manager_;
};

// A file of pseudo-random bytes in dir.
inline std::string PatternFile(const test_support::TempFolder& dir, const std::string& name,
                               uint64_t size, uint32_t seed = 7) {
    const std::string path = dir.Path() + "/" + name;
    WritePatternFile(path, size, seed);
    return path;
}

// Waits for the handle, ending the run rather than hanging it.
inline s3::TransferStatus WaitUntilDone(const std::shared_ptr<s3::TransferHandle>& handle,
                                        std::chrono::seconds limit = std::chrono::seconds(60)) {
    auto done = std::async(std::launch::async, [handle] { handle->WaitUntilFinished(); });
    if (done.wait_for(limit) != std::future_status::ready) {
        ADD_FAILURE() << "transfer did not end within " << limit.count() << " s";
        std::abort();
    }
    return handle->GetStatus();
}

}  // namespace s3_test
