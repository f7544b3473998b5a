#include "tests/peers/s3/s3rver_peer.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

namespace s3_test {
namespace {

std::string RunAndCapture(const std::string& command) {
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    if (!pipe) {
        throw std::runtime_error("cannot run " + command);
    }
    std::string output;
    std::array<char, 4096> block{};
    while (const std::size_t got = fread(block.data(), 1, block.size(), pipe.get())) {
        output.append(block.data(), got);
    }
    while (!output.empty() && (output.back() == '\n' || output.back() == '\r')) {
        output.pop_back();
    }
    return output;
}

std::string NodeModules() {
    static const std::string modules =
        RunAndCapture(std::string(ORSINEL_SOURCE_DIR) + "/tests/peers/s3/install_s3rver.sh " +
                      ORSINEL_BINARY_DIR);
    return modules;
}

std::string ObjectPath(const std::string& dir, const std::string& bucket, const std::string& key) {
    return dir + "/" + bucket + "/" + key + "._S3rver_object";
}

std::string MetadataPath(const std::string& dir, const std::string& bucket,
                         const std::string& key) {
    return dir + "/" + bucket + "/" + key + "._S3rver_metadata.json";
}

}  // namespace

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "s3test.XXXXXX").string();
    if (!mkdtemp(pattern.data())) {
        throw std::runtime_error("cannot make a temporary folder");
    }
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

S3rverPeer::S3rverPeer(S3rverOptions options) : options_(std::move(options)) {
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

    int input[2];
    int output[2];
    if (pipe(input) != 0 || pipe(output) != 0) {
        throw std::runtime_error("cannot make pipes");
    }
    pid_ = fork();
    if (pid_ == 0) {
        dup2(input[0], STDIN_FILENO);
        dup2(output[1], STDOUT_FILENO);
        close(input[1]);
        close(output[0]);
        std::vector<char*> argv;
        for (std::string& argument : arguments) {
            argv.push_back(argument.data());
        }
        argv.push_back(nullptr);
        execvp("node", argv.data());
        _exit(127);
    }
    close(input[0]);
    close(output[1]);
    toPeer_ = fdopen(input[1], "w");
    fromPeer_ = fdopen(output[0], "r");
    char line[256] = {};
    if (!fgets(line, sizeof line, fromPeer_) || std::string(line).rfind("ready ", 0) != 0) {
        throw std::runtime_error(options_.port == 0 ? "s3rver did not start"
                                                    : "s3rver did not start on port " +
                                                          std::to_string(options_.port));
    }
    port_ = static_cast<uint16_t>(std::stoi(std::string(line).substr(6)));
}

S3rverPeer::~S3rverPeer() {
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    if (toPeer_) {
        fclose(toPeer_);
    }
    if (fromPeer_) {
        fclose(fromPeer_);
    }
}

std::string S3rverPeer::Endpoint() const {
    return (options_.tlsKeyFile.empty() ? "http://127.0.0.1:" : "https://127.0.0.1:") +
           std::to_string(port_);
}

std::string S3rverPeer::Command(const std::string& line) {
    fputs((line + "\n").c_str(), toPeer_);
    fflush(toPeer_);
    char answer[4096] = {};
    if (!fgets(answer, sizeof answer, fromPeer_)) {
        throw std::runtime_error("s3rver peer ended");
    }
    std::string text(answer);
    while (!text.empty() && text.back() == '\n') {
        text.pop_back();
    }
    return text;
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
    std::mt19937 generator(seed);
    std::vector<uint32_t> block(16 * 1024);
    uint64_t left = size;
    while (left > 0) {
        for (uint32_t& word : block) {
            word = generator();
        }
        const uint64_t bytes = std::min<uint64_t>(left, block.size() * sizeof(uint32_t));
        out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(bytes));
        left -= bytes;
    }
}

void MakeTestCertificates(const std::string& dir) {
    const std::string script =
        "cd '" + dir +
        "' && openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 2 "
        "-subj /CN=s3-test-ca 2>/dev/null"
        " && openssl req -newkey rsa:2048 -nodes -keyout server.key -out server.csr "
        "-subj /CN=localhost 2>/dev/null"
        " && printf 'subjectAltName=IP:127.0.0.1,DNS:localhost\\n' > ext.cnf"
        " && openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial "
        "-out server.pem -days 2 -extfile ext.cnf 2>/dev/null";
    if (std::system(script.c_str()) != 0) {
        throw std::runtime_error("cannot make test certificates");
    }
}

}  // namespace s3_test
