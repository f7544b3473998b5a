/*
 * Checks that RemoveTreeAt, given an open parent folder and a name, deletes a tree holding
 * directory and file links without following them, removes a link named directly as the link
 * itself, and leaves what the links lead to; all three calls, the missing name among them, return
 * false.
 */
#include "platform/file_system.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support/temp_folder.h"

namespace {

namespace fs = std::filesystem;

// What a tree holds may lead outside it; none of that is touched, nor what a link given as the
// name leads to.
TEST(RemoveTreeAt, RemovesATreeAndNothingALinkLeadsTo) {
    test_support::TempFolder root;
    const fs::path outside = root.File("outside");
    fs::create_directory(outside);
    root.Write("outside/keep", "kept");
    const fs::path tree = root.File("tree");
    fs::create_directories(tree / "META-INF" / "deep");
    root.Write("tree/META-INF/CERT.RSA", "x");
    root.Write("tree/META-INF/deep/file", "x");
    fs::create_directory_symlink(outside, tree / "META-INF" / "link");
    fs::create_symlink(outside / "keep", tree / "file-link");
    fs::create_directory_symlink(outside, root.File("linked-tree"));

    // The root opened as a directory is what the names are resolved against.
    const platform::UniqueFd folder(::open(root.Path().c_str(), O_RDONLY | O_DIRECTORY));
    EXPECT_FALSE(platform::RemoveTreeAt(folder.Get(), "tree"));
    EXPECT_FALSE(fs::exists(fs::symlink_status(tree)));
    EXPECT_FALSE(platform::RemoveTreeAt(folder.Get(), "linked-tree"));
    EXPECT_FALSE(fs::exists(fs::symlink_status(root.File("linked-tree"))));
    EXPECT_FALSE(platform::RemoveTreeAt(folder.Get(), "missing"));
    // The file behind every link survives both removals.
    EXPECT_TRUE(fs::exists(outside / "keep"));
}

}  // namespace
