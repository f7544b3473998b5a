#include "tests/peers/fake_store/raw_tls_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <stdexcept>

namespace fake_store {
namespace {

SSL_CTX* Context(void* context) {
    return static_cast<SSL_CTX*>(context);
}

// Binds a blocking socket to loopback. With port 0 the kernel chooses the port, and a failed bind
// throws at once. A fixed port is retried every 100 ms for up to 60 s. SO_REUSEADDR allows
// rebinding a port still in TIME_WAIT.
int Listen(int port_wanted) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    int yes = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port_wanted));
    // A fixed port may still be held by a server of another test run for a while.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        if (port_wanted == 0 || std::chrono::steady_clock::now() > deadline) {
            ::close(fd);
            throw std::runtime_error("raw TLS server: cannot bind 127.0.0.1");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ::listen(fd, 16);
    return fd;
}

}  // namespace

RawTlsServer::RawTlsServer(const std::string& cert_file, const std::string& key_file,
                           std::string answer_bytes, int port_wanted)
    : answer(std::move(answer_bytes)) {
    // A client that gives up on the answer must not end the test with SIGPIPE.
    std::signal(SIGPIPE, SIG_IGN);
    SSL_CTX* context = SSL_CTX_new(TLS_server_method());
    tls_context = context;
    if (!context || SSL_CTX_use_certificate_chain_file(context, cert_file.c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(context, key_file.c_str(), SSL_FILETYPE_PEM) != 1) {
        SSL_CTX_free(context);
        throw std::runtime_error("raw TLS server: unusable certificate or key");
    }
    listen_fd = Listen(port_wanted);
    sockaddr_in address{};
    socklen_t length = sizeof address;
    ::getsockname(listen_fd, reinterpret_cast<sockaddr*>(&address), &length);
    // getsockname gives the port actually bound, so port 0 yields the kernel's choice.
    port = ntohs(address.sin_port);
    // The pipe must exist before the thread starts, because WaitReadable polls its read end from
    // the first wait.
    if (::pipe(stop_pipe) != 0) throw std::runtime_error("raw TLS server: no pipe");
    thread = std::thread([this] { Serve(); });
}

// Closing the write end makes the read end report hangup, which WaitReadable treats as stop. The
// thread is joined before its sockets and the context are freed.
RawTlsServer::~RawTlsServer() {
    ::close(stop_pipe[1]);
    thread.join();
    ::close(stop_pipe[0]);
    ::close(listen_fd);
    SSL_CTX_free(Context(tls_context));
}

// False once the server is told to stop.
bool RawTlsServer::WaitReadable(int fd) const {
    pollfd fds[2] = {{fd, POLLIN, 0}, {stop_pipe[0], POLLIN, 0}};
    while (::poll(fds, 2, -1) < 0) {
    }
    // True only when the stop pipe shows neither data nor hangup; since poll returned, fd is then
    // the ready one.
    return (fds[1].revents & (POLLIN | POLLHUP)) == 0;
}

void RawTlsServer::Serve() {
    while (WaitReadable(listen_fd)) {
        const int connection = ::accept(listen_fd, nullptr, nullptr);
        if (connection < 0) continue;
        // The count rises before the handshake, so a connection whose handshake fails still
        // counts.
        ++connections;
        // Connections are served one after another: a second client waits until the first has been
        // answered and closed.
        Answer(connection);
        ::close(connection);
    }
}

void RawTlsServer::Answer(int connection) {
    SSL* tls = SSL_new(Context(tls_context));
    SSL_set_fd(tls, connection);
    if (SSL_accept(tls) == 1) {
        std::string request;
        char buffer[4096];
        // Stops at the first blank line anywhere in what has arrived; a body after it is not
        // waited for.
        while (request.find("\r\n\r\n") == std::string::npos && WaitReadable(connection)) {
            const int got = SSL_read(tls, buffer, sizeof buffer);
            if (got <= 0) break;
            request.append(buffer, static_cast<std::size_t>(got));
        }
        // With no answer, it reads and drops data until the client closes, a read fails or the
        // server stops.
        if (answer.empty()) {
            while (WaitReadable(connection) && SSL_read(tls, buffer, sizeof buffer) > 0) {
            }
        } else {
            // SSL_write may report fewer bytes than asked, so writing resumes at the offset
            // already sent; a failure abandons the rest.
            for (std::size_t sent = 0; sent < answer.size();) {
                const int wrote =
                    SSL_write(tls, answer.data() + sent, static_cast<int>(answer.size() - sent));
                if (wrote <= 0) break;
                sent += static_cast<std::size_t>(wrote);
            }
            SSL_shutdown(tls);
        }
    }
    SSL_free(tls);
}

}  // namespace fake_store
