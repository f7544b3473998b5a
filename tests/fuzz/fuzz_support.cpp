/*
 * Helpers shared by the fuzz targets. Expect aborts on a broken property, SplitSwitches peels off
 * a leading flag byte, and UseScratchDataHome creates one temporary folder per process, points
 * XDG_DATA_HOME at it and removes it at exit.
 */
#include "tests/fuzz/fuzz_support.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <vector>

namespace fuzz {

namespace {

std::string& ScratchFolder() {
    static std::string folder;
    return folder;
}

void RemoveScratchFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(ScratchFolder(), ignored);
}

}  // namespace

void Expect(bool holds, const char* property) {
    if (holds) return;
    std::fprintf(stderr, "fuzz: property broken: %s\n", property);
    std::abort();
}

std::optional<FlaggedText> SplitSwitches(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return std::nullopt;
    return FlaggedText{data[0], AsText(data + 1, size - 1)};
}

std::string UseScratchDataHome() {
    std::string& folder = ScratchFolder();
    // Later calls return the first folder, so one folder and one atexit handler serve the whole
    // process.
    if (!folder.empty()) return folder;
    const char* tmp = std::getenv("TMPDIR");
    // A TMPDIR that is unset or not absolute falls back to /tmp.
    std::string pattern =
        std::string(tmp != nullptr && tmp[0] == '/' ? tmp : "/tmp") + "/orsinel-fuzz-XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    Expect(::mkdtemp(name.data()) != nullptr, "a scratch folder can be made under $TMPDIR");
    folder = name.data();
    ::setenv("XDG_DATA_HOME", folder.c_str(), 1);
    // Runs only at normal exit, which is why an aborting Expect leaves the folder behind.
    std::atexit(RemoveScratchFolder);
    return folder;
}

}  // namespace fuzz
