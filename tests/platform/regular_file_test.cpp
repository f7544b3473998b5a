/*
 * Tests platform::RegularFile: Open accepts only regular files, following a link to one, without
 * blocking on what it looks at; it keeps the path as given and a descriptor; and Unchanged later
 * tells whether the contents or the file that the path names have changed. SettledFile backdates a
 * file so that any later write moves its modification time, and ReadAll reads through a kept
 * descriptor.
 */
#include "platform/regular_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "platform/descriptor_io.h"
#include "tests/support/temp_folder.h"

namespace {

namespace fs = std::filesystem;

// A file whose contents last changed an hour ago, so that any write shows in its modification
// time whatever the file system's clock granularity.
std::string SettledFile(const test_support::TempFolder& dir, const std::string& name,
                        const std::string& content) {
    const std::string path = dir.Write(name, content);
    // An hour back is far coarser than any file system's timestamp granularity, so a write's new
    // time always differs.
    fs::last_write_time(path, fs::file_time_type::clock::now() - std::chrono::hours(1));
    return path;
}

std::string ReadAll(int fd, std::size_t size) {
    std::string bytes(size, '\0');
    // "<short>" stands for a read that could not fill all `size` bytes.
    return platform::ReadFileRange(fd, 0, bytes.data(), size).complete ? bytes : "<short>";
}

// What is not a regular file is refused, and nothing blocks while it is looked at: a FIFO
// without a writer would hold a plain open forever.
TEST(RegularFileOpen, AcceptsOnlyRegularFilesAndNeverBlocks) {
    test_support::TempFolder dir;
    const std::string regular = dir.Write("build.zip", "PK");
    // A FIFO with no writer, which a plain blocking open for reading would wait on forever.
    ASSERT_EQ(::mkfifo(dir.File("fifo.zip").c_str(), 0600), 0);
    // S_IFSOCK makes a socket node in the file system without binding any socket.
    ASSERT_EQ(::mknod(dir.File("socket.zip").c_str(), S_IFSOCK | 0600, 0), 0);
    fs::create_directory(dir.File("folder.zip"));
    // A device reached through a link must be refused as well.
    fs::create_symlink("/dev/zero", dir.File("zero.zip"));
    fs::create_symlink(dir.File("fifo.zip"), dir.File("fifo-link.zip"));
    fs::create_symlink(regular, dir.File("link.zip"));
    const struct {
        std::string path;
        bool opens;
    } cases[] = {
        {regular, true},
        {dir.File("link.zip"), true},
        {"", false},
        {dir.File("missing.zip"), false},
        {dir.File("fifo.zip"), false},
        {dir.File("fifo-link.zip"), false},
        {dir.File("socket.zip"), false},
        {dir.File("folder.zip"), false},
        {dir.File("zero.zip"), false},
        {"/dev/null", false},
    };
    for (const auto& c : cases) {
        const auto file = platform::RegularFile::Open(c.path);
        EXPECT_EQ(file != nullptr, c.opens) << c.path;
        // OpenFileForReading has to agree with Open on every case.
        EXPECT_EQ(platform::OpenFileForReading(c.path).Valid(), c.opens) << c.path;
        if (!file) continue;
        // "PK" is two bytes; Path() returns the path as given, not a link's target.
        EXPECT_EQ(file->Size(), 2) << c.path;
        EXPECT_EQ(file->Path(), c.path);
        // The returned descriptor has O_NONBLOCK clear, so reads on it block as usual.
        EXPECT_EQ(::fcntl(file->Descriptor(), F_GETFL) & O_NONBLOCK, 0) << c.path;
        EXPECT_TRUE(file->Unchanged()) << c.path;
    }
}

TEST(RegularFileUnchanged, SeesEveryChangeOfContentsOrOfWhatThePathNames) {
    const std::string content(10000, 'c');
    const struct {
        const char* name;
        std::function<void(const std::string& path, const test_support::TempFolder& dir)> act;
        bool unchanged;
    } cases[] = {
        {"nothing", [](const std::string&, const test_support::TempFolder&) {}, true},
        {"read",
         [](const std::string& path, const test_support::TempFolder&) {
             // Reading touches at most the access time, which must not count as a change.
             std::ifstream(path).get();
         },
         true},
        {"access rights changed",
         [](const std::string& path, const test_support::TempFolder&) {
             // A change of rights alters only metadata and leaves the file unchanged.
             fs::permissions(path, fs::perms::owner_read);
         },
         true},
        {"overwritten in the middle",
         [](const std::string& path, const test_support::TempFolder&) {
             std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
             // The size stays 10000; only the contents and the modification time differ.
             file.seekp(5000);
             file << 'X';
         },
         false},
        {"appended",
         [](const std::string& path, const test_support::TempFolder&) {
             std::ofstream(path, std::ios::app) << 'X';
         },
         false},
        {"truncated",
         [](const std::string& path, const test_support::TempFolder&) {
             // Cuts the file from 10000 bytes to 100.
             fs::resize_file(path, 100);
         },
         false},
        {"replaced by rename with the same bytes and time",
         [&content](const std::string& path, const test_support::TempFolder& dir) {
             // Same bytes, size and modification time, so only the file the path now names
             // differs.
             const std::string copy = SettledFile(dir, "copy.zip", content);
             fs::last_write_time(copy, fs::last_write_time(path));
             fs::rename(copy, path);
         },
         false},
        {"deleted",
         [](const std::string& path, const test_support::TempFolder&) { fs::remove(path); }, false},
    };
    for (const auto& c : cases) {
        // A fresh folder per case keeps one case's action from affecting the next.
        test_support::TempFolder dir;
        const std::string path = SettledFile(dir, "build.zip", content);
        const auto file = platform::RegularFile::Open(path);
        ASSERT_TRUE(file) << c.name;
        c.act(path, dir);
        EXPECT_EQ(file->Unchanged(), c.unchanged) << c.name;
    }
}

// The descriptor keeps reading the file that was opened.
TEST(RegularFileDescriptor, ReadsTheOpenedFileWhateverThePathNamesLater) {
    test_support::TempFolder dir;
    const std::string path = SettledFile(dir, "build.zip", "first");
    const auto file = platform::RegularFile::Open(path);
    ASSERT_TRUE(file);
    // The path now names a file holding "other", yet the kept descriptor still reads "first".
    fs::rename(dir.Write("second.zip", "other"), path);
    EXPECT_EQ(ReadAll(file->Descriptor(), 5), "first");
    EXPECT_FALSE(file->Unchanged());
}

}  // namespace
