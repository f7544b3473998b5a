#pragma once

#include <string>
#include <system_error>

#include "platform/file_system.h"

// The encrypted login profile: the file "profile" in the profile folder, Base64 of the
// AES-128-CBC encryption of a compact JSON document. None of these functions throws or prints.

// The per-user data folder + "/Zervik/Profile/", always ending with "/". Creates missing
// folders with mode 0700, whatever the umask.
std::string GetProfileFolder();

// The profile folder, created where missing, opened for use: only as a folder of the effective
// user's own that no other user may write to, and never through a link in its last component
// (platform::OpenOwnFolder). Every function here reaches the profile through it, so a folder
// that fails this is neither read nor changed. Invalid with the reason in `error`.
platform::UniqueFd OpenProfileFolder(std::error_code& error);

// The decrypted document, or the empty text when the file or its folder is missing or unusable,
// or the file is undecryptable or larger than 1 MiB (read no further than that).
std::string ReadProfile();

// Replaces the file with one holding the encryption of `document`, mode 0600, by renaming a
// fully written and flushed file over it, so a reader sees the old profile or the new one and
// never part of either. That file has no name until it is complete where the system allows,
// and what an interrupted write left beside the profile is removed first by the holder of the
// instance lock, so no other file keeps a token. Returns the error of the step that failed, or
// none; after a failure before the rename the earlier profile is left exactly as it was.
std::error_code WriteProfile(const std::string& document);

// Writes the encryption of the empty text, which holds no token.
std::error_code ClearProfile();

// Removes the file, which needs no free space; a file that is not there counts as removed, and
// so does one whose folder is missing.
std::error_code RemoveProfile();

// "PasswordLoginOauthInfo"/"access_token" of the stored document, or the empty text.
std::string ReadAccessToken();
