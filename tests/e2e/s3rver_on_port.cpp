/*
 * Runs s3rver as a node child process on the port of the build's S3 endpoint, with one bucket and
 * the given keys, and reads what it stored straight from its data directory. The constructor first
 * gets the node modules path from the install script, then forks node with the launcher script and
 * blocks until the child's first stdout line starts with "ready ". The pipe to the child's stdin
 * stays open for the object's lifetime. The destructor closes it, then sends SIGTERM and reaps the
 * child. The accessors build file paths from the data directory, the bucket and the key.
 */
#include "tests/e2e/s3rver_on_port.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include "orsinel/build_config.h"

namespace e2e {

namespace {

// The script's first output line is taken as the modules path. It throws if the shell cannot
// start, the script exits non-zero, or it prints nothing.
std::string InstalledNodeModules() {
    const std::string command = "sh '" + std::string(ORSINEL_SOURCE_DIR) +
                                "/tests/peers/s3/install_s3rver.sh' '" + ORSINEL_BINARY_DIR + "'";
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) throw std::runtime_error("cannot run install_s3rver.sh");
    char line[4096] = {};
    const bool read = std::fgets(line, sizeof line, pipe) != nullptr;
    // pclose waits for the script to exit, so the install is finished before node is started with
    // its path.
    if (pclose(pipe) != 0 || !read) throw std::runtime_error("install_s3rver.sh failed");
    std::string path(line);
    while (!path.empty() && path.back() == '\n') path.pop_back();
    return path;
}

}  // namespace

int BuildS3Port() {
    const std::string endpoint = orsinel::build::kS3Endpoint;
    const std::size_t colon = endpoint.rfind(':');
    return colon == std::string::npos ? 0 : std::atoi(endpoint.c_str() + colon + 1);
}

S3rverOnPort::S3rverOnPort(const std::string& bucket_name, const std::vector<std::string>& keys)
    : bucket(bucket_name) {
    // The launcher script reads its arguments in this order: modules directory, data directory,
    // port, bucket, and then each "id:secret" key.
    std::vector<std::string> arguments = {
        "node",
        std::string(ORSINEL_SOURCE_DIR) + "/tests/e2e/s3rver_on_port.js",
        InstalledNodeModules(),
        data.Path(),
        std::to_string(BuildS3Port()),
        bucket};
    arguments.insert(arguments.end(), keys.begin(), keys.end());
    // input carries the parent's writes to the child's stdin, and output carries the child's
    // stdout back to the parent.
    int input[2];
    int output[2];
    if (pipe(input) != 0 || pipe(output) != 0) throw std::runtime_error("cannot make pipes");
    pid = fork();
    // In the child, the pipe ends are moved onto stdin and stdout, and the parent's ends are
    // closed. If exec fails, _exit(127) leaves without running the parent's handlers or
    // destructors.
    if (pid == 0) {
        dup2(input[0], STDIN_FILENO);
        dup2(output[1], STDOUT_FILENO);
        close(input[1]);
        close(output[0]);
        std::vector<char*> argv;
        for (std::string& argument : arguments) argv.push_back(argument.data());
        argv.push_back(nullptr);
        execvp("node", argv.data());
        _exit(127);
    }
    close(input[0]);
    close(output[1]);
    to_peer = input[1];
    // If the child dies before printing, fgets sees end of file and the constructor throws. fclose
    // also closes output[0].
    FILE* from_peer = fdopen(output[0], "r");
    char line[256] = {};
    const bool ready = std::fgets(line, sizeof line, from_peer) != nullptr &&
                       std::string(line).rfind("ready ", 0) == 0;
    std::fclose(from_peer);
    if (!ready) throw std::runtime_error("s3rver did not start on the build's S3 port");
}

// Closing to_peer gives the child end of file on stdin before SIGTERM, and waitpid reaps it so no
// zombie stays.
S3rverOnPort::~S3rverOnPort() {
    if (to_peer >= 0) close(to_peer);
    if (pid > 0) {
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
    }
}

// For example, "apps/42/build.zip" in bucket "b" maps to
// <data>/b/apps/42/build.zip._S3rver_object, so slashes in a key become subdirectories.
std::string S3rverOnPort::ObjectPath(const std::string& key) const {
    return data.Path() + "/" + bucket + "/" + key + "._S3rver_object";
}

bool S3rverOnPort::Has(const std::string& key) const {
    return std::filesystem::exists(ObjectPath(key));
}

std::string S3rverOnPort::Object(const std::string& key) const {
    return fake_store::ReadWholeFile(ObjectPath(key));
}

// The metadata file sits beside the object file, with the same stem and a JSON suffix.
std::string S3rverOnPort::Metadata(const std::string& key) const {
    return fake_store::ReadWholeFile(data.Path() + "/" + bucket + "/" + key +
                                     "._S3rver_metadata.json");
}

}  // namespace e2e
