/*
 * Runs one "SLICE" upload through the S3 transfer manager and keeps its credentials fresh while it
 * runs. S3UploadWithSdk turns the result of S3TransferUpload into 0 or 1; S3TransferUpload builds
 * an S3Transfer, whose constructor installs a MyRefreshToken provider and then creates the manager
 * on the transfer's own executor, and Send uploads the open file, waits, and retries once. The
 * manager's callbacks share the transfer's context: progress calls count through an atomic, and an
 * unknown-access-key error posts a refresh request through the client's weak pointer and swaps the
 * answer's keys into the provider under its lock. RefreshClaim lets only one such refresh run at a
 * time.
 */
#include "store_client/transport/s3_transfer_uploader.h"

#include <atomic>
#include <optional>
#include <shared_mutex>
#include <utility>

#include "orsinel/build_config.h"
#include "platform/regular_file.h"
#include "s3/client.h"
#include "s3/client_configuration.h"
#include "s3/pooled_executor.h"
#include "store_client/plugins/store_messages.h"
#include "store_client/profile/login_profile.h"
#include "store_client/transport/base_http_client.h"

namespace {

// The single-put limit and the part size, which grows only for files of more than 10,000
// parts (above 524,288,000,000 bytes). Ten parts in flight, whatever their size: they are
// streamed, not held.
constexpr uint64_t kPartSize = 52428800;
// Ten times kPartSize: 10 × 52,428,800 = 524,288,000 bytes of part buffers at most.
constexpr uint64_t kPartBuffersMaxHeapSize = 524288000;
constexpr std::size_t kTransferThreads = 25;
// 31,536,000 seconds is 365 days; it goes on the multipart upload's create request.
constexpr const char kMultipartCacheControl[] = "public, max-age=31536000";
// With 300, the 300th, 600th, 900th and later multiples of progress calls print, and the calls in
// between are silent.
constexpr int32_t kProgressCallsPerLine = 300;

// Gives the refresh back whatever the refresh's outcome.
class RefreshClaim {
  public:
    // Only the caller whose compare-exchange turns true into false gets a claim; every other
    // caller gets nullopt until that claim is destroyed.
    static std::optional<RefreshClaim> Take(std::atomic<bool>& refresh_allowed) {
        bool expected = true;
        if (!refresh_allowed.compare_exchange_strong(expected, false)) {
            return std::nullopt;
        }
        return RefreshClaim(refresh_allowed);
    }
    // Nulls the source so that only the last owner restores the flag; returning the claim into
    // std::optional goes through this move.
    RefreshClaim(RefreshClaim&& other) noexcept
        : refresh_allowed(std::exchange(other.refresh_allowed, nullptr)) {}
    RefreshClaim(const RefreshClaim&) = delete;
    RefreshClaim& operator=(const RefreshClaim&) = delete;
    RefreshClaim& operator=(RefreshClaim&&) = delete;
    // Restoring in the destructor reopens the refresh on every way out of the holder's scope,
    // early returns and exceptions included.
    ~RefreshClaim() {
        if (refresh_allowed != nullptr) {
            refresh_allowed->store(true);
        }
    }

  private:
    explicit RefreshClaim(std::atomic<bool>& refresh_allowed) : refresh_allowed(&refresh_allowed) {}
    std::atomic<bool>* refresh_allowed;
};

}  // namespace

// Shared lock: any number of S3 requests read at once, and each gets its own copy, so no lock is
// held while the copy is used.
s3::Credentials MyRefreshToken::GetCredentials() {
    std::shared_lock<std::shared_mutex> reading(ReloadLock());
    return credentials;
}

// Exclusive lock: waits until no reader holds the lock, so no request sees a half-replaced set of
// keys.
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

// No separator is inserted: "builds/" and "app.zip" give "builds/app.zip".
std::string S3ObjectKey(const std::string& upload_path, const std::string& file_name) {
    return upload_path + file_name;
}

std::string S3ContentType(const std::string& file_name) {
    // For "app.zip" (7 characters) the suffix starts at 4 and the type is "application/zip"; a
    // name shorter than 3 characters is used whole, so "ab" gives "application/ab".
    const std::size_t suffix = file_name.size() < 3 ? 0 : file_name.size() - 3;
    return "application/" + file_name.substr(suffix);
}

