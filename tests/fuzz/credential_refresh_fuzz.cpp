// The store's answer to the credential refresh of an S3 transfer, as the refresh request's
// callback receives it: the first byte's low bit says whether the request failed, the rest is
// the body. New credentials may be installed only from a success answer that supplies all
// three, and then exactly those.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include <rapidjson/document.h>

#include "store_client/transport/s3_transfer_uploader.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

std::optional<std::string> StringMember(const rapidjson::Value& object, const char* name) {
    auto member = object.FindMember(name);
    if (member == object.MemberEnd() || !member->value.IsString()) return std::nullopt;
    return std::string(member->value.GetString(), member->value.GetStringLength());
}

// The three credentials of a success answer; none for an error answer or a missing one.
std::optional<s3::Credentials> SuppliedCredentials(const std::string& text) {
    rapidjson::Document answer;
    answer.Parse<rapidjson::kParseIterativeFlag>(text.data(), text.size());
    if (answer.HasParseError() || !answer.IsObject()) return std::nullopt;
    auto error_code = answer.FindMember("errorCode");
    if (error_code != answer.MemberEnd() && error_code->value.IsInt() &&
        error_code->value.GetInt() != 0 && answer.HasMember("msg")) {
        return std::nullopt;
    }
    auto data = answer.FindMember("data");
    if (data == answer.MemberEnd() || !data->value.IsObject()) return std::nullopt;
    auto key_id = StringMember(data->value, "accessKeyId");
    auto secret = StringMember(data->value, "secretAccessKey");
    auto token = StringMember(data->value, "sessionToken");
    if (!key_id || !secret || !token) return std::nullopt;
    return s3::Credentials{*key_id, *secret, *token, std::nullopt};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto input = fuzz::SplitSwitches(data, size);
    if (!input) return 0;
    RefreshedCredentials fresh;
    OnCredentialRefreshResponse(fresh, input->Switch(0), input->text);

    const std::optional<s3::Credentials> supplied =
        input->Switch(0) ? std::nullopt : SuppliedCredentials(input->text);
    fuzz::Expect(fresh.complete == supplied.has_value(),
                 "credentials are complete exactly when a success answer supplies all three");
    if (fresh.complete) {
        fuzz::Expect(fresh.credentials.accessKeyId == supplied->accessKeyId &&
                         fresh.credentials.secretKey == supplied->secretKey &&
                         fresh.credentials.sessionToken == supplied->sessionToken,
                     "the refreshed credentials are the answer's, each in its place");
    }
    return 0;
}
