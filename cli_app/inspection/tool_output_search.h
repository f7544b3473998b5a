#pragma once

#include <optional>
#include <string>
#include <vector>

// The facts read from what aapt2 ("dump badging") and openssl print. Each search finds what the
// regular expression in its comment (ECMAScript, searched from the start of the text) finds:
// the first match and its group 1. The tools' output is as long as the package makes it, so
// every search is one forward pass with a fixed stack, however long the text or its lines.

// versionCode='(\d+)'
std::optional<std::string> FindVersionCode(const std::string& badging);
// versionName='(\w+(.\w+)*)'
std::optional<std::string> FindVersionName(const std::string& badging);
// package: name='(\w+(.\w+)*)'
std::optional<std::string> FindPackageName(const std::string& badging);
// sdkVersion:'(\d+)'
std::optional<std::string> FindSdkVersion(const std::string& badging);
// Every match of uses-permission: name='([^'\r\n]+)', each search going on after the last
// match: the whole text between the quotes.
std::vector<std::string> FindPermissions(const std::string& badging);
// Version: (\d)
std::optional<std::string> FindCertificateVersion(const std::string& certificate);
// sha256 Fingerprint=(\w+(:\w+)*)
std::optional<std::string> FindSha256Fingerprint(const std::string& certificate);
