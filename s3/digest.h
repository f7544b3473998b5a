#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "s3/payload.h"

namespace s3 {

std::string HexEncode(std::string_view bytes);
std::string Base64Encode(std::string_view bytes);
std::string Sha256(std::string_view data);
std::string HmacSha256(std::string_view key, std::string_view data);

// The hashes a request needs of its body, computed in one pass over it.
struct PayloadDigests {
    std::string md5Base64;
    std::string sha256Hex;  // empty unless asked for
};

// False with a message when the file range cannot be read whole.
bool DigestPayload(const Payload& payload, bool withSha256, PayloadDigests& digests,
                   std::string& errorMessage);

}  // namespace s3
