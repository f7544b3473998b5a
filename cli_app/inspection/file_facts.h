#pragma once

#include <cstdint>
#include <string>

// The last "/"-separated component of path; empty when there is none.
std::string GetFileName(const std::string& path);

namespace platform {
class RegularFile;
}

// Size in bytes; 0 when the path names no regular file that opens.
int64_t GetFileSize(const std::string& path);

// MD5 of the file's bytes as 32 upper-case hexadecimal digits; empty when it cannot be read.
std::string GetFileMd5(const std::string& path);
// The same of an open file: exactly the Size() bytes it had when opened, read through its
// descriptor; empty when they cannot all be read (the file shrank, or a read failed).
std::string GetFileMd5(const platform::RegularFile& file);
