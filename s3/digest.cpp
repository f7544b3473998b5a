/*
 * Wraps OpenSSL for the hashes and encodings that signing and uploads need: hex and Base64
 * encoding, SHA-256, HMAC-SHA-256, and DigestPayload, which reads a payload in blocks and feeds
 * each block to MD5 and, when asked, to SHA-256 in one pass. Digest contexts are owned by
 * unique_ptr, so each is freed on every return path, the early failure return included.
 */
#include "s3/digest.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <algorithm>
#include <memory>
#include <stdexcept>
#include <vector>

namespace s3 {
namespace {

struct MdContextDeleter {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};
using MdContext = std::unique_ptr<EVP_MD_CTX, MdContextDeleter>;

// Throws instead of returning an empty context, so callers never update a null one.
MdContext NewDigest(const EVP_MD* type) {
    MdContext context(EVP_MD_CTX_new());
    if (!context || EVP_DigestInit_ex(context.get(), type, nullptr) != 1) {
        throw std::runtime_error("cannot initialise a digest");
    }
    return context;
}

// Returns the raw digest bytes, as many as the algorithm gives: 16 for MD5, 32 for SHA-256.
std::string FinishDigest(EVP_MD_CTX* context) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(context, digest, &length);
    return std::string(reinterpret_cast<const char*>(digest), length);
}

// Block size for reading payloads: memory used by DigestPayload stays the same however large the
// payload is.
constexpr std::size_t kReadBlock = 256 * 1024;

}  // namespace

// Lowercase hex, two characters for each byte: the byte 0xAB becomes "ab".
std::string HexEncode(std::string_view bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(bytes.size() * 2);
    for (unsigned char byte : bytes) {
        hex.push_back(kDigits[byte >> 4]);
        hex.push_back(kDigits[byte & 0x0f]);
    }
    return hex;
}

std::string Base64Encode(std::string_view bytes) {
    // Room for padded output: every group of 3 input bytes, and a final partial group, gives 4
    // characters, so 5 bytes give 8.
    std::string encoded(4 * ((bytes.size() + 2) / 3), '\0');
    const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(encoded.data()),
                                        reinterpret_cast<const unsigned char*>(bytes.data()),
                                        static_cast<int>(bytes.size()));
    encoded.resize(static_cast<std::size_t>(written));
    return encoded;
}

std::string Sha256(std::string_view data) {
    MdContext context = NewDigest(EVP_sha256());
    EVP_DigestUpdate(context.get(), data.data(), data.size());
    return FinishDigest(context.get());
}

std::string HmacSha256(std::string_view key, std::string_view data) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
         reinterpret_cast<const unsigned char*>(data.data()), data.size(), digest, &length);
    return std::string(reinterpret_cast<const char*>(digest), length);
}

bool DigestPayload(const Payload& payload, bool withSha256, PayloadDigests& digests,
                   std::string& errorMessage) {
    MdContext md5 = NewDigest(EVP_md5());
    MdContext sha256 = withSha256 ? NewDigest(EVP_sha256()) : MdContext();
    auto update = [&](const void* data, std::size_t size) {
        EVP_DigestUpdate(md5.get(), data, size);
        if (sha256) {
            EVP_DigestUpdate(sha256.get(), data, size);
        }
    };
    std::vector<char> block(kReadBlock);
    // Reads only up to Size(); an empty payload skips the loop and yields the digests of no bytes.
    // The last block is cut to what remains: 600 KiB reads as 256, 256 and 88 KiB.
    for (uint64_t done = 0; done < payload.Size();) {
        const std::size_t want =
            static_cast<std::size_t>(std::min<uint64_t>(kReadBlock, payload.Size() - done));
        // A failed read returns at once with the payload's message, leaving digests unchanged.
        if (!payload.Read(done, block.data(), want, errorMessage)) {
            return false;
        }
        update(block.data(), want);
        done += want;
    }
    // MD5 goes out as Base64 and SHA-256 as hex; without SHA-256 its field is cleared.
    digests.md5Base64 = Base64Encode(FinishDigest(md5.get()));
    digests.sha256Hex = sha256 ? HexEncode(FinishDigest(sha256.get())) : std::string();
    return true;
}

}  // namespace s3
