#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include <rapidjson/document.h>

#include "s3/credentials.h"
#include "s3/error.h"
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

// What the callbacks of one transfer refer to; the transfer keeps it until the transfer
// manager and its threads are gone.
struct S3TransferContext {
    std::shared_ptr<MyRefreshToken> credentials_provider;
    // The refresh request is built from it.
    std::shared_ptr<const platform_service::UploadInfo> upload_info;
    // Sends the refresh request; gone once the transfer task has ended.
    std::weak_ptr<BaseHttpClient> http_client;
    // Guarded by the progress lock.
    std::chrono::system_clock::time_point last_line_time;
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

// Progress callback of the transfer manager: acts on every 300th call of the process.
void OnS3TransferProgress(S3TransferContext& context, const s3::TransferManager* manager,
                          const std::shared_ptr<const s3::TransferHandle>& handle);
// The counting and printing part of OnS3TransferProgress, given the handle's byte counts.
void ReportS3TransferProgress(S3TransferContext& context, uint64_t transferred, uint64_t total);
// Rewrites the console's progress line; silent for the rest of the process once 100 % showed.
void PrintS3UploadProgress(double percent, double speed);

// Error callback of the transfer manager: an unknown access key starts one credential refresh
// at a time, on the calling thread; a callback that finds one under way returns at once.
void OnS3TransferError(S3TransferContext& context, const s3::TransferManager* manager,
                       const std::shared_ptr<const s3::TransferHandle>& handle,
                       const s3::Error& error);
void OnCredentialRefreshResponse(RefreshedCredentials& fresh, bool failed, std::string text);
void ReadRefreshedCredentials(RefreshedCredentials& fresh, rapidjson::Document& document,
                              readJsonFileReturn& status);

bool S3IsNotNaN(double x);
bool S3IsFiniteNumber(double x);
