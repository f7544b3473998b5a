// One upload through the upload service plugin, every store answer taken from the input: the
// first byte's low four bits choose "HTTP" (bit 0, else "SLICE") and which steps fail (bit 1 the
// address request, bit 2 the transfer, bit 3 the status report); the rest is the address answer
// (or the failure text). The harness answers each request the plugin hands to the dispatcher
// and checks what goes out next and what reaches the main thread.
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include <rapidjson/document.h>

#include "platform/regular_file.h"
#include "store_client/plugins/upload_service_plugin.h"
#include "store_client/profile/login_profile.h"
#include "tests/fuzz/fuzz_support.h"
#include "tests/fuzz/stub_transport.h"

namespace {

using fuzz::Expect;
using fuzz::HandedRequest;

// The profile written at initialisation holds this token. Both the address request and the status
// report must carry "bearer " followed by it.
constexpr char kToken[] = "fuzz-token";
constexpr char kBuildFile[] = "/build.zip";
// Written to the build file. Its length without the terminator (sizeof - 1, here 4) must match
// fileSize and the PUT's file_size.
constexpr char kBuildBytes[] = "PK\x05\x06";
// Failure text handed to an HTTP transfer's callback. The final outcome must carry it.
constexpr char kTransferFailure[] = "Forbidden";
// Failure text handed to the status report's callback. The final outcome of a good transfer must
// carry it.
constexpr char kStatusFailure[] = "Unauthorized";

// Set once in LLVMFuzzerInitialize, and read by SampleUpload and the transfer checks.
std::string build_path;

// Records the outcomes that the plugin delivers on the main thread, instead of acting on them.
// BuildCode exposes the plugin's stored build code, which both the status body and the final
// outcome must match.
class UploadPlugin : public platform_service::UploadServicePlugin {
  public:
    void OnGetUploadUrlFinish(const int& code, const std::string& message) override {
        address_outcomes.emplace_back(code, message);
    }
    void OnUploadFinish(const platform_service::UploadResult& result) override {
        upload_outcomes.push_back(result);
    }
    const std::string& BuildCode() const { return uploadResult.buildCode; }

    std::vector<std::pair<int, std::string>> address_outcomes;
    std::vector<platform_service::UploadResult> upload_outcomes;
};

// The protocol is 1 for the "HTTP" path and 0 for "SLICE". The file is opened here, so later
// checks compare the Path of the file that reached the dispatcher. The md5 is fixed text that is
// never compared with the content.
platform_service::UploadInfo SampleUpload(int protocol) {
    platform_service::UploadInfo info;
    info.appId = "1234";
    info.filePath = build_path;
    info.file = platform::RegularFile::Open(build_path);
    info.transferProtocol = protocol;
    info.fileDescription.fileName = "build.zip";
    info.fileDescription.fileSize = std::to_string(sizeof kBuildBytes - 1);
    info.fileDescription.md5 = "0123456789ABCDEF0123456789ABCDEF";
    return info;
}

// Takes the oldest request, so requests are answered in the order the plugin handed them over.
HandedRequest TakeRequest() {
    auto& handed = fuzz::StubDispatcher::Instance().handed;
    Expect(!handed.empty(), "the plugin handed a request over");
    HandedRequest request = std::move(handed.front());
    handed.pop_front();
    return request;
}

bool NothingHanded() {
    return fuzz::StubDispatcher::Instance().handed.empty();
}

// data/<name> of an answer as text; empty when it is not a string.
std::string DataString(const rapidjson::Document& answer, const char* name) {
    if (!answer.IsObject() || !answer.HasMember("data") || !answer["data"].IsObject()) return {};
    const rapidjson::Value& data = answer["data"];
    if (!data.HasMember(name) || !data[name].IsString()) return {};
    return std::string(data[name].GetString(), data[name].GetStringLength());
}

// Returns the first element of data.files when it is a string, and empty text otherwise. The PUT's
// URL must equal this value.
std::string FirstFile(const rapidjson::Document& answer) {
    if (!answer.IsObject() || !answer.HasMember("data") || !answer["data"].IsObject()) return {};
    const rapidjson::Value& data = answer["data"];
    if (!data.HasMember("files") || !data["files"].IsArray() || data["files"].Empty() ||
        !data["files"][0].IsString()) {
        return {};
    }
    return std::string(data["files"][0].GetString(), data["files"][0].GetStringLength());
}

// The answer is parsed with the iterative flag, so deeply nested input is read without recursion.
// A field that is missing or not a string reads as empty text, and the transfer must then carry
// empty text too.
void CheckTransferArguments(const HandedRequest& transfer, bool http, const std::string& answer) {
    rapidjson::Document parsed;
    parsed.Parse<rapidjson::kParseIterativeFlag>(answer.data(), answer.size());
    if (http) {
        Expect(transfer.kind == HandedRequest::PutFile, "\"HTTP\" puts the file");
        Expect(transfer.path == FirstFile(parsed), "the PUT goes to the answer's first file");
        Expect(transfer.file && transfer.file->Path() == build_path &&
                   transfer.file_size == static_cast<std::int64_t>(sizeof kBuildBytes - 1),
               "the PUT sends the whole build file, from the file opened for the upload");
        return;
    }
    Expect(transfer.kind == HandedRequest::S3Transfer, "\"SLICE\" starts the S3 transfer");
    Expect(transfer.access_key_id == DataString(parsed, "accessKeyId") &&
               transfer.secret_access_key == DataString(parsed, "secretAccessKey") &&
               transfer.session_token == DataString(parsed, "sessionToken") &&
               transfer.upload_path == DataString(parsed, "uploadPath") &&
               transfer.bucket == DataString(parsed, "bucket") &&
               transfer.region == DataString(parsed, "region"),
           "the S3 transfer uses the answer's grant");
    Expect(transfer.upload_info.filePath == build_path && transfer.upload_info.file &&
               transfer.upload_info.file->Path() == build_path,
           "the S3 transfer sends the build file, from the file opened for the upload");
}

// The status body must carry the build code exactly, whatever characters the store put in it.
void CheckStatusReport(const HandedRequest& report, const std::string& build_code, bool success) {
    Expect(report.kind == HandedRequest::PostJson &&
               report.path == "/api/dms/developer-content/update-upload-status",
           "the outcome is reported to the store");
    Expect(report.authorization == std::string("bearer ") + kToken,
           "the status report carries the stored token");
    rapidjson::Document body;
    // Parsed with the default flags. A build code holding quotes, backslashes or control bytes
    // only matches if the plugin escaped it when it built the body.
    body.Parse(report.body.data(), report.body.size());
    Expect(!body.HasParseError() && body.IsObject() && body.MemberCount() == 2,
           "the status body is one JSON object of two members");
    Expect(body.HasMember("buildCode") && body["buildCode"].IsString() &&
               std::string(body["buildCode"].GetString(), body["buildCode"].GetStringLength()) ==
                   build_code,
           "the status body carries the build code unchanged");
    Expect(body.HasMember("success") && body["success"].IsBool() &&
               body["success"].GetBool() == success,
           "the status body tells whether the transfer succeeded");
}

}  // namespace

