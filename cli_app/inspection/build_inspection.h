#pragma once

#include <string>

// Checks on the files and folders of an upload. None of these throws or prints.

// True when path names a regular file that opens for reading and the first ".zip" in the path
// ends it.
bool IsZipFile(const std::string& path);

// True when path names a regular file that opens for reading and the first ".apk" in the path
// ends it.
bool IsApkFile(const std::string& path);

// True when path names a regular file that opens for reading; checking never blocks (a FIFO)
// and never opens anything else (a device, a socket, a folder).
bool IsFileReadable(const std::string& path);

// True when the file's name, the last component of path, is well-formed UTF-8: the form the
// store's JSON and an S3 key take it in.
bool HasUtf8FileName(const std::string& path);

// The first file of folder, in listing order, whose name ends in ".RSA" or ".DSA" (the v1
// signature block of an APK), as folder + "/" + name; empty when there is none.
std::string FindSignatureFile(const std::string& folder);