bool S3TransferUpload(const std::string& bucket, const std::string& region,
                      const std::string& access_key_id, const std::string& secret_access_key,
                      const std::string& session_token, const std::string& upload_path,
                      const std::shared_ptr<const platform_service::UploadInfo>& upload_info,
                      const std::weak_ptr<BaseHttpClient>& http_client) {
    // A description without an open file fails at once, before any executor thread or manager
    // exists.
    if (!upload_info->file) {
        return false;
    }
    // The bytes come from the file the upload was described from, with the size it had then;
    // the path only names it there, so it goes as it is.
    std::shared_ptr<const platform::RegularFile> file = upload_info->file;
    // References into upload_info, which the caller's shared_ptr keeps alive for the whole call.
    const std::string& local_path = upload_info->filePath;
    const std::string& file_name = upload_info->fileDescription.fileName;
    S3Transfer transfer(
        region, s3::Credentials{access_key_id, secret_access_key, session_token, std::nullopt},
        upload_info, http_client, framework::ConsoleWriter::Standard());
    return transfer.Send(std::move(file), local_path, bucket, S3ObjectKey(upload_path, file_name),
                         S3ContentType(file_name));
}

// The provider gets its credentials before CreateManager runs, because the S3 client the manager
// uses is built around context.credentials_provider.
S3Transfer::S3Transfer(const std::string& region, s3::Credentials credentials,
                       std::shared_ptr<const platform_service::UploadInfo> upload_info,
                       std::weak_ptr<BaseHttpClient> http_client, framework::ConsoleWriter& console)
    : context(console), executor(kTransferThreads) {
    context.credentials_provider = std::make_shared<MyRefreshToken>();
    context.credentials_provider->SetCredentials(std::move(credentials));
    context.upload_info = std::move(upload_info);
    context.http_client = std::move(http_client);
    manager = CreateManager(region);
}

std::shared_ptr<s3::TransferManager> S3Transfer::CreateManager(const std::string& region) {
    s3::ClientConfiguration client_configuration;
    client_configuration.region = region;
    s3::TransferManagerConfiguration configuration(&executor);
    configuration.createMultipartUploadTemplate.cacheControl = kMultipartCacheControl;
    configuration.s3Client =
        std::make_shared<s3::Client>(context.credentials_provider, client_configuration);
    configuration.transferBufferMaxHeapSize = kPartBuffersMaxHeapSize;
    configuration.bufferSize = kPartSize;
    // Both callbacks capture this and reach only context, which by member order outlives the
    // manager and the executor.
    configuration.uploadProgressCallback =
        [this](const s3::TransferManager* transfer_manager,
               const std::shared_ptr<const s3::TransferHandle>& handle) {
            OnS3TransferProgress(context, transfer_manager, handle);
        };
    configuration.errorCallback = [this](const s3::TransferManager* transfer_manager,
                                         const std::shared_ptr<const s3::TransferHandle>& handle,
                                         const s3::Error& error) {
        OnS3TransferError(context, transfer_manager, handle, error);
    };
    return s3::TransferManager::Create(configuration);
}

bool S3Transfer::Send(std::shared_ptr<const platform::RegularFile> file,
                      const std::string& local_path, const std::string& bucket,
                      const std::string& key, const std::string& content_type) {
    std::shared_ptr<s3::TransferHandle> handle =
        manager->UploadFile(std::move(file), local_path, bucket, key, content_type, s3::Metadata{});
    // Blocks the calling pool worker until the transfer has finished, in whatever state.
    handle->WaitUntilFinished();
    if (handle->GetStatus() == s3::TransferStatus::COMPLETED) {
        PrintS3UploadProgress(context, 100, 0);
        context.console.Print("\nFile upload finished.\n");
        return true;
    }
    return RetryOnce(local_path, handle);
}

