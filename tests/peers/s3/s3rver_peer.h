#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/temp_folder.h"

namespace s3_test {

struct S3rverOptions {
    std::string bucket = "builds";
    std::vector<std::string> keys = {"TESTKEY:TESTSECRET"};  // id:secret
    std::string tlsKeyFile;
    std::string tlsCertFile;
    uint16_t port = 0;  // 0: a free port
};

// @20minutes/s3rver on a loopback port, for the lifetime of the object.
class S3rverPeer {
  public:
    explicit S3rverPeer(S3rverOptions options = {});
    S3rverPeer(const S3rverPeer&) = delete;
    S3rverPeer& operator=(const S3rverPeer&) = delete;

    uint16_t Port() const { return port_; }
    std::string Endpoint() const;
    // Sends a command line of the peer script and returns its one-line answer.
    std::string Command(const std::string& line);
    bool Has(const std::string& key) const;
    // The bytes stored for the key, and its metadata as JSON text.
    std::string StoredObject(const std::string& key) const;
    std::string StoredObjectPath(const std::string& key) const;
    std::string StoredMetadata(const std::string& key) const;

  private:
    S3rverOptions options_;
    test_support::TempFolder data_;
    std::unique_ptr<test_support::ChildProcess> peer_;
    uint16_t port_ = 0;
};

std::string ReadWholeFile(const std::string& path);
// Compares two files a block at a time, for files too large to read whole.
bool SameContents(const std::string& path, const std::string& otherPath);
// Writes size bytes of a fixed pseudo-random sequence.
void WritePatternFile(const std::string& path, uint64_t size, uint32_t seed = 1);
// A self-signed CA and a server certificate for 127.0.0.1 and localhost, made with the
// openssl command in dir: ca.pem, server.key, server.pem.
void MakeTestCertificates(const std::string& dir);

}  // namespace s3_test
