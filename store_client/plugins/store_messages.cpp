/*
 * Serializes the two upload request bodies with a rapidjson writer straight into a string buffer,
 * without building a document. Members go out in a fixed order. Every field is written as a JSON
 * string except appId, which may go out as a bare number, and success, which is a boolean.
 */
#include "store_client/plugins/store_messages.h"

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <algorithm>
#include <cctype>

namespace platform_service {
namespace {

using JsonWriter = rapidjson::Writer<rapidjson::StringBuffer>;

// "0", or decimal digits without a leading zero.
bool IsJsonIntegerLiteral(const std::string& text) {
    // No sign or fraction is accepted, so "0" passes while "", "007", "-1" and "1.5" fail.
    if (text.empty() || (text[0] == '0' && text.size() > 1)) return false;
    return std::all_of(text.begin(), text.end(),
                       [](unsigned char c) { return std::isdigit(c) != 0; });
}

// The writer escapes exactly what RFC 8259 requires and copies every other byte unchanged.
void WriteText(JsonWriter& writer, const std::string& text) {
    writer.String(text.data(), static_cast<rapidjson::SizeType>(text.size()));
}

void WriteMember(JsonWriter& writer, const char* name, const std::string& value) {
    writer.Key(name);
    WriteText(writer, value);
}

void WriteAppId(JsonWriter& writer, const std::string& appId) {
    writer.Key("appId");
    if (IsJsonIntegerLiteral(appId)) {
        // RawValue copies the digits as they stand, so "42" becomes 42, while "042" falls through
        // and goes out as the string "042".
        writer.RawValue(appId.data(), appId.size(), rapidjson::kNumberType);
    } else {
        WriteText(writer, appId);
    }
}

void WriteFileDescription(JsonWriter& writer, const FileDescription& file) {
    writer.StartObject();
    WriteMember(writer, "fileName", file.fileName);
    WriteMember(writer, "fileSize", file.fileSize);
    WriteMember(writer, "md5", file.md5);
    WriteMember(writer, "version", file.version);
    WriteMember(writer, "versionCode", file.versionCode);
    WriteMember(writer, "packageName", file.packageName);
    WriteMember(writer, "sdkVersion", file.sdkVersion);
    WriteMember(writer, "sign", file.sign);
    WriteMember(writer, "signType", file.signType);
    // Permissions is always written, as [] when the list is empty; unfilled fields above still
    // appear as empty strings.
    writer.Key("permissions");
    writer.StartArray();
    for (const auto& permission : file.permissions) WriteText(writer, permission);
    writer.EndArray();
    writer.EndObject();
}

std::string TextOf(const rapidjson::StringBuffer& buffer) {
    return std::string(buffer.GetString(), buffer.GetSize());
}

}  // namespace

std::string BuildUploadAddressBody(const UploadInfo& info) {
    rapidjson::StringBuffer buffer;
    JsonWriter writer(buffer);
    writer.StartObject();
    // The channel is fixed and files always holds exactly one description, e.g.
    // {"channel":"production","appId":42,"files":[{...}]}.
    WriteMember(writer, "channel", "production");
    WriteAppId(writer, info.appId);
    writer.Key("files");
    writer.StartArray();
    WriteFileDescription(writer, info.fileDescription);
    writer.EndArray();
    writer.EndObject();
    return TextOf(buffer);
}

std::string BuildUploadStatusBody(const std::string& buildCode, bool success) {
    rapidjson::StringBuffer buffer;
    JsonWriter writer(buffer);
    writer.StartObject();
    // e.g. buildCode "b1" with a successful transfer gives {"buildCode":"b1","success":true}.
    WriteMember(writer, "buildCode", buildCode);
    writer.Key("success");
    writer.Bool(success);
    writer.EndObject();
    return TextOf(buffer);
}

}  // namespace platform_service
