#include "platform/single_instance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/user_folders.h"

namespace platform {

bool AnotherInstanceHoldsLock(const char* program_name) {
    const std::string folder = RuntimeFolder();
    if (folder.empty()) return false;
    const std::string path = folder + "/" + program_name + ".lock";
    // Deliberately never closed: the lock lives as long as the process.
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) return false;
    const bool held_elsewhere = errno == EWOULDBLOCK;
    close(fd);
    return held_elsewhere;
}

}  // namespace platform
