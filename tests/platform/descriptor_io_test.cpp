/*
 * Tests the descriptor helpers on a temporary file and a pipe. ReadFileRange reads at an offset
 * without moving the descriptor's position, and it reports a short read as incomplete rather than
 * as an error. WriteAll and ReadUntilEnd move a stream larger than a pipe's buffer between two
 * threads. ReadBlocksUntilEnd hands bounded blocks to a callback that can stop it. A descriptor of
 * -1 checks how each reports failure.
 */
#include "platform/descriptor_io.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using File = std::unique_ptr<std::FILE, decltype(&std::fclose)>;

File TemporaryFileWith(const std::string& content) {
    // An empty pointer comes back when tmpfile fails, which callers catch with ASSERT_TRUE; fflush
    // pushes stdio's buffer to the descriptor that fileno exposes, which would otherwise read
    // nothing.
    File file(std::tmpfile(), &std::fclose);
    if (file) {
        std::fwrite(content.data(), 1, content.size(), file.get());
        std::fflush(file.get());
    }
    return file;
}

std::string Pattern(std::size_t size) {
    std::string text(size, '\0');
    // Varies from byte to byte and includes zero bytes, so a misplaced or lost byte shows; e.g. i
    // = 9 gives 279 % 251 = 28.
    for (std::size_t i = 0; i < size; ++i) text[i] = static_cast<char>(i * 31 % 251);
    return text;
}

TEST(ReadFileRange, ReadsExactlyTheRangeOrSaysWhyNot) {
    const File file = TemporaryFileWith("0123456789");
    ASSERT_TRUE(file);
    const int fd = fileno(file.get());
    const struct {
        std::uint64_t offset;
        std::size_t size;
        bool complete;
        std::string bytes;
    } cases[] = {
        {2, 5, true, "23456"}, {0, 10, true, "0123456789"},
        {10, 0, true, ""},     {8, 5, false, "89"},  // the file ends inside the range
        {12, 1, false, ""},
    };
    // At offset 8 with size 5 only "89" exists, so the read is incomplete yet has error 0; at
    // offset 12, past the end, nothing is read.
    for (const auto& c : cases) {
        // The '#' fill shows which bytes the read actually wrote.
        std::string into(c.size, '#');
        const platform::RangeRead read = platform::ReadFileRange(fd, c.offset, into.data(), c.size);
        EXPECT_EQ(read.complete, c.complete) << c.offset << '+' << c.size;
        EXPECT_EQ(read.error, 0) << c.offset << '+' << c.size;
        EXPECT_EQ(into.substr(0, c.bytes.size()), c.bytes) << c.offset << '+' << c.size;
    }
    // The descriptor's own position is left where it was.
    EXPECT_EQ(::lseek(fd, 0, SEEK_CUR), 10);

    char byte = 0;
    // A bad descriptor comes back incomplete with errno's EBADF in `error`.
    const platform::RangeRead failed = platform::ReadFileRange(-1, 0, &byte, 1);
    EXPECT_FALSE(failed.complete);
    EXPECT_EQ(failed.error, EBADF);
}

// A pipe carries more than its buffer holds, so both ends see partial transfers.
TEST(ReadUntilEnd, GetsEveryByteThatWriteAllSends) {
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    // 300000 bytes is far beyond Linux's default 64 KiB pipe buffer, so writes block until the
    // reader drains them.
    const std::string sent = Pattern(300000);
    bool written = false;
    // Writing on its own thread avoids a deadlock with the blocked writer; closing the write end
    // is what lets ReadUntilEnd see the end.
    std::thread writer([&] {
        written = platform::WriteAll(ends[1], sent.data(), sent.size());
        ::close(ends[1]);
    });
    const std::string received = platform::ReadUntilEnd(ends[0]);
    writer.join();
    ::close(ends[0]);
    EXPECT_TRUE(written);
    EXPECT_TRUE(received == sent) << received.size() << " of " << sent.size() << " bytes";
}

TEST(ReadBlocksUntilEnd, HandsOverBoundedPiecesAndStopsWhenAsked) {
    const std::string content = Pattern(1000);
    const File file = TemporaryFileWith(content);
    ASSERT_TRUE(file);
    const int fd = fileno(file.get());

    ::lseek(fd, 0, SEEK_SET);
    std::vector<std::size_t> sizes;
    std::string joined;
    // With blocks of 400 on 1000 bytes the callback gets 400, 400 and then 200.
    EXPECT_TRUE(platform::ReadBlocksUntilEnd(fd, 400, [&](const char* bytes, std::size_t size) {
        sizes.push_back(size);
        joined.append(bytes, size);
        return true;
    }));
    EXPECT_EQ(sizes, (std::vector<std::size_t>{400, 400, 200}));
    EXPECT_TRUE(joined == content);

    ::lseek(fd, 0, SEEK_SET);
    int calls = 0;
    // A callback returning false stops the read after one block and makes the whole call return
    // false.
    EXPECT_FALSE(platform::ReadBlocksUntilEnd(fd, 400, [&](const char*, std::size_t) {
        ++calls;
        return false;
    }));
    EXPECT_EQ(calls, 1);

    EXPECT_FALSE(
        platform::ReadBlocksUntilEnd(-1, 400, [](const char*, std::size_t) { return true; }));
    EXPECT_FALSE(platform::WriteAll(-1, "x", 1));
}

}  // namespace
