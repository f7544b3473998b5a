#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include <rapidjson/document.h>

#include "console_framework/console_writer.h"
#include "s3/credentials.h"
#include "s3/error.h"
#include "s3/pooled_executor.h"
#include "s3/transfer_manager.h"
#include "store_client/plugins/upload_records.h"
#include "store_client/profile/json_text.h"

class BaseHttpClient;

// Asked for the temporary S3 credentials, first by the upload plugin and again by the
// credential refresh, with the same body.
inline constexpr const char kTemUploadInfoPath[] = "/api/dms/developer-content/tem-upload-info";

// Credentials of one "SLICE" transfer. The S3 client reads them for every request; the
// credential refresh replaces them while parts are in flight.
class MyRefreshToken : public s3::CredentialsProvider {
  public:
    s3::Credentials GetCredentials() override;
    // Credentials change only through SetCredentials.
    void Reload() override {}
    void SetCredentials(s3::Credentials credentials);

  private:
    s3::Credentials credentials;
};

// What the callbacks of one transfer refer to. A process runs one upload, so the refresh flag and
// the progress counts live with the transfer.
struct S3TransferContext {
    explicit S3TransferContext(
        framework::ConsoleWriter& console = framework::ConsoleWriter::Standard())
        : console(console) {}

    framework::ConsoleWriter& console;
    std::shared_ptr<MyRefreshToken> credentials_provider;
    // The refresh request is built from it.
    std::shared_ptr<const platform_service::UploadInfo> upload_info;
    // Sends the refresh request; gone once the transfer task has ended.
    std::weak_ptr<BaseHttpClient> http_client;
    // False while a credential refresh is under way.
    std::atomic<bool> refresh_allowed{true};
    std::atomic<int32_t> progress_call_count{0};
    // Never reset: after a 100 % line every later progress line is silent.
    framework::S3ProgressLine progress_line;
};

// One "SLICE" transfer: the context of its callbacks, the executor the transfer manager works
// on, and the manager.
class S3Transfer {
  public:
    S3Transfer(const std::string& region, s3::Credentials credentials,
               std::shared_ptr<const platform_service::UploadInfo> upload_info,
               std::weak_ptr<BaseHttpClient> http_client, framework::ConsoleWriter& console);
    S3Transfer(const S3Transfer&) = delete;
    S3Transfer& operator=(const S3Transfer&) = delete;

    // Sends the open file (local_path names it), then once more what did not arrive; true when
    // the object is complete. A multipart upload that fails both times is aborted.
    bool Send(std::shared_ptr<const platform::RegularFile> file, const std::string& local_path,
              const std::string& bucket, const std::string& key, const std::string& content_type);

  private:
    std::shared_ptr<s3::TransferManager> CreateManager(const std::string& region);
    bool RetryOnce(const std::string& local_path,
                   const std::shared_ptr<s3::TransferHandle>& handle);

    // Destroyed in reverse order: the manager, then the executor, which runs its last tasks and
    // joins its threads, and only then the context that those tasks' callbacks use.
    S3TransferContext context;
    s3::PooledExecutor executor;
    std::shared_ptr<s3::TransferManager> manager;
};

// Credentials read from a refresh answer; complete only when all three were supplied.
struct RefreshedCredentials {
    s3::Credentials credentials;
    bool complete = false;
};

// Sends the build file to bucket/upload_path+fileName with the store's temporary credentials,
// retrying once what did not arrive. Blocks until done: 0 when the object is complete, else 1.
int S3UploadWithSdk(std::shared_ptr<platform_service::UploadInfo> upload_info,
                    const std::string& access_key_id, const std::string& secret_access_key,
                    const std::string& session_token, const std::string& bucket,
                    const std::string& upload_path, const std::string& region,
                    std::weak_ptr<BaseHttpClient> http_client);

bool S3TransferUpload(const std::string& bucket, const std::string& region,
                      const std::string& access_key_id, const std::string& secret_access_key,
                      const std::string& session_token, const std::string& upload_path,
                      const std::shared_ptr<const platform_service::UploadInfo>& upload_info,
                      const std::weak_ptr<BaseHttpClient>& http_client);

// The object key: the store's upload path followed directly by the file name.
std::string S3ObjectKey(const std::string& upload_path, const std::string& file_name);
// "application/" followed by the last three characters of the file name.
std::string S3ContentType(const std::string& file_name);

// Progress callback of the transfer manager: acts on every 300th call of the transfer.
void OnS3TransferProgress(S3TransferContext& context, const s3::TransferManager* manager,
                          const std::shared_ptr<const s3::TransferHandle>& handle);
// The counting and printing part of OnS3TransferProgress, given the handle's byte counts.
void ReportS3TransferProgress(S3TransferContext& context, uint64_t transferred, uint64_t total);
// Rewrites the console's progress line; silent for the rest of the transfer once 100 % showed.
void PrintS3UploadProgress(S3TransferContext& context, double percent, double speed);

// Error callback of the transfer manager: an unknown access key starts one credential refresh
// at a time, on the calling thread; a callback that finds one under way returns at once.
void OnS3TransferError(S3TransferContext& context, const s3::TransferManager* manager,
                       const std::shared_ptr<const s3::TransferHandle>& handle,
                       const s3::Error& error);
void OnCredentialRefreshResponse(RefreshedCredentials& fresh, bool failed, std::string text);
void ReadRefreshedCredentials(RefreshedCredentials& fresh, rapidjson::Document& document,
                              readJsonFileReturn& status);