bool S3Transfer::RetryOnce(const std::string& local_path,
                           const std::shared_ptr<s3::TransferHandle>& handle) {
    context.console.Print("\npost-processing: \n");
    // Reuses the same handle; the outcome is read from that handle's status once it has finished
    // again.
    manager->RetryUpload(local_path, handle);
    handle->WaitUntilFinished();
    const bool completed = handle->GetStatus() == s3::TransferStatus::COMPLETED;
    context.console.Print(std::string("Post-processing results = ") +
                          (completed ? "sucess" : "failed") + "\n");
    if (!completed) {
        // Otherwise the parts that arrived stay in the bucket, billed, until a lifecycle rule
        // removes them. Best effort: the outcome stands whatever the answer.
        manager->AbortMultipartUpload(handle);
    }
    return completed;
}

void OnS3TransferProgress(S3TransferContext& context, const s3::TransferManager*,
                          const std::shared_ptr<const s3::TransferHandle>& handle) {
    ReportS3TransferProgress(context, handle->GetBytesTransferred(), handle->GetBytesTotalSize());
}

void ReportS3TransferProgress(S3TransferContext& context, uint64_t transferred, uint64_t total) {
    // Atomic pre-increment gives every concurrent call its own count, so each multiple of 300 is
    // printed by exactly one call; the first call sees 1.
    if (++context.progress_call_count % kProgressCallsPerLine != 0) {
        return;
    }
    context.console.PrintS3ProgressStep(context.progress_line, transferred, total);
}

void PrintS3UploadProgress(S3TransferContext& context, double percent, double speed) {
    context.console.PrintS3UploadProgress(context.progress_line, percent, speed);
}

void OnS3TransferError(S3TransferContext& context, const s3::TransferManager*,
                       const std::shared_ptr<const s3::TransferHandle>&, const s3::Error& error) {
    // Only this error name starts a refresh; every other error returns without action.
    if (error.GetExceptionName() != "InvalidAccessKeyId") {
        return;
    }
    // Locking the weak pointer keeps the client alive for the refresh; if it is already gone, no
    // refresh is tried.
    std::shared_ptr<BaseHttpClient> client = context.http_client.lock();
    if (!client) {
        return;
    }
    // The claim lives to the end of this function, so the flag reopens only after the new keys are
    // stored or the refresh has given up.
    std::optional<RefreshClaim> claim = RefreshClaim::Take(context.refresh_allowed);
    if (!claim) {
        return;
    }
    std::string body = platform_service::BuildUploadAddressBody(*context.upload_info);
    std::string authorization = "bearer " + ReadAccessToken();
    RefreshedCredentials fresh;
    // HttpPostJson is synchronous on this thread, so the callback has run and filled fresh before
    // the next line reads it; capturing fresh by reference depends on that.
    client->HttpPostJson(orsinel::build::kStoreHost, kTemUploadInfoPath, std::move(authorization),
                         std::move(body), [&fresh](bool failed, std::string text) {
                             OnCredentialRefreshResponse(fresh, failed, std::move(text));
                         });
    // A failed request, a refusal or an incomplete answer leaves the old credentials in place.
    if (fresh.complete) {
        context.credentials_provider->SetCredentials(std::move(fresh.credentials));
    }
}

// A failed request leaves fresh incomplete; its text is then a reason phrase or a transport error
// name, not JSON.
void OnCredentialRefreshResponse(RefreshedCredentials& fresh, bool failed, std::string text) {
    if (failed) {
        return;
    }
    // ParseJsonText hands the parsed document and a status to the lambda; the status goes unused.
    ParseJsonText(text, [&fresh](rapidjson::Document& document, readJsonFileReturn& status) {
        ReadRefreshedCredentials(fresh, document, status);
    });
}

void ReadRefreshedCredentials(RefreshedCredentials& fresh, rapidjson::Document& document,
                              readJsonFileReturn&) {
    if (document.HasParseError() || !document.IsObject()) {
        return;
    }
    // Any "msg" makes the answer a refusal here, whatever its type.
    if (FindStoreError(document)) {
        return;
    }
    const rapidjson::Value* data = FindObjectMember(document, "data");
    if (data == nullptr) {
        return;
    }
    // The reads stop at the first missing key; keys read before it remain in fresh.credentials,
    // but complete stays false, so none of them are used.
    if (ReadStringMember(*data, "accessKeyId", fresh.credentials.accessKeyId) &&
        ReadStringMember(*data, "secretAccessKey", fresh.credentials.secretKey) &&
        ReadStringMember(*data, "sessionToken", fresh.credentials.sessionToken)) {
        fresh.complete = true;
    }
}
