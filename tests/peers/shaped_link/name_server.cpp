/*
 * Serves DNS over UDP port 53 on a thread that polls the socket, checking a stop flag between
 * datagrams. Each well-formed query is counted and then handled according to the current Answers
 * mode: ignored, answered with "no such name", or answered by echoing the question with one A
 * record for type-A questions. The mode is atomic, so the test can switch it while the thread is
 * serving.
 */
#include "tests/peers/shaped_link/name_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>
#include <string>

namespace shaped_link {
namespace {

// Every DNS message begins with a 12-byte header; the question starts right after it.
constexpr std::size_t kHeader = 12;
constexpr uint16_t kTypeA = 1;

uint16_t Read16(const unsigned char* at) {
    return static_cast<uint16_t>(at[0] << 8 | at[1]);
}

void Append16(std::string& to, uint16_t value) {
    to.push_back(static_cast<char>(value >> 8));
    to.push_back(static_cast<char>(value & 0xff));
}

// The end of the one question of a query, past its name, type and class; 0 when malformed.
std::size_t QuestionEnd(const unsigned char* query, std::size_t size) {
    // The walk skips each label (a length byte plus that many bytes) until the zero byte that ends
    // the name; +5 covers that byte plus type and class. For the name "a": bytes 1,'a',0 sit at
    // 12..14, so the result is 19 and needs size ≥ 19.
    std::size_t at = kHeader;
    while (at < size && query[at] != 0) {
        at += 1 + query[at];
    }
    return at + 5 <= size ? at + 5 : 0;
}

}  // namespace

NameServer::NameServer(const std::string& listenOn, Answers answers, const std::string& address)
    : answers_(answers) {
    // With an empty address, address_ keeps its initial value.
    if (!address.empty() && inet_pton(AF_INET, address.c_str(), address_) != 1) {
        throw std::invalid_argument("name server: no IPv4 address " + address);
    }
    sockaddr_in bound{};
    bound.sin_family = AF_INET;
    bound.sin_port = htons(53);
    socket_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (socket_ < 0 || inet_pton(AF_INET, listenOn.c_str(), &bound.sin_addr) != 1 ||
        ::bind(socket_, reinterpret_cast<sockaddr*>(&bound), sizeof bound) != 0) {
        // The socket is closed here because a throwing constructor means the destructor never
        // runs.
        if (socket_ >= 0) ::close(socket_);
        throw std::runtime_error("name server: cannot listen on " + listenOn + ":53");
    }
    // The thread starts only once the socket is bound, so Serve never sees an unset socket.
    thread_ = std::thread([this] { Serve(); });
}

NameServer::~NameServer() {
    // Serve checks stop_ after each 50 ms poll timeout, so the join waits about that long at most
    // after the current datagram.
    stop_ = true;
    thread_.join();
    ::close(socket_);
}

void NameServer::Serve() {
    unsigned char query[512];
    while (!stop_) {
        pollfd entry{socket_, POLLIN, 0};
        if (::poll(&entry, 1, 50) <= 0) continue;
        sockaddr_in from{};
        socklen_t fromLength = sizeof from;
        const ssize_t got = ::recvfrom(socket_, query, sizeof query, 0,
                                       reinterpret_cast<sockaddr*>(&from), &fromLength);
        // A datagram longer than 512 bytes is cut to 512 by recvfrom and may then fail
        // QuestionEnd.
        const std::size_t end = got > 0 ? QuestionEnd(query, static_cast<std::size_t>(got)) : 0;
        if (end == 0) continue;
        ++questions_;
        // The mode is read once, so a switch from the test cannot mix two modes within one answer.
        const Answers answers = answers_;
        if (answers == Answers::kNothing) continue;
        // The question's type sits 4 bytes before its end, just ahead of the class.
        const bool gives = answers == Answers::kAddress && Read16(query + end - 4) == kTypeA;
        // The query's id and question, as an answer: recursion available, and either "no such
        // name" or the address (none for other record types).
        std::string answer(reinterpret_cast<const char*>(query), 2);
        Append16(answer, answers == Answers::kNoSuchName ? 0x8183 : 0x8180);
        Append16(answer, 1);
        Append16(answer, gives ? 1 : 0);
        Append16(answer, 0);
        Append16(answer, 0);
        // The question is copied verbatim, so the answer's name pointer to offset 12 refers to it.
        answer.append(reinterpret_cast<const char*>(query + kHeader), end - kHeader);
        if (gives) {
            Append16(answer, 0xc00c);  // the question's name
            Append16(answer, kTypeA);
            Append16(answer, 1);  // IN
            Append16(answer, 0);
            Append16(answer, 60);  // seconds to keep it
            Append16(answer, 4);
            answer.append(reinterpret_cast<const char*>(address_), 4);
        }
        ::sendto(socket_, answer.data(), answer.size(), 0, reinterpret_cast<sockaddr*>(&from),
                 fromLength);
    }
}

}  // namespace shaped_link
