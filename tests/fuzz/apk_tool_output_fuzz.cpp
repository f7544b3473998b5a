// The APK facts read from the external tools' output: the whole input is what aapt2 ("dump
// badging") and openssl (the certificate text) print, and both readers take it. Whatever the
// text, a reader either refuses or returns facts that stand in the text as the tool wrote them.
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "cli_app/inspection/apk_info.h"
#include "tests/fuzz/fuzz_support.h"
#include "tests/fuzz/stub_tools.h"

namespace {

using fuzz::Expect;

// The APK path both readers are given; LLVMFuzzerInitialize sets it once, so every input reads the
// same file.
std::string apk_path;

bool Contains(const std::string& text, const std::string& piece) {
    return text.find(piece) != std::string::npos;
}

// Empty text counts as not digits, so a missing number fails the checks below.
bool IsDigits(const std::string& text) {
    if (text.empty()) return false;
    for (unsigned char c : text) {
        if (std::isdigit(c) == 0) return false;
    }
    return true;
}

// Rejects empty text and any carriage return or line feed, so a value read from one line of tool
// output must stay within that line.
bool IsOneLine(const std::string& text) {
    return !text.empty() && text.find_first_of("\r\n") == std::string::npos;
}

// A refusal is checked only by its empty permission list. On success, numbers must be all digits
// and quoted whole: a version code of 12 needs versionCode='12' in the output. Names are matched
// only up to the value's end, with no closing quote.
void CheckBadging(const std::string& output) {
    std::string version_name, version_code, package_name, sdk_version;
    std::vector<std::string> permissions;
    if (!GetApkInfo(apk_path, version_name, version_code, package_name, sdk_version, permissions)) {
        Expect(permissions.empty(), "a refused badging lists no permission");
        return;
    }
    Expect(IsDigits(version_code) && Contains(output, "versionCode='" + version_code + "'"),
           "the version code is the digits the badging shows");
    Expect(IsDigits(sdk_version) && Contains(output, "sdkVersion:'" + sdk_version + "'"),
           "the SDK version is the digits the badging shows");
    Expect(IsOneLine(version_name) && Contains(output, "versionName='" + version_name),
           "the version name is taken from the badging");
    Expect(IsOneLine(package_name) && Contains(output, "package: name='" + package_name),
           "the package name is taken from the badging");
    for (const std::string& permission : permissions) {
        Expect(IsOneLine(permission) && Contains(output, "uses-permission: name='" + permission),
               "each permission is taken from a permission line");
    }
}

// There are three allowed results. With no certificate version nothing more is checked. With no
// fingerprint, only the one-digit version is checked: "3" must appear as "Version: 3".
void CheckCertificate(const std::string& output) {
    std::string sign, sign_type, failure;
    const int result = GetApkSignature(apk_path, sign, sign_type, failure);
    Expect(result == kApkSignatureRead || result == kApkNoCertificateVersion ||
               result == kApkNoCertificateFingerprint,
           "an extracted signature block is read or refused by its certificate text");
    if (result == kApkNoCertificateVersion) return;
    Expect(
        sign_type.size() == 1 && IsDigits(sign_type) && Contains(output, "Version: " + sign_type),
        "the certificate version is the digit the text shows");
    if (result != kApkSignatureRead) return;
    Expect(IsOneLine(sign) && Contains(output, "sha256 Fingerprint=" + sign),
           "the fingerprint is taken from the text");
}

}  // namespace

// The file holds only "PK". It sits under the scratch data home so the path exists, while the tool
// output the readers see is set per input.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    apk_path = fuzz::UseScratchDataHome() + "/build.apk";
    std::ofstream(apk_path, std::ios::binary) << "PK";
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string output = fuzz::AsText(data, size);
    // The output is set before both checks, so both readers parse the same text.
    fuzz::SetToolOutput(output);
    CheckBadging(output);
    CheckCertificate(output);
    return 0;
}
