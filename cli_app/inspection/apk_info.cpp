#include "cli_app/inspection/apk_info.h"

#include <sys/stat.h>

#include <iostream>
#include <optional>
#include <regex>

#include "cli_app/inspection/build_inspection.h"
#include "orsinel/build_config.h"
#include "platform/file_system.h"
#include "platform/process_runner.h"
#include "store_client/profile/login_profile.h"

namespace {

std::string ToolPath(const char* tool) {
    return std::string(orsinel::build::kToolDir) + tool;
}

// A path the tools must take as a file, never as an option.
std::string AsOperand(const std::string& path) {
    return !path.empty() && path[0] == '-' ? "./" + path : path;
}

void PrintError(const char* line) {
    std::cout << line << std::endl;
}

// std::regex recurses once per character it matches, so a very long line (a version name of
// some 40000 characters from a crafted package) would overflow the stack. No pattern here
// matches across a line end, so searching line by line finds the same matches; lines longer
// than any fact a tool reports are left out.
constexpr size_t kLongestSearchedLine = 4096;

// Calls visit(line) for each searchable line of text, in order, until it returns true.
template <typename Visit>
void ForEachSearchableLine(const std::string& text, Visit visit) {
    std::string::size_type start = 0;
    while (start < text.size()) {
        auto end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        if (end - start <= kLongestSearchedLine && visit(text.substr(start, end - start))) return;
        start = end + 1;
    }
}

// Group 1 of the first match of pattern anywhere in text.
std::optional<std::string> FirstGroup(const std::string& text, const std::regex& pattern) {
    std::optional<std::string> group;
    ForEachSearchableLine(text, [&](const std::string& line) {
        std::smatch match;
        if (std::regex_search(line, match, pattern)) group = match[1].str();
        return group.has_value();
    });
    return group;
}

bool AssignFirstGroup(const std::string& text, const char* pattern, std::string& target) {
    auto found = FirstGroup(text, std::regex(pattern));
    if (!found) return false;
    target = *found;
    return true;
}

// Each name whole: everything between the quotes of "uses-permission: name='...'" on its line.
void AppendPermissions(const std::string& badging, std::vector<std::string>& permissions) {
    static const std::regex kPermission("uses-permission: name='([^'\\r\\n]+)'");
    ForEachSearchableLine(badging, [&](const std::string& line) {
        for (std::sregex_iterator it(line.begin(), line.end(), kPermission), end; it != end; ++it) {
            permissions.push_back((*it)[1].str());
        }
        return false;
    });
}

std::string ReadCertificateText(const std::string& signatureFile) {
    const std::string openssl = ToolPath("openssl");
    return platform::RunCommandCapture({
        {openssl, "pkcs7", "-inform", "DER", "-print_certs", "-in", AsOperand(signatureFile)},
        {openssl, "x509", "-noout", "-fingerprint", "-sha256", "-text"},
    });
}

}  // namespace

bool GetApkInfo(const std::string& apkPath, std::string& versionName, std::string& versionCode,
                std::string& packageName, std::string& sdkVersion,
                std::vector<std::string>& permissions) {
    const std::string badging =
        platform::RunCommandCapture({{ToolPath("aapt2"), "dump", "badging", AsOperand(apkPath)}});
    if (!AssignFirstGroup(badging, "versionCode='(\\d+)'", versionCode) ||
        !AssignFirstGroup(badging, "versionName='(\\w+(.\\w+)*)'", versionName) ||
        !AssignFirstGroup(badging, "package: name='(\\w+(.\\w+)*)'", packageName) ||
        !AssignFirstGroup(badging, "sdkVersion:'(\\d+)'", sdkVersion)) {
        return false;
    }
    AppendPermissions(badging, permissions);
    return true;
}

int GetApkSignature(const std::string& apkPath, std::string& sign, std::string& signType) {
    const std::string folder = ExtractApkToTemp(apkPath);
    const std::string signatureFile = folder.empty() ? "" : FindSignatureFile(folder + "/META-INF");
    if (signatureFile.empty() || !IsFileReadable(signatureFile)) {
        PrintError("Error: signature file does not exist");
        return kApkNoSignatureFile;
    }
    const std::string certificate = ReadCertificateText(signatureFile);
    if (!AssignFirstGroup(certificate, "Version: (\\d)", signType)) return kApkNoCertificateVersion;
    if (!AssignFirstGroup(certificate, "sha256 Fingerprint=(\\w+(:\\w+)*)", sign)) {
        return kApkNoCertificateFingerprint;
    }
    ClearDirectory(folder);
    return kApkSignatureRead;
}

std::string ExtractApkToTemp(const std::string& apkPath) {
    const std::string folder = GetProfileFolder() + "Temp";
    if (!ClearDirectory(folder)) {
        PrintError("Error: Failed to clear temporary directory.");
        return {};
    }
    ::mkdir(folder.c_str(), 0700);
    // unzip expands wildcards in the archive name, so "*", "?" or "[" in a file name could
    // make it extract other archives; it reads ours through its standard input instead.
    platform::UniqueFd package = platform::OpenFileForReading(apkPath);
    int status = package ? platform::RunDiscardingOutput(
                               {ToolPath("unzip"), "-o", "/dev/stdin", "-d", folder}, package.Get())
                         : -1;
    if (status != 0 && status != 1) {
        PrintError("Error: Failed to extract APK to temporary directory.");
        return {};
    }
    return folder;
}
