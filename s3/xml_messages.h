#pragma once

#include <optional>
#include <string>
#include <vector>

#include "s3/client.h"

namespace s3 {

// S3's XML messages, read and written with pugixml. A reader returns nothing when the
// text is not the message it expects.
struct XmlError {
    std::string code;
    std::string message;
    // The server's clock, which S3 adds to "RequestTimeTooSkewed"; empty when absent.
    std::string serverTime;
};
std::optional<XmlError> ParseErrorXml(const std::string& text);
std::optional<std::string> ParseUploadId(const std::string& text);
std::optional<CompleteMultipartUploadResult> ParseCompleteResult(const std::string& text);
std::optional<ListPartsResult> ParseListParts(const std::string& text);
std::string BuildCompleteXml(const std::vector<CompletedPart>& parts);

}  // namespace s3
