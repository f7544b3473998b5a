#pragma once

#include <sys/types.h>

#include <string>
#include <system_error>
#include <type_traits>

#include "platform/file_system.h"

namespace platform {

// Why a folder that exists must not be used: what is kept there could be read, replaced or
// removed by someone else, or it is not ours to change.
enum class FolderRefusal { kLink = 1, kOtherOwner, kOpenToOthers };

const std::error_category& FolderRefusalCategory();
std::error_code make_error_code(FolderRefusal refusal);

// True for a FolderRefusal, false for an error of the system (a folder that cannot be had).
bool IsFolderRefusal(const std::error_code& error);

// Opens the folder at `path` for use, judged by the descriptor it returns, never by the path
// again: not a link in its last component, owned by the effective user, and writable neither by
// its group nor by others. Owner rights it lacks (left by a strict umask) are given back. Invalid
// otherwise, with a FolderRefusal or the system's error in `error`.
UniqueFd OpenOwnFolder(const std::string& path, std::error_code& error);

// Creates the folder with exactly `mode`, whatever the umask. False with errno set when it is
// not created, EEXIST included.
bool MakeFolder(const std::string& path, mode_t mode);

}  // namespace platform

namespace std {
template <>
struct is_error_code_enum<platform::FolderRefusal> : true_type {};
}  // namespace std
