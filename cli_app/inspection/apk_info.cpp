#include "cli_app/inspection/apk_info.h"

#include <sys/stat.h>

#include <optional>
#include <utility>

#include "cli_app/inspection/build_inspection.h"
#include "cli_app/inspection/tool_output_search.h"
#include "console_framework/console_writer.h"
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
    framework::ConsoleWriter::Standard().Print(std::string(line) + "\n");
}

// A search that found nothing leaves the target as it was.
bool AssignFound(const std::optional<std::string>& found, std::string& target) {
    if (!found) return false;
    target = *found;
    return true;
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
    if (!AssignFound(FindVersionCode(badging), versionCode) ||
        !AssignFound(FindVersionName(badging), versionName) ||
        !AssignFound(FindPackageName(badging), packageName) ||
        !AssignFound(FindSdkVersion(badging), sdkVersion)) {
        return false;
    }
    for (std::string& permission : FindPermissions(badging)) {
        permissions.push_back(std::move(permission));
    }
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
    if (!AssignFound(FindCertificateVersion(certificate), signType)) {
        return kApkNoCertificateVersion;
    }
    if (!AssignFound(FindSha256Fingerprint(certificate), sign)) {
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
