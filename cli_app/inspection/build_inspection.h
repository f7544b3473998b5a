#pragma once

#include <string>

// Checks on the files and folders of an upload. None of these throws or prints.

// True when path names a file that opens for reading and the first ".zip" in the path ends it.
bool IsZipFile(const std::string& path);

// True when path names a file that opens for reading and the first ".apk" in the path ends it.
bool IsApkFile(const std::string& path);

// True when path names a file (not a folder) that opens for reading.
bool IsFileReadable(const std::string& path);

// Removes folder with everything in it; a folder that does not exist counts as removed.
bool ClearDirectory(const std::string& folder);

// The first file of folder, in listing order, whose name ends in ".RSA" or ".DSA" (the v1
// signature block of an APK), as folder + "/" + name; empty when there is none.
std::string FindSignatureFile(const std::string& folder);
