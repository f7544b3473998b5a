#pragma once

#include <string>
#include <system_error>

// The encrypted login profile: the file "profile" in the profile folder, Base64 of the
// AES-128-CBC encryption of a compact JSON document. None of these functions throws or prints.

// The per-user data folder + "/Zervik/Profile/", always ending with "/". Creates missing
// folders with mode 0700.
std::string GetProfileFolder();

// The decrypted document, or the empty text when the file is missing, undecryptable or larger
// than 1 MiB (read no further than that).
std::string ReadProfile();

// Replaces the file with one holding the encryption of `document`, mode 0600, by renaming a
// fully written and flushed file over it, so a reader sees the old profile or the new one and
// never part of either. That file has no name until it is complete, and what an interrupted
// write left beside the profile is removed first, so no other file keeps a token. Returns the
// error of the step that failed, or none; after a failure before the rename the earlier
// profile is left exactly as it was.
std::error_code WriteProfile(const std::string& document);

// Writes the encryption of the empty text, which holds no token.
std::error_code ClearProfile();

// Removes the file, which needs no free space; a file that is not there counts as removed.
std::error_code RemoveProfile();

// "PasswordLoginOauthInfo"/"access_token" of the stored document, or the empty text.
std::string ReadAccessToken();
