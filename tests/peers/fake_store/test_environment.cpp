/*
 * Sets up the surroundings of a test. TestCa runs make_test_ca.sh into its own temporary folder
 * and can point this process's OpenSSL trust at the result through environment variables.
 * UsePrivateUserFolders moves the home and XDG folders into a test folder. The file helpers write
 * and read back deterministic binary content.
 */
#include "tests/peers/fake_store/test_environment.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "tests/support/child_process.h"

namespace fake_store {

TestCa::TestCa(const std::vector<LeafCertificate>& leaves) {
    std::vector<std::string> command = {
        "sh", std::string(ORSINEL_SOURCE_DIR) + "/tests/peers/test_ca/make_test_ca.sh", dir.Path()};
    for (const LeafCertificate& leaf : leaves) {
        // Each leaf adds three arguments after the folder, in the order name, issuer, names.
        command.insert(command.end(), {leaf.name, leaf.issuer, leaf.names});
    }
    const test_support::ProcessRun run = test_support::RunProgram(command);
    // The script's error output goes into the exception message.
    if (run.exit_code != 0) throw std::runtime_error("make_test_ca.sh failed: " + run.errors);
}

void TestCa::TrustInThisProcess() const {
    setenv("SSL_CERT_FILE", CaFile().c_str(), 1);
    unsetenv("SSL_CERT_DIR");
}

void UsePrivateUserFolders(const test_support::TempFolder& dir) {
    for (const char* name : {"home", "data", "runtime"}) {
        std::filesystem::create_directories(dir.File(name));
    }
    // The runtime folder is restricted to its owner, as the XDG base directory rules require of
    // XDG_RUNTIME_DIR.
    chmod(dir.File("runtime").c_str(), 0700);
    setenv("HOME", dir.File("home").c_str(), 1);
    setenv("XDG_DATA_HOME", dir.File("data").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", dir.File("runtime").c_str(), 1);
}

void WritePatternFile(const std::string& path, std::size_t size) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    std::vector<char> block(1 << 16);
    for (std::size_t written = 0; written < size;) {
        std::size_t count = std::min(block.size(), size - written);
        for (std::size_t i = 0; i < count; ++i) {
            std::size_t position = written + i;
            // Each byte is (31 × position + position / 4093) mod 256. The second term shifts the
            // 256-byte cycle every 4093 bytes, so position 4093 gives (126883 + 1) mod 256 = 164
            // rather than 163.
            block[i] = static_cast<char>((position * 31 + position / 4093) & 0xFF);
        }
        out.write(block.data(), static_cast<std::streamsize>(count));
        written += count;
    }
}

std::string ReadWholeFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

}  // namespace fake_store