// Runs once per process. It writes the build file and a profile that holds only the token, and
// every run then reuses both.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    const std::string home = fuzz::UseScratchDataHome();
    build_path = home + kBuildFile;
    std::ofstream(build_path, std::ios::binary) << kBuildBytes;
    WriteProfile(std::string(R"({"PasswordLoginOauthInfo":{"access_token":")") + kToken + "\"}}");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto input = fuzz::SplitSwitches(data, size);
    if (!input) return 0;
    const bool http = input->Switch(0);
    const bool address_failed = input->Switch(1);
    const bool transfer_failed = input->Switch(2);
    const bool status_failed = input->Switch(3);
    const std::string& answer = input->text;

    // Drops requests left from an earlier run, for example one that ended on a failed Expect
    // before taking all its requests.
    fuzz::StubDispatcher::Instance().handed.clear();
    UploadPlugin plugin;
    if (http) {
        plugin.GetUploadUrlFromHttp(SampleUpload(1));
    } else {
        plugin.GetUploadUrlFromS3SDK(SampleUpload(0));
    }
    HandedRequest address = TakeRequest();
    Expect(address.authorization == std::string("bearer ") + kToken,
           "the address request carries the stored token");
    // The handler posts its outcome to the main loop, and RunPostedTasks delivers it to
    // OnGetUploadUrlFinish.
    address.callback(address_failed, answer);
    fuzz::RunPostedTasks();

    Expect(plugin.address_outcomes.size() == 1, "one address outcome per answer");
    const auto [code, message] = plugin.address_outcomes.front();
    // For a failed request, the exact text "Unauthorized" becomes a prompt to log in again, and
    // any other text is passed on as it is. A request that did not fail can still yield a non-zero
    // code, whose value is not checked here.
    if (address_failed) {
        Expect(code == 999 && message == (answer == "Unauthorized"
                                              ? "Authentication failed, please log in again! "
                                              : answer),
               "a failed address request passes its text on with 999");
    }
    // Any non-zero address code must stop the upload before a transfer is handed over.
    if (code != 0) {
        Expect(NothingHanded(), "a failed address step ends the upload");
        return 0;
    }
    Expect(message.empty(), "a usable address carries no message");

    HandedRequest transfer = TakeRequest();
    CheckTransferArguments(transfer, http, answer);
    // An S3 transfer reports its failure without a text.
    const std::string transfer_text = transfer_failed && http ? kTransferFailure : "";
    transfer.callback(transfer_failed, transfer_text);
    fuzz::RunPostedTasks();

    // The status report follows the transfer whether or not the transfer failed. Only its success
    // flag differs.
    HandedRequest report = TakeRequest();
    CheckStatusReport(report, plugin.BuildCode(), !transfer_failed);
    // Answers the status report. Its failure text reaches the outcome only when the transfer
    // itself succeeded.
    report.callback(status_failed, status_failed ? kStatusFailure : "");
    fuzz::RunPostedTasks();

    Expect(NothingHanded(), "nothing follows the status report");
    Expect(plugin.upload_outcomes.size() == 1, "one upload outcome per transfer");
    const platform_service::UploadResult& outcome = plugin.upload_outcomes.front();
    // A transfer failure takes priority. With bits 2 and 3 both set, the outcome is 999 with the
    // transfer's text: "Forbidden" for "HTTP", and empty for "SLICE".
    if (transfer_failed) {
        Expect(outcome.code == 999 && outcome.msg == transfer_text,
               "a failed transfer is the outcome, whatever the status report did");
    } else if (status_failed) {
        Expect(outcome.code == 999 && outcome.msg == kStatusFailure,
               "a failed status report is the outcome of a good transfer");
    } else {
        Expect(outcome.code == 0 && outcome.msg.empty(), "a reported transfer succeeded");
    }
    Expect(outcome.buildCode == plugin.BuildCode(), "the outcome carries the build code");
    return 0;
}
