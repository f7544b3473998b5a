#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "s3/credentials.h"
#include "s3/http_transport.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_folder.h"

namespace s3_test {

// A fresh one-node Ceph cluster (one monitor, one in-memory OSD) with a RADOS Gateway on a
// free loopback port, for the lifetime of the object. Its one user holds the given keys.
class CephPeer {
  public:
    // Empty when every program the cluster needs is installed, else the first missing one.
    static std::string MissingProgram();

    explicit CephPeer(const s3::Credentials& user);
    CephPeer(const CephPeer&) = delete;
    CephPeer& operator=(const CephPeer&) = delete;
    // Stops every daemon of the cluster.
    ~CephPeer();

    std::string Endpoint() const;

  private:
    void Stop();

    test_support::TempFolder dir_;
    std::unique_ptr<test_support::ChildProcess> launcher_;
    uint16_t port_ = 0;
};

// A request signed with the credentials outside the client, so that a test can send what
// the client never would (a wrong digest) or what it does not offer (a bucket, a read).
struct RawRequest {
    std::string method = "GET";
    std::string path;  // "/bucket/key", already encoded
    s3::NameValues query;
    s3::NameValues headers;
    std::string body;
    // Signed as the payload's hash; the body's real SHA-256 when empty.
    std::string payloadHash;
};
http::HttpResponse SendRaw(const std::string& endpoint, const s3::Credentials& credentials,
                           const RawRequest& request);

}  // namespace s3_test
