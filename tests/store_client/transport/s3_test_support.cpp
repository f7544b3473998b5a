/*
 * Support code for the upload tests. A loopback port forwarder relays each accepted connection to
 * a target port on a thread of its own. A fixture gives the test private user folders, trusts a
 * test CA and starts the fake store on the port of the build's store host. Other helpers sign in
 * by writing a profile, pump main-loop tasks until a condition holds, and build the store's grant
 * JSON.
 */
#include "tests/store_client/transport/s3_test_support.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

#include "cli_app/entry/command_controller.h"
#include "console_framework/main_task_loop.h"
#include "orsinel/build_config.h"
#include "store_client/profile/login_profile.h"

namespace upload_test {

namespace {

sockaddr_in Loopback(uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

// Copies both ways until either side closes.
void Relay(int client_fd, uint16_t target_port) {
    int server_fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in target = Loopback(target_port);
    if (connect(server_fd, reinterpret_cast<sockaddr*>(&target), sizeof target) != 0) {
        close(server_fd);
        close(client_fd);
        return;
    }
    pollfd fds[2] = {{client_fd, POLLIN, 0}, {server_fd, POLLIN, 0}};
    std::vector<char> buffer(1 << 16);
    for (;;) {
        // The one-second timeout only makes the loop poll again; only a poll error ends the relay
        // here.
        if (poll(fds, 2, 1000) < 0) {
            break;
        }
        bool closed = false;
        for (int side = 0; side < 2 && !closed; ++side) {
            if (fds[side].revents == 0) {
                continue;
            }
            // Hang-up and error events also set revents, and read then returns 0 or -1, which
            // counts as a closed side.
            const ssize_t got = read(fds[side].fd, buffer.data(), buffer.size());
            if (got <= 0) {
                closed = true;
                break;
            }
            // write may take fewer bytes than asked, so the loop continues until all `got` bytes
            // reach the other side.
            for (ssize_t sent = 0; sent < got;) {
                const ssize_t wrote = write(fds[1 - side].fd, buffer.data() + sent, got - sent);
                if (wrote <= 0) {
                    closed = true;
                    break;
                }
                sent += wrote;
            }
        }
        if (closed) {
            break;
        }
    }
    close(server_fd);
    close(client_fd);
}

}  // namespace

// SO_REUSEADDR lets a port that an earlier test just released be bound again. The acceptor thread
// starts only after bind and listen have succeeded.
PortForwarder::PortForwarder(uint16_t listen_port, uint16_t target)
    : target_port(target), listen_fd(socket(AF_INET, SOCK_STREAM, 0)) {
    int reuse = 1;
    setsockopt(listen_fd, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
    sockaddr_in address = Loopback(listen_port);
    if (bind(listen_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(listen_fd, 64) != 0) {
        close(listen_fd);
        throw std::runtime_error("cannot listen on port " + std::to_string(listen_port));
    }
    acceptor = std::thread([this] { AcceptLoop(); });
}

// `stopping` is set before shutdown wakes the blocked accept, so the loop sees it and ends. The
// join happens before close, so the acceptor never uses a closed descriptor. Relays are detached
// because each one closes its own sockets.
PortForwarder::~PortForwarder() {
    stopping = true;
    shutdown(listen_fd, SHUT_RDWR);
    acceptor.join();
    close(listen_fd);
    for (std::thread& relay : relays) {
        relay.detach();
    }
}

// A failed accept is simply retried, so the loop ends only once `stopping` is seen. `relays` is
// touched only on this thread until the destructor has joined it.
void PortForwarder::AcceptLoop() {
    while (!stopping) {
        const int client_fd = accept(listen_fd, nullptr, nullptr);
        if (client_fd < 0) {
            continue;
        }
        relays.emplace_back(Relay, client_fd, target_port);
    }
}

// Reads the digits after the last colon, so "localhost:8443" gives 8443. Without a colon, rfind's
// npos + 1 wraps to 0 and the whole string is parsed.
uint16_t PortOf(const std::string& setting) {
    return static_cast<uint16_t>(std::stoi(setting.substr(setting.rfind(':') + 1)));
}

// Folders, trust and store come first, then the controller singleton.
StoreFixture::StoreFixture() {
    fake_store::UsePrivateUserFolders(dir);
    ca.TrustInThisProcess();
    store = std::make_unique<fake_store::FakeStore>(ca.ServerCert(), ca.ServerKey(),
                                                    PortOf(orsinel::build::kStoreHost));
    brinde::CommandController::GetInstance();
}

// Writes a profile holding the given access token; the refresh tests expect it back as "bearer
// token-1".
void StoreFixture::SignIn(const std::string& access_token) {
    WriteProfile(R"({"Account":{"username":"dev","password":"","encrypt_password":""},)"
                 R"("PasswordLoginOauthInfo":{"access_token":")" +
                 access_token + R"(","token_type":"bearer","expires_in":43199,"userid":1001}})");
}

// Pending tasks run before `done` is checked, so a condition set by a task counts in the same
// round. Even a zero timeout runs the tasks and checks once.
bool PumpMainLoopUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        MainTaskLoop::Instance()->RunPendingTasks();
        if (done()) {
            return true;
        }
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// A successful grant with errorCode 0; the session token is "session-" followed by the key id,
// which the refresh tests compare against.
std::string GrantAnswer(const std::string& access_key_id, const std::string& secret,
                        const std::string& upload_path, const std::string& bucket,
                        const std::string& build_code) {
    return R"({"errorCode":0,"msg":"","data":{"accessKeyId":")" + access_key_id +
           R"(","buildCode":")" + build_code + R"(","secretAccessKey":")" + secret +
           R"(","sessionToken":"session-)" + access_key_id + R"(","uploadPath":")" + upload_path +
           R"(","bucket":")" + bucket + R"(","region":"us-east-1"}})";
}

}  // namespace upload_test
