#include "cli_app/inspection/file_facts.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <memory>
#include <vector>

#include "platform/descriptor_io.h"
#include "platform/file_system.h"

namespace {

// Large enough that syscalls are a small share of the time, small enough to stay in L2/L3.
constexpr size_t kMd5ReadBlock = 1 << 20;

using DigestContext = std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)>;

std::string UpperHex(const unsigned char* bytes, size_t count) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string hex;
    hex.reserve(count * 2);
    for (size_t i = 0; i < count; ++i) {
        hex.push_back(kDigits[bytes[i] >> 4]);
        hex.push_back(kDigits[bytes[i] & 0x0F]);
    }
    return hex;
}

}  // namespace

void SplitByAnyOf(const std::string& text, std::vector<std::string>& tokens,
                  const std::string& delimiters) {
    std::string::size_type position = 0;
    for (;;) {
        auto start = text.find_first_not_of(delimiters, position);
        if (start == std::string::npos) return;
        auto end = text.find_first_of(delimiters, start);
        tokens.push_back(text.substr(start, end == std::string::npos ? end : end - start));
        if (end == std::string::npos) return;
        position = end;
    }
}

std::string GetFileName(const std::string& path) {
    std::vector<std::string> components;
    SplitByAnyOf(path, components, "/");
    return components.empty() ? std::string() : components.back();
}

int64_t GetFileSize(const std::string& path) {
    platform::UniqueFd fd = platform::OpenFileForReading(path);
    if (!fd) return 0;
    off_t end = ::lseek(fd.Get(), 0, SEEK_END);
    return end < 0 ? 0 : static_cast<int64_t>(end);
}

std::string GetFileMd5(const std::string& path) {
    platform::UniqueFd fd = platform::OpenFileForReading(path);
    if (!fd) return {};
    ::posix_fadvise(fd.Get(), 0, 0, POSIX_FADV_SEQUENTIAL);

    DigestContext context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    if (!context || EVP_DigestInit_ex(context.get(), EVP_md5(), nullptr) != 1) return {};
    const bool digested = platform::ReadBlocksUntilEnd(
        fd.Get(), kMd5ReadBlock, [&context](const char* bytes, size_t size) {
            return EVP_DigestUpdate(context.get(), bytes, size) == 1;
        });
    if (!digested) return {};

    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(context.get(), digest, &length) != 1) return {};
    return UpperHex(digest, length);
}
