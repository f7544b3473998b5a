#pragma once

#include <chrono>
#include <optional>
#include <shared_mutex>
#include <string>

namespace s3 {

// Temporary or long-lived keys that sign requests; the session token is empty for
// long-lived keys.
struct Credentials {
    std::string accessKeyId;
    std::string secretKey;
    std::string sessionToken;
    std::optional<std::chrono::system_clock::time_point> expiration;

    bool IsEmpty() const { return accessKeyId.empty() && secretKey.empty(); }
};

// Source of the credentials for every request attempt. Subclasses guard their state with
// the lock the base provides, so that GetCredentials may run on many threads while a
// refresh replaces the keys.
class CredentialsProvider {
  public:
    CredentialsProvider() = default;
    CredentialsProvider(const CredentialsProvider&) = delete;
    CredentialsProvider& operator=(const CredentialsProvider&) = delete;
    virtual ~CredentialsProvider() = default;

    virtual Credentials GetCredentials() = 0;
    virtual void Reload() {}
    // True when the current credentials expire within the grace period.
    virtual bool IsTimeToRefresh(std::chrono::milliseconds gracePeriod);

  protected:
    std::shared_mutex& ReloadLock() const { return reloadLock_; }

  private:
    mutable std::shared_mutex reloadLock_;
};

// Fixed keys, replaceable at run time; the simplest provider a caller can hand the client.
class StaticCredentialsProvider : public CredentialsProvider {
  public:
    explicit StaticCredentialsProvider(Credentials credentials = {});
    Credentials GetCredentials() override;
    void SetCredentials(Credentials credentials);

  private:
    Credentials credentials_;
};

}  // namespace s3
