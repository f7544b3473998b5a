/*
 * Reads basic facts of a file: its last path component, its size and its MD5 digest as upper-case
 * hex. The digest opens the file once as a RegularFile, hints sequential access, and feeds 1 MiB
 * blocks through OpenSSL's EVP interface before hex-encoding the final digest. A failed open, read
 * or digest step gives an empty string, never a digest of part of the file.
 */
#include "cli_app/inspection/file_facts.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "platform/descriptor_io.h"
#include "platform/regular_file.h"
#include "platform/text.h"

namespace {

// Large enough that syscalls are a small share of the time, small enough to stay in L2/L3.
constexpr size_t kMd5ReadBlock = 1 << 20;

using DigestContext = std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)>;

std::string UpperHex(const unsigned char* bytes, size_t count) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string hex;
    hex.reserve(count * 2);
    for (size_t i = 0; i < count; ++i) {
        // High nibble first, so byte 0xA7 becomes "A7".
        hex.push_back(kDigits[bytes[i] >> 4]);
        hex.push_back(kDigits[bytes[i] & 0x0F]);
    }
    return hex;
}

}  // namespace

std::string GetFileName(const std::string& path) {
    std::vector<std::string> components;
    platform::SplitByAnyOf(path, components, "/");
    return components.empty() ? std::string() : components.back();
}

int64_t GetFileSize(const std::string& path) {
    const std::shared_ptr<const platform::RegularFile> file = platform::RegularFile::Open(path);
    // A file that does not open reports 0, the same as an empty file.
    return file ? file->Size() : 0;
}

std::string GetFileMd5(const std::string& path) {
    const std::shared_ptr<const platform::RegularFile> file = platform::RegularFile::Open(path);
    return file ? GetFileMd5(*file) : std::string();
}

std::string GetFileMd5(const platform::RegularFile& file) {
    ::posix_fadvise(file.Descriptor(), 0, 0, POSIX_FADV_SEQUENTIAL);
    DigestContext context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    if (!context || EVP_DigestInit_ex(context.get(), EVP_md5(), nullptr) != 1) return {};
    std::vector<char> block(kMd5ReadBlock);
    // The size is read once, so reading stops there even if the file grows meanwhile.
    const auto size = static_cast<uint64_t>(file.Size());
    for (uint64_t offset = 0; offset < size;) {
        const auto length =
            static_cast<std::size_t>(std::min<uint64_t>(block.size(), size - offset));
        // A short read returns empty rather than hashing a partial block.
        if (!platform::ReadFileRange(file.Descriptor(), offset, block.data(), length).complete ||
            EVP_DigestUpdate(context.get(), block.data(), length) != 1) {
            return {};
        }
        offset += length;
    }

    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // EVP sets length to 16 for MD5, which gives 32 hex characters.
    if (EVP_DigestFinal_ex(context.get(), digest, &length) != 1) return {};
    return UpperHex(digest, length);
}
