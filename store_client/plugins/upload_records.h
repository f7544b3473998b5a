#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace platform {
class RegularFile;
}

// Plain value records that carry a login or an upload between the application models and the
// service plugins. Every hand-over between threads is a copy or a move, so none holds a lock;
// the one thing an upload's copies share is its open file, which is only read.

// The login request.
struct AccountInfo {
    std::string username;
    std::string password;
    // The bcrypt value the login request sends; filled by the account plugin.
    std::string encrypt_password;
};

namespace platform_service {

// The login outcome: 0 on success, else 400, 501 or 999.
struct PasswordLoginResult {
    std::int64_t code = 0;
    std::string msg;
};

// What the store is told about one build file. For a ".zip" build only the first three are
// filled; the size travels as decimal text.
struct FileDescription {
    std::string fileName;
    std::string fileSize;
    std::string md5;
    std::string version;
    std::string versionCode;
    std::string packageName;
    std::string sdkVersion;
    std::string sign;
    std::string signType;
    std::vector<std::string> permissions;
};

// The upload request.
struct UploadInfo {
    std::string appId;
    std::string filePath;
    // 0 "SLICE", 1 "HTTP".
    std::int32_t transferProtocol = 0;
    FileDescription fileDescription;
    // The build file, opened once: its size and MD5 were read through it, and the transfer
    // sends from it. Copies share it.
    std::shared_ptr<const platform::RegularFile> file;
};

// The upload outcome: 0 on success, else 999, 1002 or a nonzero "errorCode" of the store.
struct UploadResult {
    std::uint64_t code = 0;
    std::string msg;
    // The pre-signed URL of an "HTTP" transfer; empty for "SLICE".
    std::string uploadUrl;
    std::string buildCode;
};

}  // namespace platform_service
