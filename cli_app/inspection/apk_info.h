#pragma once

#include <string>
#include <vector>

// Facts of an Android package read through the external tools aapt2, openssl and unzip of the
// tool folder. Failures are reported by the result and by "Error: " lines on standard output.

// Results of GetApkSignature.
inline constexpr int kApkSignatureRead = 0;
inline constexpr int kApkNoSignatureFile = 1011;
inline constexpr int kApkNoCertificateVersion = 1012;
inline constexpr int kApkNoCertificateFingerprint = 1013;
// The local system, not the package, kept the signature from being read (a profile folder that
// is read-only, full or not the user's own): a failure told by its text.
inline constexpr int kApkNotInspected = 999;

// Badging facts of the package. False as soon as one of the four texts is not found (those
// found before keep their values); permissions are appended in the order they are listed.
bool GetApkInfo(const std::string& apkPath, std::string& versionName, std::string& versionCode,
                std::string& packageName, std::string& sdkVersion,
                std::vector<std::string>& permissions);

// The SHA-256 fingerprint and version digit of the v1 signing certificate: one of the results
// above; for kApkNotInspected, `failure` says what was being done and the system's error. The
// extraction folder is removed after success and kept after a failure of the package's.
int GetApkSignature(const std::string& apkPath, std::string& sign, std::string& signType,
                    std::string& failure);

// Extracts the package into the profile folder's "Temp" folder, emptied first; that folder, or
// the empty text when it cannot be emptied or the extraction fails. Where the local system is
// at fault, `failure` says why and no partial folder stays. The folder is reached only through
// the profile folder as OpenProfileFolder judges it, so nothing outside the user's own folder is
// ever removed or written.
std::string ExtractApkToTemp(const std::string& apkPath, std::string& failure);
