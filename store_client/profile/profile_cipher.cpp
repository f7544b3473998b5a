#include "store_client/profile/profile_cipher.h"

#include <cryptopp/aes.h>
#include <cryptopp/base64.h>
#include <cryptopp/filters.h>
#include <cryptopp/modes.h>

namespace {

bool UsableKeyAndIv(const std::string& key, const std::string& iv) {
    return CryptoPP::AES::StaticGetValidKeyLength(key.size()) == key.size() &&
           iv.size() >= CryptoPP::AES::BLOCKSIZE;
}

const CryptoPP::byte* Bytes(const std::string& text) {
    return reinterpret_cast<const CryptoPP::byte*>(text.data());
}

}  // namespace

std::string AesCbcEncryptBase64(const std::string& plain, const std::string& key,
                                const std::string& iv) {
    if (!UsableKeyAndIv(key, iv)) return {};
    CryptoPP::CBC_Mode<CryptoPP::AES>::Encryption cipher(Bytes(key), key.size(), Bytes(iv));
    std::string encoded;
    CryptoPP::StringSource pipeline(
        plain, true,
        new CryptoPP::StreamTransformationFilter(
            cipher, new CryptoPP::Base64Encoder(new CryptoPP::StringSink(encoded), false)));
    return encoded;
}

std::optional<std::string> AesCbcDecryptBase64(const std::string& base64, const std::string& key,
                                               const std::string& iv) {
    if (!UsableKeyAndIv(key, iv)) return std::nullopt;
    CryptoPP::CBC_Mode<CryptoPP::AES>::Decryption cipher(Bytes(key), key.size(), Bytes(iv));
    std::string plain;
    try {
        CryptoPP::StringSource pipeline(
            base64, true,
            new CryptoPP::Base64Decoder(
                new CryptoPP::StreamTransformationFilter(cipher, new CryptoPP::StringSink(plain))));
    } catch (const CryptoPP::Exception&) {
        // A damaged or foreign profile reads as no profile.
        return std::nullopt;
    }
    return plain;
}
