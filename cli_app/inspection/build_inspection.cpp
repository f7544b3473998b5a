/*
 * Answers yes-or-no questions about upload paths. The extension checks pair a readable-file test
 * with a suffix test, and FindSignatureFile scans one folder for a v1 signature block name.
 */
#include "cli_app/inspection/build_inspection.h"

#include <filesystem>
#include <system_error>

#include "cli_app/inspection/file_facts.h"
#include "platform/file_system.h"
#include "platform/text.h"

namespace {

bool IsOpenableFileWithExtension(const std::string& path, const std::string& extension) {
    if (!IsFileReadable(path)) return false;
    // Only the first occurrence counts: "a.zip.zip" finds ".zip" at 1, and 1 + 4 is not 9, so it
    // is rejected.
    auto first = path.find(extension);
    return first != std::string::npos && first + extension.size() == path.size();
}

bool IsSignatureBlockName(const std::string& name) {
    auto dot = name.rfind('.');
    // A name without a dot is rejected. The comparison is case-sensitive, so "CERT.rsa" does not
    // match.
    if (dot == std::string::npos) return false;
    auto extension = name.substr(dot + 1);
    return extension == "RSA" || extension == "DSA";
}

}  // namespace

bool IsZipFile(const std::string& path) {
    return IsOpenableFileWithExtension(path, ".zip");
}

bool IsApkFile(const std::string& path) {
    return IsOpenableFileWithExtension(path, ".apk");
}

bool IsFileReadable(const std::string& path) {
    return platform::OpenFileForReading(path).Valid();
}

bool HasUtf8FileName(const std::string& path) {
    return platform::IsUtf8(GetFileName(path));
}

std::string FindSignatureFile(const std::string& folder) {
    std::error_code error;
    // A folder that cannot be listed, or an error during listing, ends the scan and returns empty,
    // as when nothing matches.
    for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end;
         it.increment(error)) {
        std::error_code kind_error;
        // An entry whose kind cannot be read counts as not a folder, so its name is still checked.
        if (it->is_directory(kind_error)) continue;
        auto name = it->path().filename().string();
        if (IsSignatureBlockName(name)) return folder + "/" + name;
    }
    return {};
}
