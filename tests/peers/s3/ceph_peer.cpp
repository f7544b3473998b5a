/*
 * Runs a disposable Ceph cluster for S3 tests through the ceph_peer.sh launcher and sends
 * hand-signed requests to it. The constructor takes three free loopback ports and starts the
 * launcher with the folder, the ports and the user's keys. It then waits up to five minutes for a
 * line beginning "ready ", after which the third port serves Endpoint. Stop ends the launcher by
 * closing its input and waiting; it runs from the destructor, or from the constructor when startup
 * fails. SendRaw builds the signed headers with s3::Authorization and sends the request through
 * s3::HttpTransport.
 */
#include "tests/peers/s3/ceph_peer.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <vector>

#include "s3/digest.h"
#include "s3/signer.h"

namespace s3_test {
namespace {

// MissingProgram checks these in this order and reports the first one that is absent.
const char* const kPrograms[] = {"ceph-mon", "ceph-osd",   "radosgw", "radosgw-admin",
                                 "ceph",     "monmaptool", "curl"};

// Tries each PATH folder joined with the program for execute permission; without PATH it searches
// /usr/bin and /bin. For PATH "a:b" it tries "a/curl" and then "b/curl".
bool OnPath(const std::string& program) {
    const char* path = std::getenv("PATH");
    std::string folders = path ? path : "/usr/bin:/bin";
    std::size_t start = 0;
    // Using <= also visits the segment after the last colon. Once no colon is left, end becomes
    // the string's size and start moves past it, which ends the loop.
    while (start <= folders.size()) {
        const std::size_t end = std::min(folders.find(':', start), folders.size());
        const std::string candidate = folders.substr(start, end - start) + "/" + program;
        if (access(candidate.c_str(), X_OK) == 0) {
            return true;
        }
        start = end + 1;
    }
    return false;
}

// Ports that were free a moment ago, all different: every socket stays bound until the
// last one has its port.
std::array<uint16_t, 3> FreeLoopbackPorts() {
    std::array<int, 3> sockets{};
    std::array<uint16_t, 3> ports{};
    for (std::size_t i = 0; i < sockets.size(); ++i) {
        // Each socket binds port 0, so the kernel picks a distinct port while the earlier sockets
        // still hold theirs.
        sockets[i] = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (sockets[i] < 0 ||
            bind(sockets[i], reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            getsockname(sockets[i], reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            throw std::runtime_error("cannot find a free port");
        }
        ports[i] = ntohs(address.sin_port);
    }
    for (const int fd : sockets) {
        close(fd);
    }
    return ports;
}

}  // namespace

std::string CephPeer::MissingProgram() {
    for (const char* program : kPrograms) {
        if (!OnPath(program)) {
            return program;
        }
    }
    return {};
}

CephPeer::CephPeer(const s3::Credentials& user) {
    const auto ports = FreeLoopbackPorts();
    // The launcher's positional arguments are the folder, the three ports, the access key id and
    // then the secret key.
    std::vector<std::string> arguments = {
        std::string(ORSINEL_SOURCE_DIR) + "/tests/peers/s3/ceph_peer.sh",
        dir_.Path(),
        std::to_string(ports[0]),
        std::to_string(ports[1]),
        std::to_string(ports[2]),
        user.accessKeyId,
        user.secretKey};
    launcher_ =
        std::make_unique<test_support::ChildProcess>(arguments, test_support::LinePeerOptions());
    // Left empty when no line comes within five minutes or the launcher's output ends first.
    const std::optional<std::string> line = launcher_->ReadLine(std::chrono::minutes(5));
    // rfind at position 0 tests only whether the line starts with "ready ".
    if (!line || line->rfind("ready ", 0) != 0) {
        // A throwing constructor runs no destructor, so the launcher is stopped here.
        Stop();
        throw std::runtime_error("the Ceph cluster did not start: " + line.value_or(""));
    }
    // Only the third port is kept; the other two go only to the launcher.
    port_ = ports[2];
}

CephPeer::~CephPeer() {
    Stop();
}

void CephPeer::Stop() {
    // End of input tells the launcher to stop its daemons; it waits for them to end.
    if (launcher_) {
        // Resetting launcher_ afterwards makes any repeat call do nothing.
        launcher_->CloseInput();
        launcher_->Wait(std::chrono::minutes(5));
        launcher_.reset();
    }
}

std::string CephPeer::Endpoint() const {
    return "http://127.0.0.1:" + std::to_string(port_);
}

http::HttpResponse SendRaw(const std::string& endpoint, const s3::Credentials& credentials,
                           const RawRequest& request) {
    s3::Endpoint target;
    if (!s3::Endpoint::Parse(endpoint, target)) {
        throw std::invalid_argument("bad endpoint " + endpoint);
    }
    // One timestamp feeds both the x-amz-date header and the signature, which must agree.
    const std::string amzDate = s3::FormatAmzDate(std::chrono::system_clock::now());
    s3::SigningRequest signing;
    signing.method = request.method;
    signing.canonicalUri = request.path;
    signing.query = request.query;
    // A given payloadHash is signed as it is, even when it does not match the body.
    signing.payloadHash =
        request.payloadHash.empty() ? s3::HexEncode(s3::Sha256(request.body)) : request.payloadHash;
    // These three headers are always signed; the request's own headers follow them and are signed
    // and sent too.
    signing.headers = {{"host", target.HostHeader()},
                       {"x-amz-date", amzDate},
                       {"x-amz-content-sha256", signing.payloadHash}};
    signing.headers.insert(signing.headers.end(), request.headers.begin(), request.headers.end());

    s3::HttpRequest http;
    http.method = request.method;
    http.target = request.path;
    // The first pair, recognised by address, gets "?" and the rest "&", with each name and value
    // URI-encoded. For example, {{"uploads",""}} on "/b/k" gives "/b/k?uploads=".
    for (const auto& [name, value] : request.query) {
        http.target += (&name == &request.query.front().first ? "?" : "&") +
                       s3::UriEncode(name, false) + "=" + s3::UriEncode(value, false);
    }
    http.headers = signing.headers;
    // Signed for region us-east-1 and service s3.
    http.headers.emplace_back("Authorization",
                              s3::Authorization(signing, credentials, amzDate, "us-east-1", "s3"));
    const s3::Payload body = s3::Payload::FromText(request.body);
    // body is a local, so this pointer is used only by the Send below.
    http.body = &body;
    const s3::HttpTransport transport(s3::TransportTimeouts{});
    const auto outcome = transport.Send(target, http);
    // A failed outcome is thrown with its error message.
    if (!outcome.IsSuccess()) {
        throw std::runtime_error("request failed: " + outcome.GetError().GetMessage());
    }
    return outcome.GetResult();
}

}  // namespace s3_test
