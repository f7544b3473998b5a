/*
 * Starts a Node script as a child process that serves one bucket from a fresh temporary data
 * folder, waits for its "ready <port>" line, then exchanges single lines with it for commands.
 * Stored objects and metadata are read straight from the folder, using the file names the server
 * gives them on disk. The free functions are file helpers for tests: reading a whole file,
 * comparing two files block by block, writing a repeatable pseudo-random file, and making a CA and
 * server certificate with openssl.
 */
#include "tests/peers/s3/s3rver_peer.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <stdexcept>

namespace s3_test {
namespace {

std::string NodeModules() {
    // The install script runs once per process; the static local keeps its result, so later peers
    // reuse it without running it again.
    static const std::string modules = [] {
        test_support::ProcessRun run = test_support::RunProgram(
            {"sh", std::string(ORSINEL_SOURCE_DIR) + "/tests/peers/s3/install_s3rver.sh",
             ORSINEL_BINARY_DIR});
        // Trailing line ends are stripped so the output can be passed as a single command-line
        // argument.
        while (!run.output.empty() && (run.output.back() == '\n' || run.output.back() == '\r')) {
            run.output.pop_back();
        }
        return run.output;
    }();
    return modules;
}

// The server stores an object and its metadata under these suffixes inside the bucket folder; Has,
// StoredObject and StoredMetadata depend on this layout.
std::string ObjectPath(const std::string& dir, const std::string& bucket, const std::string& key) {
    return dir + "/" + bucket + "/" + key + "._S3rver_object";
}

std::string MetadataPath(const std::string& dir, const std::string& bucket,
                         const std::string& key) {
    return dir + "/" + bucket + "/" + key + "._S3rver_metadata.json";
}

}  // namespace

S3rverPeer::S3rverPeer(S3rverOptions options) : options_(std::move(options)) {
    // The argument order is: modules path, data folder, bucket, then the optional flags, then each
    // "id:secret" key.
    std::vector<std::string> arguments = {
        "node", std::string(ORSINEL_SOURCE_DIR) + "/tests/peers/s3/s3rver_peer.js", NodeModules(),
        data_.Path(), options_.bucket};
    if (!options_.tlsKeyFile.empty()) {
        arguments.insert(arguments.end(), {"--tls", options_.tlsKeyFile, options_.tlsCertFile});
    }
    if (options_.port != 0) {
        arguments.insert(arguments.end(), {"--port", std::to_string(options_.port)});
    }
    arguments.insert(arguments.end(), options_.keys.begin(), options_.keys.end());

    peer_ =
        std::make_unique<test_support::ChildProcess>(arguments, test_support::LinePeerOptions());
    // The first line must start with "ready "; anything else, or nothing within 60 seconds, means
    // the server did not start.
    const std::optional<std::string> line = peer_->ReadLine(std::chrono::seconds(60));
    if (!line || line->rfind("ready ", 0) != 0) {
        throw std::runtime_error(options_.port == 0 ? "s3rver did not start"
                                                    : "s3rver did not start on port " +
                                                          std::to_string(options_.port));
    }
    // The text after "ready " is the port the server chose, so "ready 40123" gives 40123; a
    // non-number makes stoi throw.
    port_ = static_cast<uint16_t>(std::stoi(line->substr(6)));
}

std::string S3rverPeer::Endpoint() const {
    return (options_.tlsKeyFile.empty() ? "http://127.0.0.1:" : "https://127.0.0.1:") +
           std::to_string(port_);
}

std::string S3rverPeer::Command(const std::string& line) {
    // Each Write is paired with exactly one ReadLine, so commands and answers match up by order.
    peer_->Write(line + "\n");
    const std::optional<std::string> answer = peer_->ReadLine(std::chrono::seconds(60));
    if (!answer) {
        throw std::runtime_error("s3rver peer ended");
    }
    return *answer;
}

bool S3rverPeer::Has(const std::string& key) const {
    return std::filesystem::exists(ObjectPath(data_.Path(), options_.bucket, key));
}

std::string S3rverPeer::StoredObject(const std::string& key) const {
    return ReadWholeFile(StoredObjectPath(key));
}

std::string S3rverPeer::StoredObjectPath(const std::string& key) const {
    return ObjectPath(data_.Path(), options_.bucket, key);
}

std::string S3rverPeer::StoredMetadata(const std::string& key) const {
    return ReadWholeFile(MetadataPath(data_.Path(), options_.bucket, key));
}

std::string ReadWholeFile(const std::string& path) {
    // Opening at the end lets tellg report the size; a file that cannot be opened yields an empty
    // string, the same as an empty file.
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) {
        return {};
    }
    std::string bytes(static_cast<std::size_t>(in.tellg()), '\0');
    in.seekg(0);
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return bytes;
}

bool SameContents(const std::string& path, const std::string& otherPath) {
    std::ifstream one(path, std::ios::binary);
    std::ifstream other(otherPath, std::ios::binary);
    // Files are compared in 1 MiB blocks. A size difference shows up as unequal gcounts; a file
    // that cannot be opened never reaches eof, so the result is false.
    std::vector<char> block(1 << 20);
    std::vector<char> otherBlock(block.size());
    while (one && other) {
        one.read(block.data(), static_cast<std::streamsize>(block.size()));
        other.read(otherBlock.data(), static_cast<std::streamsize>(otherBlock.size()));
        if (one.gcount() != other.gcount() ||
            !std::equal(block.begin(), block.begin() + one.gcount(), otherBlock.begin())) {
            return false;
        }
    }
    return one.eof() && other.eof();
}

void WritePatternFile(const std::string& path, uint64_t size, uint32_t seed) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    // The same seed and size always give the same bytes, because mt19937's sequence is fixed by
    // the standard. The words are written in host byte order.
    std::mt19937 generator(seed);
    std::vector<uint32_t> block(16 * 1024);
    uint64_t left = size;
    while (left > 0) {
        for (uint32_t& word : block) {
            word = generator();
        }
        // The last block is cut short: for size 100000 the blocks are 65536 bytes and then 34464.
        const uint64_t bytes = std::min<uint64_t>(left, block.size() * sizeof(uint32_t));
        out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(bytes));
        left -= bytes;
    }
}

void MakeTestCertificates(const std::string& dir) {
    const std::string script =
        "openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 2 "
        "-subj /CN=s3-test-ca 2>/dev/null"
        " && openssl req -newkey rsa:2048 -nodes -keyout server.key -out server.csr "
        "-subj /CN=localhost 2>/dev/null"
        " && printf 'subjectAltName=IP:127.0.0.1,DNS:localhost\\n' > ext.cnf"
        " && openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial "
        "-out server.pem -days 2 -extfile ext.cnf 2>/dev/null";
    test_support::ProcessOptions inDir;
    // Every file name in the script is relative, so all outputs land in dir.
    inDir.working_directory = dir;
    if (test_support::RunProgram({"sh", "-c", script}, std::chrono::seconds(120), inDir)
            .exit_code != 0) {
        throw std::runtime_error("cannot make test certificates");
    }
}

}  // namespace s3_test
