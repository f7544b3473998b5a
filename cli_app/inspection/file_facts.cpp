#include "cli_app/inspection/file_facts.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#define CRYPTOPP_ENABLE_NAMESPACE_WEAK 1
#include <cryptopp/md5.h>

#include "platform/file_system.h"

namespace {

// Large enough that syscalls are a small share of the time, small enough to stay in L2/L3.
constexpr size_t kMd5ReadBlock = 1 << 20;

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

// Feeds every byte of fd into the digest; false on a read error.
bool DigestWholeFile(int fd, CryptoPP::Weak::MD5& digest) {
    std::vector<unsigned char> block(kMd5ReadBlock);
    for (;;) {
        ssize_t got = ::read(fd, block.data(), kMd5ReadBlock);
        if (got == 0) return true;
        if (got < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        digest.Update(block.data(), static_cast<size_t>(got));
    }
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

    CryptoPP::Weak::MD5 md5;
    if (!DigestWholeFile(fd.Get(), md5)) return {};
    unsigned char digest[CryptoPP::Weak::MD5::DIGESTSIZE];
    md5.Final(digest);
    return UpperHex(digest, sizeof digest);
}
