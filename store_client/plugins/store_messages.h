#pragma once

#include <string>

#include "store_client/plugins/upload_records.h"

namespace platform_service {

// Compact JSON body of "get-upload-url" and "tem-upload-info": "channel", "appId" (a number
// when the id is a JSON integer literal, else a string) and "files" with one file description.
std::string BuildUploadAddressBody(const UploadInfo& info);

// Compact JSON body of "update-upload-status": "buildCode" then "success".
std::string BuildUploadStatusBody(const std::string& buildCode, bool success);

}  // namespace platform_service
