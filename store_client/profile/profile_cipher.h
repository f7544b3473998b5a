#pragma once

#include <optional>
#include <string>

// AES-CBC with PKCS#7 padding, Base64 without line breaks. The key is every byte of `key`
// (16, 24 or 32 bytes); the IV is the first 16 bytes of `iv`.

// The empty text when the key or IV is unusable.
std::string AesCbcEncryptBase64(const std::string& plain, const std::string& key,
                                const std::string& iv);

// Characters outside the Base64 alphabet are skipped. No value when the input is not a whole
// number of blocks, the padding is invalid, or the key or IV is unusable.
std::optional<std::string> AesCbcDecryptBase64(const std::string& base64, const std::string& key,
                                               const std::string& iv);
