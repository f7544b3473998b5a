#include "store_client/transport/s3_transfer_uploader.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <limits>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <utility>

#include "orsinel/build_config.h"
#include "platform/local_path.h"
#include "s3/client.h"
#include "s3/client_configuration.h"
#include "s3/pooled_executor.h"
#include "store_client/plugins/store_messages.h"
#include "store_client/profile/login_profile.h"
#include "store_client/transport/base_http_client.h"

namespace {

constexpr uint64_t kPartSize = 52428800;
constexpr uint64_t kPartBuffersMaxHeapSize = 524288000;
constexpr std::size_t kTransferThreads = 25;
constexpr const char kMultipartCacheControl[] = "public, max-age=31536000";
constexpr int32_t kProgressCallsPerLine = 300;
constexpr int kProgressCells = 20;
constexpr int kProgressLineWidth = 91;

// Process-wide, never reset: a process runs one upload.
std::atomic<bool> refresh_allowed{true};
std::atomic<int32_t> progress_call_count{0};
std::mutex progress_lock;
uint64_t bytes_at_last_line = 0;          // under progress_lock
double last_printed_whole_percent = 0.0;  // under progress_lock

void WriteConsole(const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

// Caller holds progress_lock.
void PrintS3UploadProgressLocked(double percent, double speed) {
    if (last_printed_whole_percent == 100) {
        return;
    }
    // A percentage without a value (a file of no bytes) shows as 0; the bar never leaves its
    // 20 cells.
    if (!S3IsNotNaN(percent)) {
        percent = 0;
    }
    const double whole = std::trunc(std::clamp(percent, 0.0, 100.0));
    last_printed_whole_percent = whole;
    const int filled = static_cast<int>(whole / 100 * kProgressCells);
    if (!S3IsNotNaN(speed) || !S3IsFiniteNumber(speed)) {
        speed = 0;
    }
    std::string line = "\r" + std::string(kProgressLineWidth, ' ') + "\rUpload progress: [";
    line.append(filled, '#');
    line.append(kProgressCells - filled, ' ');
    char figures[128];
    std::snprintf(figures, sizeof figures, "] %.2f %%, speed: %.2f kB/s", percent, speed);
    line += figures;
    if (percent == 100) {
        line += "\n";
    }
    WriteConsole(line);
}

double SecondsSince(std::chrono::system_clock::time_point start) {
    const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::system_clock::now() - start)
                            .count();
    const double seconds = static_cast<double>(millis) / 1000;
    return seconds < 1e-8 ? 1 : seconds;
}

double PercentOf(uint64_t transferred, uint64_t total) {
    if (total == 0) {
        return 0;
    }
    return (static_cast<double>(transferred) / 100000) / (static_cast<double>(total) / 100000) *
           100;
}

// Gives the refresh back whatever the refresh's outcome.
class RefreshClaim {
  public:
    static std::optional<RefreshClaim> Take() {
        bool expected = true;
        if (!refresh_allowed.compare_exchange_strong(expected, false)) {
            return std::nullopt;
        }
        return RefreshClaim();
    }
    RefreshClaim(RefreshClaim&& other) noexcept : owns(std::exchange(other.owns, false)) {}
    RefreshClaim(const RefreshClaim&) = delete;
    RefreshClaim& operator=(const RefreshClaim&) = delete;
    RefreshClaim& operator=(RefreshClaim&&) = delete;
    ~RefreshClaim() {
        if (owns) {
            refresh_allowed.store(true);
        }
    }

  private:
    RefreshClaim() = default;
    bool owns = true;
};

bool RetryOnce(s3::TransferManager& manager, const std::string& local_path,
               const std::shared_ptr<s3::TransferHandle>& handle) {
    WriteConsole("\npost-processing: \n");
    manager.RetryUpload(local_path, handle);
    handle->WaitUntilFinished();
    const bool completed = handle->GetStatus() == s3::TransferStatus::COMPLETED;
    WriteConsole(std::string("Post-processing results = ") + (completed ? "sucess" : "failed") +
                 "\n");
    return completed;
}

}  // namespace

