#pragma once

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace shaped_link {

// A name server on port 53 of a loopback address, for a test that runs where it is the only one
// (RunThisTestWithNameServers). It says that every name asked for does not exist, or gives one
// address for every name, or takes the questions and never answers, as one behind a link that is
// down; the test may switch between them.
class NameServer {
  public:
    enum class Answers { kNoSuchName, kAddress, kNothing };

    // `address` gives the IPv4 address of every name in kAddress; other questions get no
    // address. Throws when the port cannot be had.
    NameServer(const std::string& listenOn, Answers answers, const std::string& address = "");
    ~NameServer();
    NameServer(const NameServer&) = delete;
    NameServer& operator=(const NameServer&) = delete;

    void Answer(Answers answers) { answers_ = answers; }
    // Questions asked so far, every record type counted.
    int Questions() const { return questions_; }

  private:
    void Serve();

    int socket_ = -1;
    unsigned char address_[4] = {};
    std::atomic<Answers> answers_;
    std::atomic<int> questions_{0};
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// Runs the current test again, alone, with `nameServers` (loopback addresses) as the only name
// servers of its own mount and network namespaces, in that order
// (tests/peers/shaped_link/with_name_server.sh), killing it after `limit`. The name servers and
// every other peer start inside. Its outcome becomes this test's, as with RunThisTestOnIt. A
// test that needs them begins with
//     if (!WithOwnNameServers()) return RunThisTestWithNameServers({...}, limit);
void RunThisTestWithNameServers(const std::vector<std::string>& nameServers,
                                std::chrono::seconds limit);

// Whether this process runs with name servers of its own (see RunThisTestWithNameServers).
bool WithOwnNameServers();

}  // namespace shaped_link
