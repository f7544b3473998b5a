/*
 * Tests OpenOwnFolder against a table of planted paths, each tried with and without a trailing
 * slash, checking the error code it sets and whether it returns an open descriptor. Further tests
 * check that it gives the owner back missing rights, that MakeFolder sets the mode asked for under
 * a strict umask, and the messages of the FolderRefusal codes.
 */
#include "platform/own_folder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "tests/support/temp_folder.h"

namespace {

namespace fs = std::filesystem;
using platform::FolderRefusal;

// Only root can chown to this uid, so the case using it runs only as root.
constexpr uid_t kOtherUser = 54321;

mode_t ModeOf(const std::string& path) {
    struct stat info {};
    ::lstat(path.c_str(), &info);
    // Keeps the permission and special bits and drops the file type; lstat reports a link's own
    // mode, and a failed lstat leaves 0 from the zeroed struct.
    return info.st_mode & 07777;
}

// Applies a umask for as long as it lives.
class Umask {
  public:
    // umask returns the previous mask, which the destructor puts back.
    explicit Umask(mode_t mask) : previous_(::umask(mask)) {}
    ~Umask() { ::umask(previous_); }

  private:
    mode_t previous_;
};

// The folder is judged by what was opened: a link is refused even when it leads to a folder of
// our own, and so is anything another user owns or others may write to, whatever the path ends
// with.
TEST(OpenOwnFolder, OpensOnlyAFolderOfOurOwnThatNoOneElseMayWriteTo) {
    test_support::TempFolder root;
    const std::string target = root.File("target");
    const struct {
        const char* what;
        std::function<void(const std::string&)> plant;
        std::error_code expected;
        bool needs_root;
    } cases[] = {
        {"our private folder", [](const std::string& at) { ::mkdir(at.c_str(), 0700); }, {}, false},
        {"readable by all", [](const std::string& at) { ::mkdir(at.c_str(), 0755); }, {}, false},
        {"open to the group's writes",
         [](const std::string& at) {
             // mkdir's mode is cut by the umask, which may clear group write, so chmod sets the
             // mode exactly.
             fs::create_directory(at);
             ::chmod(at.c_str(), 0770);
         },
         FolderRefusal::kOpenToOthers, false},
        {"open to all with the sticky bit",
         [](const std::string& at) {
             fs::create_directory(at);
             ::chmod(at.c_str(), 01777);
         },
         FolderRefusal::kOpenToOthers, false},
        {"a link to our private folder",
         [&](const std::string& at) {
             ::mkdir(target.c_str(), 0700);
             fs::create_directory_symlink(target, at);
         },
         FolderRefusal::kLink, false},
        {"another user's folder",
         [](const std::string& at) {
             ::mkdir(at.c_str(), 0700);
             ::chown(at.c_str(), kOtherUser, kOtherUser);
         },
         FolderRefusal::kOtherOwner, true},
        {"missing", [](const std::string&) {}, std::error_code(ENOENT, std::system_category()),
         false},
        {"a file", [&](const std::string&) { root.Write("folder", ""); },
         std::error_code(ENOTDIR, std::system_category()), false},
    };
    for (const auto& c : cases) {
        // Without an effective uid of 0, the chown in the planted case would fail.
        if (c.needs_root && ::geteuid() != 0) continue;
        const std::string folder = root.File("folder");
        // Each case starts from nothing; the target is removed too, for the link case.
        fs::remove_all(folder);
        fs::remove_all(target);
        c.plant(folder);
        // A trailing slash would make a plain open follow a link, so both forms must be judged
        // alike.
        for (const std::string& path : {folder, folder + "/"}) {
            std::error_code error;
            const platform::UniqueFd opened = platform::OpenOwnFolder(path, error);
            EXPECT_EQ(error, c.expected) << c.what << " as " << path << ": " << error.message();
            // An empty expected code converts to false, so exactly the accepted cases must return
            // a valid descriptor.
            EXPECT_EQ(opened.Valid(), !c.expected) << c.what;
        }
    }
}

// A strict umask of an earlier run left our folder without the owner's rights.
TEST(OpenOwnFolder, GivesBackTheOwnersRights) {
    test_support::TempFolder root;
    const std::string folder = root.File("folder");
    ::mkdir(folder.c_str(), 0500);
    std::error_code error;
    EXPECT_TRUE(platform::OpenOwnFolder(folder, error).Valid()) << error.message();
    EXPECT_EQ(ModeOf(folder), 0700u);
}

TEST(MakeFolder, MakesTheModeAskedForWhateverTheUmask) {
    test_support::TempFolder root;
    // A mask of 0277 would turn a plain mkdir's 0700 into 0500.
    const Umask strict(0277);
    EXPECT_TRUE(platform::MakeFolder(root.File("new"), 0700));
    EXPECT_EQ(ModeOf(root.File("new")), 0700u);
    // The second call finds the folder there and fails, leaving EEXIST in errno.
    EXPECT_FALSE(platform::MakeFolder(root.File("new"), 0700));
    EXPECT_EQ(errno, EEXIST);
}

TEST(FolderRefusal, SaysWhyOfWhatTheFolderHolds) {
    EXPECT_EQ(std::error_code(FolderRefusal::kLink).message(), "its folder is a symbolic link");
    EXPECT_EQ(std::error_code(FolderRefusal::kOtherOwner).message(),
              "its folder belongs to another user");
    EXPECT_EQ(std::error_code(FolderRefusal::kOpenToOthers).message(),
              "other users may write to its folder");
    EXPECT_TRUE(platform::IsFolderRefusal(FolderRefusal::kLink));
    // A system error code, even a permission refusal, is not one of these codes.
    EXPECT_FALSE(platform::IsFolderRefusal(std::make_error_code(std::errc::permission_denied)));
}

}  // namespace
