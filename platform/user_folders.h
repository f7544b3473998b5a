#pragma once

#include <string>

namespace platform {

// Per-user data folder (the counterpart of the local application-data folder): $XDG_DATA_HOME
// when set and absolute, else $HOME/.local/share, else the user database's home +
// /.local/share. Linux has no short path names, so this is also the "short form". Empty when
// nothing is found. No trailing slash.
std::string LocalAppDataFolder();

// Per-user runtime folder: $XDG_RUNTIME_DIR when set and absolute, else /tmp/orsinel-<uid>
// (created 0700). Empty when neither can be had.
std::string RuntimeFolder();

// /tmp/orsinel-<uid>, created 0700; empty when it cannot be made, or is a link, no folder, not
// this user's own, or open to writes of its group or of others.
std::string PrivateTempFolder();

}  // namespace platform
