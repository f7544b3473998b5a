#pragma once

#include <atomic>
#include <string>
#include <thread>

namespace fake_store {

// A TLS server on 127.0.0.1 that answers every connection with the same raw bytes, whatever
// they say, once the request's header has arrived; for answers no well-behaved server would
// send. With an empty answer it says nothing and keeps the connection open until it stops.
class RawTlsServer {
  public:
    // port 0 picks a free port.
    RawTlsServer(const std::string& cert_file, const std::string& key_file, std::string answer,
                 int port = 0);
    ~RawTlsServer();
    RawTlsServer(const RawTlsServer&) = delete;
    RawTlsServer& operator=(const RawTlsServer&) = delete;

    int Port() const { return port; }
    // "localhost:<port>", the form of the store host setting.
    std::string Host() const { return "localhost:" + std::to_string(port); }
    int Connections() const { return connections; }

  private:
    void Serve();
    void Answer(int connection);
    bool WaitReadable(int fd) const;

    std::string answer;
    void* tls_context = nullptr;
    int listen_fd = -1;
    int stop_pipe[2] = {-1, -1};
    int port = 0;
    std::atomic<int> connections{0};
    std::thread thread;
};

}  // namespace fake_store
