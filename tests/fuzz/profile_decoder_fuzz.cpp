// The login profile as the upload run reads it back. The first byte's low bit chooses what the
// rest is: 0 the file's content as found on disk (damaged, foreign or hand-edited), 1 a
// document that a login writes first. Reading never fails loudly, and whatever decrypts is
// written and read back byte for byte.
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>

#include <rapidjson/document.h>

#include "orsinel/build_config.h"
#include "store_client/profile/login_profile.h"
#include "store_client/profile/profile_cipher.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

using fuzz::Expect;

std::string profile_path;

std::string StoredToken(const std::string& document) {
    rapidjson::Document root;
    root.Parse<rapidjson::kParseIterativeFlag>(document.data(), document.size());
    if (root.HasParseError() || !root.IsObject()) return {};
    auto info = root.FindMember("PasswordLoginOauthInfo");
    if (info == root.MemberEnd() || !info->value.IsObject()) return {};
    auto token = info->value.FindMember("access_token");
    if (token == info->value.MemberEnd() || !token->value.IsString()) return {};
    return std::string(token->value.GetString(), token->value.GetStringLength());
}

bool IsBase64Text(const std::string& text) {
    static const std::string kAlphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/=";
    return text.size() % 4 == 0 && text.find_first_not_of(kAlphabet) == std::string::npos;
}

std::string FileContent() {
    std::ifstream file(profile_path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

void CheckRoundTrip(const std::string& document) {
    WriteProfile(document);
    const std::string written = FileContent();
    Expect(IsBase64Text(written), "the profile file is one line of Base64");
    Expect(ReadProfile() == document, "a written profile reads back byte for byte");
    Expect(ReadAccessToken() == StoredToken(document), "the token is the document's");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::UseScratchDataHome();
    profile_path = GetProfileFolder() + "profile";
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto input = fuzz::SplitSwitches(data, size);
    if (!input) return 0;
    const std::string& text = input->text;
    if (input->Switch(0)) {
        CheckRoundTrip(text);
        return 0;
    }
    std::ofstream(profile_path, std::ios::binary | std::ios::trunc) << text;
    const std::string document = ReadProfile();
    Expect(document ==
               AesCbcDecryptBase64(text, orsinel::build::kProfileKey, orsinel::build::kProfileIv)
                   .value_or(std::string()),
           "the profile reads as its decryption, or as nothing");
    Expect(ReadAccessToken() == StoredToken(document), "the token is the document's");
    CheckRoundTrip(document);
    return 0;
}