s3::Credentials MyRefreshToken::GetCredentials() {
    std::shared_lock<std::shared_mutex> reading(ReloadLock());
    return credentials;
}

void MyRefreshToken::SetCredentials(s3::Credentials replacement) {
    std::unique_lock<std::shared_mutex> writing(ReloadLock());
    credentials = std::move(replacement);
}

int S3UploadWithSdk(std::shared_ptr<platform_service::UploadInfo> upload_info,
                    const std::string& access_key_id, const std::string& secret_access_key,
                    const std::string& session_token, const std::string& bucket,
                    const std::string& upload_path, const std::string& region,
                    std::weak_ptr<BaseHttpClient> http_client) {
    const bool completed =
        S3TransferUpload(bucket, region, access_key_id, secret_access_key, session_token,
                         upload_path, std::move(upload_info), http_client);
    return completed ? 0 : 1;
}

std::string S3ObjectKey(const std::string& upload_path, const std::string& file_name) {
    return upload_path + file_name;
}

std::string S3ContentType(const std::string& file_name) {
    const std::size_t suffix = file_name.size() < 3 ? 0 : file_name.size() - 3;
    return "application/" + file_name.substr(suffix);
}

bool S3TransferUpload(const std::string& bucket, const std::string& region,
                      const std::string& access_key_id, const std::string& secret_access_key,
                      const std::string& session_token, const std::string& upload_path,
                      const std::shared_ptr<const platform_service::UploadInfo>& upload_info,
                      const std::weak_ptr<BaseHttpClient>& http_client) {
    // A path that is no text of the locale cannot be named to the S3 layer: a failed transfer.
    const std::optional<std::string> local_path = platform::LocalPathToUtf8(upload_info->filePath);
    if (!local_path) {
        return false;
    }
    s3::ClientConfiguration client_configuration;
    client_configuration.region = region;

    S3TransferContext context;
    context.credentials_provider = std::make_shared<MyRefreshToken>();
    context.credentials_provider->SetCredentials(
        s3::Credentials{access_key_id, secret_access_key, session_token, std::nullopt});
    context.upload_info = upload_info;
    context.http_client = http_client;

    auto s3_client =
        std::make_shared<s3::Client>(context.credentials_provider, client_configuration);
    // Declared after the context and before the manager: released after the manager and
    // before the context, which its last tasks may still reach.
    s3::PooledExecutor executor(kTransferThreads);
    s3::TransferManagerConfiguration transfer_configuration(&executor);
    transfer_configuration.createMultipartUploadTemplate.cacheControl = kMultipartCacheControl;
    transfer_configuration.s3Client = s3_client;
    transfer_configuration.transferBufferMaxHeapSize = kPartBuffersMaxHeapSize;
    transfer_configuration.bufferSize = kPartSize;
    {
        std::lock_guard<std::mutex> locked(progress_lock);
        context.last_line_time = std::chrono::system_clock::now();
    }
    transfer_configuration.uploadProgressCallback =
        [&context](const s3::TransferManager* manager,
                   const std::shared_ptr<const s3::TransferHandle>& handle) {
            OnS3TransferProgress(context, manager, handle);
        };
    transfer_configuration.errorCallback =
        [&context](const s3::TransferManager* manager,
                   const std::shared_ptr<const s3::TransferHandle>& handle,
                   const s3::Error& error) { OnS3TransferError(context, manager, handle, error); };
    std::shared_ptr<s3::TransferManager> manager =
        s3::TransferManager::Create(transfer_configuration);

    const std::string& file_name = upload_info->fileDescription.fileName;
    std::shared_ptr<s3::TransferHandle> handle =
        manager->UploadFile(*local_path, bucket, S3ObjectKey(upload_path, file_name),
                            S3ContentType(file_name), s3::Metadata{});
    handle->WaitUntilFinished();
    if (handle->GetStatus() == s3::TransferStatus::COMPLETED) {
        PrintS3UploadProgress(100, 0);
        WriteConsole("\nFile upload finished.\n");
        return true;
    }
    return RetryOnce(*manager, *local_path, handle);
}

