#include "s3/signer.h"

#include <gtest/gtest.h>

#include "s3/digest.h"

namespace s3 {
namespace {

const char kEmptyHash[] = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

struct Vector {
    const char* name;
    SigningRequest request;
    Credentials credentials;
    const char* amzDate;
    const char* region;
    const char* service;
    const char* signature;
};

// Published Signature Version 4 examples: the general test suite and the S3 guide.
std::vector<Vector> PublishedVectors() {
    const Credentials suite{"AKIDEXAMPLE", "wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY", "", {}};
    const Credentials s3Guide{
        "AKIAIOSFODNN7EXAMPLE", "wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY", "", {}};
    const NameValues suiteHeaders = {{"Host", "example.amazonaws.com"},
                                     {"X-Amz-Date", "20150830T123600Z"}};
    return {
        {"get-vanilla",
         {"GET", "/", {}, suiteHeaders, kEmptyHash},
         suite,
         "20150830T123600Z",
         "us-east-1",
         "service",
         "5fa00fa31553b73ebf1942676e86291e8372ff2a2260956d9b8aae1d763fbf31"},
        {"post-vanilla",
         {"POST", "/", {}, suiteHeaders, kEmptyHash},
         suite,
         "20150830T123600Z",
         "us-east-1",
         "service",
         "5da7c1a2acd57cee7505fc6676e4e544621c30862966e37dddb68e92efbe5d6b"},
        {"get-vanilla-empty-query-key",
         {"GET", "/", {{"Param1", "value1"}}, suiteHeaders, kEmptyHash},
         suite,
         "20150830T123600Z",
         "us-east-1",
         "service",
         "a67d582fa61cc504c4bae71f336f98b97f1ea3c7a6bfe1b6e45aec72011b9aeb"},
        {"s3-get-object-range",
         {"GET",
          "/test.txt",
          {},
          {{"Host", "examplebucket.s3.amazonaws.com"},
           {"Range", "bytes=0-9"},
           {"x-amz-content-sha256", kEmptyHash},
           {"x-amz-date", "20130524T000000Z"}},
          kEmptyHash},
         s3Guide,
         "20130524T000000Z",
         "us-east-1",
         "s3",
         "f0e8bdb87c964420e857bd35b5d6ed310bd44f0170aba48dd91039c6036bdb41"},
    };
}

TEST(Signer, MatchesPublishedVectors) {
    for (const Vector& vector : PublishedVectors()) {
        const std::string authorization = Authorization(
            vector.request, vector.credentials, vector.amzDate, vector.region, vector.service);
        EXPECT_NE(authorization.find(std::string("Signature=") + vector.signature),
                  std::string::npos)
            << vector.name << ": " << authorization;
    }
}

TEST(Signer, CanonicalRequestSortsQueryAndHeadersAndTrimsValues) {
    const SigningRequest request{"PUT",
                                 "/b/k",
                                 {{"uploadId", "a b+c"}, {"partNumber", "2"}},
                                 {{"X-Amz-Date", "20240101T000000Z"},
                                  {"Host", "h:1"},
                                  {"Content-Type", "  text/plain   with  spaces "}},
                                 "UNSIGNED-PAYLOAD"};
    EXPECT_EQ(CanonicalRequest(request),
              "PUT\n/b/k\npartNumber=2&uploadId=a%20b%2Bc\n"
              "content-type:text/plain with spaces\nhost:h:1\nx-amz-date:20240101T000000Z\n\n"
              "content-type;host;x-amz-date\nUNSIGNED-PAYLOAD");
}

TEST(Signer, UriEncodeKeepsUnreservedAndOptionallySlash) {
    struct Case {
        const char* text;
        bool keepSlash;
        const char* encoded;
    };
    const Case cases[] = {
        {"builds/77/game.zip", true, "builds/77/game.zip"},
        {"builds/77/game.zip", false, "builds%2F77%2Fgame.zip"},
        {"a b+c%d~e", true, "a%20b%2Bc%25d~e"},
        {"\xE6\xB8\xB8\xE6\x88\x8F.apk", true, "%E6%B8%B8%E6%88%8F.apk"},
        {"$&'()*,;=:@", true, "%24%26%27%28%29%2A%2C%3B%3D%3A%40"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(UriEncode(c.text, c.keepSlash), c.encoded) << c.text;
    }
}

TEST(Signer, FormatsAmzDateInUtc) {
    EXPECT_EQ(FormatAmzDate(std::chrono::system_clock::from_time_t(1369353600)),
              "20130524T000000Z");
}

TEST(Digest, EncodesKnownValues) {
    EXPECT_EQ(HexEncode(Sha256("")), kEmptyHash);
    EXPECT_EQ(Base64Encode("hello"), "aGVsbG8=");
    PayloadDigests digests;
    std::string error;
    ASSERT_TRUE(DigestPayload(Payload::FromText("hello"), true, digests, error));
    EXPECT_EQ(digests.md5Base64, "XUFAKrxLKna5cZ2REBfFkg==");
    EXPECT_EQ(digests.sha256Hex,
              "2cf24dba5fb0a30e26e83b2ac5b9e29e1b161e5c1fa7425e73043362938b9824");
}

}  // namespace
}  // namespace s3
