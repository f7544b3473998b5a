#include "store_client/profile/profile_cipher.h"

#include <openssl/evp.h>

#include <algorithm>
#include <climits>
#include <iterator>
#include <memory>
#include <string_view>

namespace {

constexpr std::size_t kBlockSize = 16;
constexpr std::string_view kBase64Digits =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

// AES-128, -192 or -256 as the key's length selects; none for any other length or a short IV.
const EVP_CIPHER* CbcCipherFor(const std::string& key, const std::string& iv) {
    if (iv.size() < kBlockSize) return nullptr;
    switch (key.size()) {
        case 16:
            return EVP_aes_128_cbc();
        case 24:
            return EVP_aes_192_cbc();
        case 32:
            return EVP_aes_256_cbc();
        default:
            return nullptr;
    }
}

const unsigned char* Bytes(std::string_view text) {
    return reinterpret_cast<const unsigned char*>(text.data());
}

unsigned char* Bytes(std::string& text) {
    return reinterpret_cast<unsigned char*>(text.data());
}

// AES-CBC with PKCS#7 padding over the whole input. No value when the key or IV is unusable or,
// when decrypting, the input is not a whole number of blocks or its padding does not check out.
std::optional<std::string> RunCbc(const std::string& input, const std::string& key,
                                  const std::string& iv, bool encrypt) {
    const EVP_CIPHER* cipher = CbcCipherFor(key, iv);
    if (!cipher || input.size() > INT_MAX - kBlockSize) return std::nullopt;
    CipherContext context(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    if (!context || EVP_CipherInit_ex(context.get(), cipher, nullptr, Bytes(key), Bytes(iv),
                                      encrypt ? 1 : 0) != 1) {
        return std::nullopt;
    }
    std::string output(input.size() + kBlockSize, '\0');
    int updated = 0;
    int finished = 0;
    if (EVP_CipherUpdate(context.get(), Bytes(output), &updated, Bytes(input),
                         static_cast<int>(input.size())) != 1 ||
        EVP_CipherFinal_ex(context.get(), Bytes(output) + updated, &finished) != 1) {
        return std::nullopt;
    }
    output.resize(static_cast<std::size_t>(updated + finished));
    return output;
}

std::string EncodeBase64(const std::string& bytes) {
    // The encoder ends its text with a NUL, which the resize drops.
    std::string text(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int length = EVP_EncodeBlock(Bytes(text), Bytes(bytes), static_cast<int>(bytes.size()));
    text.resize(static_cast<std::size_t>(std::max(length, 0)));
    return text;
}

// Every character outside the alphabet is skipped, "=" included, wherever it stands; the bits
// of a last incomplete byte are dropped. So a profile reads the same with or without its
// padding, line breaks or blanks.
std::optional<std::string> DecodeBase64Leniently(const std::string& text) {
    std::string digits;
    std::copy_if(text.begin(), text.end(), std::back_inserter(digits),
                 [](char c) { return kBase64Digits.find(c) != std::string_view::npos; });
    const std::size_t tail = digits.size() % 4;
    if (tail == 1) digits.pop_back();  // six bits: no whole byte
    const std::size_t missing = tail > 1 ? 4 - tail : 0;
    digits.append(missing, '=');
    if (digits.size() > INT_MAX) return std::nullopt;
    std::string bytes(digits.size() / 4 * 3 + 1, '\0');
    const int length =
        EVP_DecodeBlock(Bytes(bytes), Bytes(digits), static_cast<int>(digits.size()));
    if (length < 0) return std::nullopt;
    // The decoder turns each "=" it was given into a zero byte.
    bytes.resize(static_cast<std::size_t>(length) - missing);
    return bytes;
}

}  // namespace

std::string AesCbcEncryptBase64(const std::string& plain, const std::string& key,
                                const std::string& iv) {
    const std::optional<std::string> cipherText = RunCbc(plain, key, iv, true);
    return cipherText ? EncodeBase64(*cipherText) : std::string();
}

std::optional<std::string> AesCbcDecryptBase64(const std::string& base64, const std::string& key,
                                               const std::string& iv) {
    const std::optional<std::string> cipherText = DecodeBase64Leniently(base64);
    if (!cipherText) return std::nullopt;
    return RunCbc(*cipherText, key, iv, false);
}
