#include "platform/single_instance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>

#include "platform/file_system.h"
#include "platform/user_folders.h"

namespace platform {
namespace {

constexpr mode_t kLockFileMode = 0600;

std::atomic<bool> lock_held{false};

enum class LockOutcome { kTaken, kHeldElsewhere, kUnusable };

UniqueFd OpenRuntimeFolder() {
    const std::string folder = RuntimeFolder();
    if (folder.empty()) return {};
    return UniqueFd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

LockOutcome TakeLockIn(const UniqueFd& folder, const char* program_name) {
    if (!folder) return LockOutcome::kUnusable;
    const std::string name = std::string(program_name) + ".lock";
    // Never through a link: one planted there would have us create, or lock, the file it names.
    // Reading is all a lock needs, so a lock file that a strict umask left read-only still
    // serves. Deliberately never closed once taken: the lock lives as long as the process.
    const int fd = ::openat(folder.Get(), name.c_str(), O_RDONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC,
                            kLockFileMode);
    if (fd < 0) return LockOutcome::kUnusable;
    struct stat info {};
    if (::fstat(fd, &info) == 0 && info.st_uid == ::geteuid() &&
        (info.st_mode & 07777) != kLockFileMode) {
        ::fchmod(fd, kLockFileMode);  // whatever the umask of the run that made it
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return LockOutcome::kTaken;
    const bool held_elsewhere = errno == EWOULDBLOCK;
    ::close(fd);
    return held_elsewhere ? LockOutcome::kHeldElsewhere : LockOutcome::kUnusable;
}

}  // namespace

bool AnotherInstanceHoldsLock(const char* program_name) {
    LockOutcome outcome = TakeLockIn(OpenRuntimeFolder(), program_name);
    // A runtime folder that is missing or read-only must not let two runs upload at once: the
    // lock goes where it would go without one.
    if (outcome == LockOutcome::kUnusable) {
        outcome = TakeLockIn(OpenPrivateTempFolder(), program_name);
    }
    if (outcome == LockOutcome::kTaken) lock_held = true;
    return outcome == LockOutcome::kHeldElsewhere;
}

bool HoldsInstanceLock() {
    return lock_held;
}

}  // namespace platform
