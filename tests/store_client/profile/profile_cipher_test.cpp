/*
 * Tests AesCbcEncryptBase64 and AesCbcDecryptBase64 as a pair. They check round trips over texts
 * of many lengths and agreement with a fixed expected encoding for each key length. They check
 * that decoding skips characters outside the Base64 alphabet and that damaged or foreign
 * ciphertexts are refused. They also check that an unusable key or IV, or random input, ends in an
 * empty string or std::nullopt instead of an exception. Most cases use the build's profile key and
 * IV.
 */
#include "store_client/profile/profile_cipher.h"

#include <gtest/gtest.h>

#include <random>

#include "orsinel/build_config.h"
#include "profile_test_support.h"

namespace {

const std::string kKey = orsinel::build::kProfileKey;
const std::string kIv = orsinel::build::kProfileIv;

TEST(ProfileCipher, RoundTripsAnyBytesWithPkcs7Length) {
    // The lengths 15, 16 and 17 sit around the 16-byte block boundary, the six-byte text carries a
    // NUL and high bytes, and the last text spans many blocks.
    const std::string texts[] = {"",
                                 "x",
                                 std::string(15, 'a'),
                                 std::string(16, 'b'),
                                 std::string(17, 'c'),
                                 std::string("\0\xff\x80{}\n", 6),
                                 std::string(100000, 'z')};
    for (const auto& plain : texts) {
        const std::string encoded = AesCbcEncryptBase64(plain, kKey, kIv);
        // PKCS#7 always adds 1 to 16 bytes, so the ciphertext is the next multiple of 16 strictly
        // above the plaintext length: 0 gives 16, 15 gives 16, 16 gives 32.
        const std::size_t cipherBytes = 16 * (plain.size() / 16 + 1);
        // Base64 writes 4 characters per 3 bytes, rounded up: 16 bytes give 4 * 6 = 24 characters,
        // 32 bytes give 4 * 11 = 44.
        EXPECT_EQ(encoded.size(), 4 * ((cipherBytes + 2) / 3)) << plain.size();
        EXPECT_TRUE(profile_test::IsBase64Line(encoded)) << plain.size();
        EXPECT_EQ(AesCbcDecryptBase64(encoded, kKey, kIv), plain) << plain.size();
    }
}

// The key's length chooses AES-128, -192 or -256; the texts are what `openssl enc -base64 -A`
// writes for the same key and IV.
TEST(ProfileCipher, EncryptsAsTheStandardToolDoesForEachKeyLength) {
    const std::string key = "0123456789abcdefghijklmnopqrstuv";
    const std::string plain = "{\"a\":\"orsinel\"}+";
    const struct {
        std::size_t keyLength;
        const char* encoded;
    } cases[] = {
        {16, "EnlsYwVpLJMXADLz5ve4skaOyaI+tpF3yvd5Xl35m5E="},
        {24, "rRHre2i7aLxTRLw8zxeAbXiJUT4yxGc573oS86s0cyU="},
        {32, "pYetncoc3SMZOBc56xG3NVHe7nR3qPX5rYg/k3pGcRk="},
    };
    for (const auto& c : cases) {
        // One 32-byte key is cut to each length, so the cases differ only in key length.
        const std::string cipherKey = key.substr(0, c.keyLength);
        EXPECT_EQ(AesCbcEncryptBase64(plain, cipherKey, "fedcba9876543210"), c.encoded);
        // Decrypt gets a 21-byte IV and the test expects the same plaintext, so bytes past the
        // sixteenth must not change the result.
        EXPECT_EQ(AesCbcDecryptBase64(c.encoded, cipherKey, "fedcba9876543210extra"), plain);
    }
}

// "=" counts as outside too: a profile reads the same without its padding or with stray
// padding, line breaks or blanks anywhere.
TEST(ProfileCipher, DecryptSkipsCharactersOutsideTheAlphabet) {
    // Padded with "==", with "=", and not at all.
    for (const std::string& plain : {std::string(), std::string(20, 'q'), std::string(40, 'q')}) {
        const std::string encoded = AesCbcEncryptBase64(plain, kKey, kIv);
        // The digits stop before the first "=": an empty text gives 16 cipher bytes, 24 characters
        // ending "==" and 22 digits; 40 bytes give 48 cipher bytes and 64 characters with no "=",
        // so find yields npos and all of them stay.
        const std::string digits = encoded.substr(0, encoded.find('='));
        // The second variant cuts at 4 and 20, which needs at least 20 digits; the shortest case
        // above has 22.
        const std::string variants[] = {
            digits,
            digits.substr(0, 4) + "\n" + digits.substr(4, 16) + "\r\n \t" + digits.substr(20) +
                "=\n",
            "==" + digits.substr(0, 5) + "=" + digits.substr(5) + "===",
        };
        for (const auto& variant : variants) {
            EXPECT_EQ(AesCbcDecryptBase64(variant, kKey, kIv), plain) << variant;
        }
    }
}

TEST(ProfileCipher, RefusesWhatItCannotDecrypt) {
    const std::string good = AesCbcEncryptBase64("{\"a\":1}", kKey, kIv);
    const std::string otherKey = AesCbcEncryptBase64("{\"a\":1}", "0123456789abcdef", kIv);
    // "{\"a\":1}" is one block, 24 characters ending "==". Its first 20 characters hold 15 bytes,
    // and appending 4 digits adds 3 bytes to the 16, so neither case is a whole number of blocks.
    // "====" is empty once "=" is skipped.
    const std::string cases[] = {
        "",
        "====",
        "not base64 at all!",
        "QUJD",                                                 // 3 bytes: not a whole block
        good.substr(0, good.size() - 4),                        // truncated
        good + good.substr(0, 4),                               // one block and a bit
        otherKey,                                               // padding does not check out
        AesCbcEncryptBase64("", kKey, kIv).replace(0, 1, "A"),  // damaged padding block
    };
    for (const auto& input : cases) {
        EXPECT_EQ(AesCbcDecryptBase64(input, kKey, kIv), std::nullopt) << input;
    }
}

TEST(ProfileCipher, UnusableKeyOrIvGivesNoResultInsteadOfThrowing) {
    // A five-byte key or IV fits no AES variant, so encryption gives an empty string.
    EXPECT_EQ(AesCbcEncryptBase64("x", "short", kIv), "");
    EXPECT_EQ(AesCbcEncryptBase64("x", kKey, "short"), "");
    // Even a good ciphertext decrypts to nothing when the IV is unusable.
    EXPECT_EQ(AesCbcDecryptBase64(AesCbcEncryptBase64("x", kKey, kIv), kKey, "short"),
              std::nullopt);
}

TEST(ProfileCipher, ArbitraryInputNeverEscapesAsAnException) {
    // The fixed seed gives the same 3000 inputs on every run, with lengths from 0 to 199 bytes.
    std::mt19937 random(7);
    for (int round = 0; round < 3000; ++round) {
        const std::string input = profile_test::RandomBytes(random, random() % 200);
        EXPECT_NO_THROW(AesCbcDecryptBase64(input, kKey, kIv));
    }
}

}  // namespace
