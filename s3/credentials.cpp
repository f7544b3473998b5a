/*
 * Holds the shared refresh test and the fixed-key provider, which reads its keys under the base's
 * shared lock and replaces them under its exclusive lock, so readers always get one whole set of
 * keys.
 */
#include "s3/credentials.h"

#include <mutex>
#include <utility>

namespace s3 {

// Credentials with no expiration never need a refresh; otherwise one is due once now plus the
// grace period reaches the expiration.
bool CredentialsProvider::IsTimeToRefresh(std::chrono::milliseconds gracePeriod) {
    const Credentials current = GetCredentials();
    if (!current.expiration) {
        return false;
    }
    return std::chrono::system_clock::now() + gracePeriod >= *current.expiration;
}

StaticCredentialsProvider::StaticCredentialsProvider(Credentials credentials)
    : credentials_(std::move(credentials)) {}

Credentials StaticCredentialsProvider::GetCredentials() {
    std::shared_lock lock(ReloadLock());
    return credentials_;
}

void StaticCredentialsProvider::SetCredentials(Credentials credentials) {
    std::unique_lock lock(ReloadLock());
    credentials_ = std::move(credentials);
}

}  // namespace s3
