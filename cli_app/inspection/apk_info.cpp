#include "cli_app/inspection/apk_info.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <optional>
#include <system_error>
#include <utility>

#include "cli_app/inspection/build_inspection.h"
#include "cli_app/inspection/tool_output_search.h"
#include "console_framework/console_writer.h"
#include "orsinel/build_config.h"
#include "platform/file_system.h"
#include "platform/process_runner.h"
#include "store_client/profile/login_profile.h"

namespace {

constexpr char kExtractionFolder[] = "Temp";
// unzip's status for a write that failed: "the disk is (or was) full during extraction".
constexpr int kUnzipDiskFull = 50;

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

// The extraction folder, made anew in the profile folder with mode 0700 whatever the umask and
// opened without following a link; unzip starts in it.
platform::UniqueFd MakeExtractionFolder(int profile, std::error_code& error) {
    if (::mkdirat(profile, kExtractionFolder, 0700) != 0) {
        error = platform::LastError();
        return {};
    }
    platform::UniqueFd folder(
        ::openat(profile, kExtractionFolder, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!folder) {
        error = platform::LastError();
        return {};
    }
    ::fchmod(folder.Get(), 0700);
    return folder;
}

// The package's name as unzip takes it, from whatever folder it starts in. unzip reads the
// name of its archive as a pattern, so "x*.apk" would extract "xy.apk" as well: in a name that
// holds "*", "?" or "[", each of them stands for itself in brackets and a backslash, which
// would escape, is doubled. A name without them is taken as it stands, backslashes and all.
std::string ArchiveOperand(const std::string& apkPath, std::error_code& error) {
    std::string path = apkPath;
    if (path.empty() || path[0] != '/') {
        const std::filesystem::path here = std::filesystem::current_path(error);
        if (error) return {};
        path = here.string() + "/" + path;
    }
    const std::size_t name = path.rfind('/') + 1;
    if (path.find_first_of("*?[", name) == std::string::npos) return path;
    std::string operand = path.substr(0, name);
    for (std::size_t i = name; i < path.size(); ++i) {
        const char c = path[i];
        if (c == '*' || c == '?' || c == '[') {
            operand += std::string{'[', c, ']'};
        } else {
            operand += c == '\\' ? std::string("\\\\") : std::string(1, c);
        }
    }
    return operand;
}

// Removes the extraction folder after its certificate has been read; a failure is harmless.
void RemoveExtraction() {
    std::error_code unusable;
    const platform::UniqueFd profile = OpenProfileFolder(unusable);
    if (profile) platform::RemoveTreeAt(profile.Get(), kExtractionFolder);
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

int GetApkSignature(const std::string& apkPath, std::string& sign, std::string& signType,
                    std::string& failure) {
    const std::string folder = ExtractApkToTemp(apkPath, failure);
    if (!failure.empty()) return kApkNotInspected;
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
    RemoveExtraction();
    return kApkSignatureRead;
}

std::string ExtractApkToTemp(const std::string& apkPath, std::string& failure) {
    const std::string folder = GetProfileFolder() + kExtractionFolder;
    std::error_code error;
    const platform::UniqueFd profile = OpenProfileFolder(error);
    if (profile) error = platform::RemoveTreeAt(profile.Get(), kExtractionFolder);
    if (error) {
        PrintError("Error: Failed to clear temporary directory.");
        failure = "cannot clear " + folder + ": " + error.message();
        return {};
    }
    const platform::UniqueFd extraction = MakeExtractionFolder(profile.Get(), error);
    const std::string archive = extraction ? ArchiveOperand(apkPath, error) : std::string();
    platform::ProgramEnd end;
    if (!error) {
        end = platform::RunDiscardingOutput({ToolPath("unzip"), "-o", archive, "-d", "."},
                                            extraction.Get());
        if (end.exit_status == kUnzipDiskFull) {
            error = std::make_error_code(std::errc::no_space_on_device);
        }
    }
    if (error) {
        PrintError("Error: Failed to extract APK to temporary directory.");
        failure = "cannot extract the APK into " + folder + ": " + error.message();
        platform::RemoveTreeAt(profile.Get(), kExtractionFolder);
        return {};
    }
    if (end.exit_status != 0 && end.exit_status != 1) {
        PrintError("Error: Failed to extract APK to temporary directory.");
        return {};
    }
    return folder;
}
