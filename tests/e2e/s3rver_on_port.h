#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "tests/peers/fake_store/test_environment.h"

namespace e2e {

// The port of the build's S3 endpoint setting.
int BuildS3Port();

// s3rver on 127.0.0.1 at the build's S3 endpoint, with one bucket and the given keys
// ("id:secret"), for the lifetime of the object.
class S3rverOnPort {
  public:
    S3rverOnPort(const std::string& bucket, const std::vector<std::string>& keys);
    ~S3rverOnPort();
    S3rverOnPort(const S3rverOnPort&) = delete;
    S3rverOnPort& operator=(const S3rverOnPort&) = delete;

    bool Has(const std::string& key) const;
    std::string Object(const std::string& key) const;
    std::string Metadata(const std::string& key) const;

  private:
    std::string ObjectPath(const std::string& key) const;

    std::string bucket;
    fake_store::TempDir data;
    pid_t pid = -1;
    int to_peer = -1;
};

}  // namespace e2e