void OnS3TransferProgress(S3TransferContext& context, const s3::TransferManager*,
                          const std::shared_ptr<const s3::TransferHandle>& handle) {
    ReportS3TransferProgress(context, handle->GetBytesTransferred(), handle->GetBytesTotalSize());
}

void ReportS3TransferProgress(S3TransferContext& context, uint64_t transferred, uint64_t total) {
    if (++progress_call_count % kProgressCallsPerLine != 0) {
        return;
    }
    std::lock_guard<std::mutex> locked(progress_lock);
    const double elapsed = SecondsSince(context.last_line_time);
    const double speed = static_cast<double>(transferred - bytes_at_last_line) / 1024 / elapsed;
    PrintS3UploadProgressLocked(PercentOf(transferred, total), speed);
    bytes_at_last_line = transferred;
    context.last_line_time = std::chrono::system_clock::now();
}

void PrintS3UploadProgress(double percent, double speed) {
    std::lock_guard<std::mutex> locked(progress_lock);
    PrintS3UploadProgressLocked(percent, speed);
}

void OnS3TransferError(S3TransferContext& context, const s3::TransferManager*,
                       const std::shared_ptr<const s3::TransferHandle>&, const s3::Error& error) {
    if (error.GetExceptionName() != "InvalidAccessKeyId") {
        return;
    }
    std::shared_ptr<BaseHttpClient> client = context.http_client.lock();
    if (!client) {
        return;
    }
    std::optional<RefreshClaim> claim = RefreshClaim::Take();
    if (!claim) {
        return;
    }
    std::string body = platform_service::BuildUploadAddressBody(*context.upload_info);
    std::string authorization = "bearer " + ReadAccessToken();
    RefreshedCredentials fresh;
    client->HttpPostJson(orsinel::build::kStoreHost, kTemUploadInfoPath, std::move(authorization),
                         std::move(body), [&fresh](bool failed, std::string text) {
                             OnCredentialRefreshResponse(fresh, failed, std::move(text));
                         });
    if (fresh.complete) {
        context.credentials_provider->SetCredentials(std::move(fresh.credentials));
    }
}

void OnCredentialRefreshResponse(RefreshedCredentials& fresh, bool failed, std::string text) {
    if (failed) {
        return;
    }
    ParseJsonText(text, [&fresh](rapidjson::Document& document, readJsonFileReturn& status) {
        ReadRefreshedCredentials(fresh, document, status);
    });
}

void ReadRefreshedCredentials(RefreshedCredentials& fresh, rapidjson::Document& document,
                              readJsonFileReturn&) {
    if (document.HasParseError() || !document.IsObject()) {
        return;
    }
    const auto error_code = document.FindMember("errorCode");
    if (error_code != document.MemberEnd() && error_code->value.IsInt() &&
        error_code->value.GetInt() != 0 && document.HasMember("msg")) {
        return;
    }
    const auto data = document.FindMember("data");
    if (data == document.MemberEnd() || !data->value.IsObject()) {
        return;
    }
    std::string* const targets[] = {&fresh.credentials.accessKeyId, &fresh.credentials.secretKey,
                                    &fresh.credentials.sessionToken};
    const char* const names[] = {"accessKeyId", "secretAccessKey", "sessionToken"};
    for (std::size_t i = 0; i < std::size(names); ++i) {
        const auto member = data->value.FindMember(names[i]);
        if (member == data->value.MemberEnd() || !member->value.IsString()) {
            return;
        }
        targets[i]->assign(member->value.GetString(), member->value.GetStringLength());
    }
    fresh.complete = true;
}

bool S3IsNotNaN(double x) {
    return x == x;
}

bool S3IsFiniteNumber(double x) {
    return x >= -std::numeric_limits<double>::max() && x <= std::numeric_limits<double>::max();
}
