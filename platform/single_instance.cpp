#include "platform/single_instance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/user_folders.h"

namespace platform {
namespace {

enum class LockOutcome { kTaken, kHeldElsewhere, kUnusable };

LockOutcome TakeLockIn(const std::string& folder, const char* program_name) {
    if (folder.empty()) return LockOutcome::kUnusable;
    const std::string path = folder + "/" + program_name + ".lock";
    // Never through a link: one planted there would have us create, or lock, the file it names.
    // Deliberately never closed once taken: the lock lives as long as the process.
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return LockOutcome::kUnusable;
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) return LockOutcome::kTaken;
    const bool held_elsewhere = errno == EWOULDBLOCK;
    close(fd);
    return held_elsewhere ? LockOutcome::kHeldElsewhere : LockOutcome::kUnusable;
}

}  // namespace

bool AnotherInstanceHoldsLock(const char* program_name) {
    LockOutcome outcome = TakeLockIn(RuntimeFolder(), program_name);
    // A runtime folder that is missing or read-only must not let two runs upload at once: the
    // lock goes where it would go without one.
    if (outcome == LockOutcome::kUnusable) outcome = TakeLockIn(PrivateTempFolder(), program_name);
    return outcome == LockOutcome::kHeldElsewhere;
}

}  // namespace platform
