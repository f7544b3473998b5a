#pragma once

#include <string>

#include "platform/file_system.h"

namespace platform {

// Per-user data folder (the counterpart of the local application-data folder): $XDG_DATA_HOME
// when set and absolute, else $HOME/.local/share, else the user database's home +
// /.local/share. Linux has no short path names, so this is also the "short form". Empty when
// nothing is found. No trailing slash.
std::string LocalAppDataFolder();

// Per-user runtime folder: $XDG_RUNTIME_DIR when set and absolute, else empty.
std::string RuntimeFolder();

// /tmp/orsinel-<uid>, created 0700 whatever the umask, and opened only as a folder of the user's
// own that no one else may write to (OpenOwnFolder); invalid otherwise.
UniqueFd OpenPrivateTempFolder();

}  // namespace platform
