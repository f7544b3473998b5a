#pragma once

#include <string>

// The encrypted login profile: the file "profile" in the profile folder, Base64 of the
// AES-128-CBC encryption of a compact JSON document. None of these functions throws or prints.

// The per-user data folder + "/Zervik/Profile/", always ending with "/". Creates missing
// folders with mode 0700.
std::string GetProfileFolder();

// The decrypted document, or the empty text when the file is missing or undecryptable.
std::string ReadProfile();

// Replaces the file's content with the encryption of `document`; the file is kept at mode
// 0600. A file that cannot be opened is silently left alone.
void WriteProfile(const std::string& document);

// Writes the encryption of the empty text, which holds no token.
void ClearProfile();

// "PasswordLoginOauthInfo"/"access_token" of the stored document, or the empty text.
std::string ReadAccessToken();
