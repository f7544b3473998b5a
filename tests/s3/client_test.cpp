/*
 * Tests s3::Client one request at a time against a local s3rver peer, with credentials from a
 * SwitchableProvider and a configuration built by ConfigurationFor. Each test checks what the
 * outcome reports: the server's error name and status, the network error for a missing listener or
 * an untrusted certificate, and whether the error asks to be retried. The TLS test also reads the
 * trust store from SSL_CERT_FILE and checks the stored bytes and the last progress report.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "s3/client.h"
#include "tests/s3/transfer_fixture.h"

namespace s3_test {
namespace {

// Points the client at the given endpoint and allows one retry with a 5 ms back-off scale, so
// tests of retried failures stay quick.
s3::ClientConfiguration ConfigurationFor(const std::string& endpoint) {
    s3::ClientConfiguration configuration;
    configuration.endpointOverride = endpoint;
    configuration.retryPolicy.maxRetries = 1;
    configuration.retryPolicy.scaleFactor = std::chrono::milliseconds(5);
    return configuration;
}

// The 40 MiB body gives the server time to refuse the unknown key while the client is still
// sending; the outcome must still carry the server's code and 403, not a broken connection, and
// must not ask for a retry.
TEST(Client, EarlyRefusalOfALargeBodyKeepsTheServerErrorCode) {
    S3rverPeer peer;
    test_support::TempFolder dir;
    WritePatternFile(dir.Path() + "/big", 40 * kMiB);
    s3::Client client(std::make_shared<SwitchableProvider>(UnknownKey()),
                      ConfigurationFor(peer.Endpoint()));
    s3::PutObjectRequest request;
    request.bucket = "builds";
    request.key = "big";
    request.body =
        s3::Payload::FromFile(platform::RegularFile::Open(dir.Path() + "/big"), 0, 40 * kMiB);
    const auto outcome = client.PutObject(request);
    ASSERT_FALSE(outcome.IsSuccess());
    EXPECT_EQ(outcome.GetError().GetExceptionName(), "InvalidAccessKeyId");
    EXPECT_EQ(outcome.GetError().GetResponseCode(), 403);
    EXPECT_FALSE(outcome.GetError().ShouldRetry());
}

TEST(Client, WrongSecretIsASignatureMismatch) {
    S3rverPeer peer;
    s3::Client client(
        std::make_shared<SwitchableProvider>(s3::Credentials{"TESTKEY", "WRONG", "", {}}),
        ConfigurationFor(peer.Endpoint()));
    // A key with a wrong secret reaches the server but fails its signature check, so the error is
    // the server's own name.
    const auto outcome = client.CreateMultipartUpload({"builds", "k", "application/zip", "", {}});
    ASSERT_FALSE(outcome.IsSuccess());
    EXPECT_EQ(outcome.GetError().GetExceptionName(), "SignatureDoesNotMatch");
}

// Credentials come from the store: a line break in one must not add header lines.
TEST(Client, ALineBreakInTheCredentialsSendsNothingAndIsNotRetried) {
    S3rverPeer peer;
    s3::Client client(std::make_shared<SwitchableProvider>(
                          s3::Credentials{"TESTKEY", "TESTSECRET", "token\r\nX-Injected: 1", {}}),
                      ConfigurationFor(peer.Endpoint()));
    const auto outcome = client.CreateMultipartUpload({"builds", "k", "", "", {}});
    ASSERT_FALSE(outcome.IsSuccess());
    EXPECT_FALSE(outcome.GetError().ShouldRetry());
    // The request is refused before sending, and the message names the cause.
    EXPECT_NE(outcome.GetError().GetMessage().find("line break"), std::string::npos);
}

TEST(Client, NoServerIsARetryableNetworkError) {
    uint16_t port = 0;
    {
        S3rverPeer gone;  // a port that was just free and now has no listener
        port = gone.Port();
    }
    // Nothing listens on the port once the peer is gone, so the connection is refused; unlike a
    // refusal by the server, this asks for a retry.
    s3::Client client(std::make_shared<SwitchableProvider>(ValidKey()),
                      ConfigurationFor("http://127.0.0.1:" + std::to_string(port)));
    const auto outcome = client.CreateMultipartUpload({"builds", "k", "", "", {}});
    ASSERT_FALSE(outcome.IsSuccess());
    EXPECT_EQ(outcome.GetError().GetExceptionName(), s3::kNetworkConnection);
    EXPECT_TRUE(outcome.GetError().ShouldRetry());
}

TEST(Client, TlsServerIsVerifiedAgainstTheTrustedAuthority) {
    test_support::TempFolder certificates;
    MakeTestCertificates(certificates.Path());
    S3rverOptions options;
    options.tlsKeyFile = certificates.Path() + "/server.key";
    options.tlsCertFile = certificates.Path() + "/server.pem";
    S3rverPeer peer(options);
    test_support::TempFolder dir;
    WritePatternFile(dir.Path() + "/f", 3 * kMiB);
    auto provider = std::make_shared<SwitchableProvider>(ValidKey());
    const auto file = platform::RegularFile::Open(dir.Path() + "/f");

    // Trust store without the test authority: refused, and not worth retrying.
    setenv("SSL_CERT_FILE", (certificates.Path() + "/server.pem").c_str(), 1);
    {
        s3::Client client(provider, ConfigurationFor(peer.Endpoint()));
        const auto outcome = client.PutObject(
            {"builds", "f", "", "", {}, s3::Payload::FromFile(file, 0, 3 * kMiB), {}});
        ASSERT_FALSE(outcome.IsSuccess());
        EXPECT_EQ(outcome.GetError().GetExceptionName(), s3::kNetworkConnection);
        EXPECT_FALSE(outcome.GetError().ShouldRetry());
    }
    // The second client is built after the variable names the test authority, and the same file
    // handle is read again from offset 0.
    setenv("SSL_CERT_FILE", (certificates.Path() + "/ca.pem").c_str(), 1);
    s3::Client client(provider, ConfigurationFor(peer.Endpoint()));
    uint64_t lastProgress = 0;
    const auto outcome = client.PutObject({"builds",
                                           "f",
                                           "application/zip",
                                           "",
                                           {},
                                           s3::Payload::FromFile(file, 0, 3 * kMiB),
                                           [&](uint64_t sent) { lastProgress = sent; }});
    // Unset before the assertions, since a failing ASSERT returns at once and would leave the
    // variable set for later tests.
    unsetenv("SSL_CERT_FILE");
    ASSERT_TRUE(outcome.IsSuccess()) << outcome.GetError().GetMessage();
    // The last progress report equals the whole body, 3 MiB.
    EXPECT_EQ(lastProgress, 3 * kMiB);
    EXPECT_TRUE(peer.StoredObject("f") == ReadWholeFile(dir.Path() + "/f"));
}

}  // namespace
}  // namespace s3_test
