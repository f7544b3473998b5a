#pragma once

#include <sys/socket.h>

#include <chrono>
#include <optional>

namespace http {

// A connect's error that shows no way to the peer: no route, no network, or no answer at all.
bool NoWayThere(int error);

// Tells, while a connection is silent, a link that is down from a connection that is gone. Now
// and then it tries a new connection to the same peer (a TCP handshake, closed at once). While
// none can be made, the link itself is down: the silence says nothing of the connection, which
// TCP resumes by itself once the link is back. Where a new connection works all along, the peer
// or this connection is gone (an address changed, a server stopped answering), and the silence
// limit ends the connection as it always has.
// TCP resends on a doubling timer, so once the link is back the connection's next resend may
// come as long again as the silence had lasted. Where the system tells when it is due (bytes of
// ours wait to be resent), the connection is kept for it if it comes within twice the silence
// limit, or sooner than sending the request again would take (as long as it had been moving);
// otherwise it is given up at once. Where it cannot tell (the peer's answer is what waits), the
// connection gets as long again as the silence had lasted.
class LinkWatch {
  public:
    using Clock = std::chrono::steady_clock;

    // patience: the longest silence kept once the link was seen down; connectLimit: how long a
    // try may take before it counts as no connection.
    LinkWatch(std::chrono::milliseconds patience, std::chrono::milliseconds connectLimit);
    ~LinkWatch();
    LinkWatch(const LinkWatch&) = delete;
    LinkWatch& operator=(const LinkWatch&) = delete;

    // The peer to try is the other end of this connected socket; without one, nothing is tried
    // and every silence ends at its limit.
    void Watch(int socket);
    // Bytes moved: the silence is over.
    void Moved();
    // Whether a silence of `silence`, under the limit `limit`, may go on, for a request that had
    // been moving for `moving` before it; tries new connections meanwhile.
    bool KeepWaiting(Clock::time_point now, Clock::duration silence, Clock::duration limit,
                     Clock::duration moving);
    // The last try found no way to the peer.
    bool LinkDown() const { return down_; }

  private:
    enum class Verdict { kPending, kUp, kDown, kUnknown };

    void StartTry(Clock::time_point now, Clock::duration silence);
    Verdict TryOutcome(Clock::time_point now);
    void EndTry();
    void Record(Verdict verdict, Clock::duration silence);
    void LinkBack(Clock::duration silence);
    Clock::duration Allowed() const;

    const Clock::duration patience_;
    const Clock::duration connectLimit_;
    int socket_ = -1;
    sockaddr_storage peer_{};
    socklen_t peerLength_ = 0;
    // Of the silence under way: its limit, and how long the request had moved before it.
    Clock::duration limit_{};
    Clock::duration moving_{};

    int try_ = -1;  // the connection being tried, -1 when none is
    Clock::time_point tryStartedAt_{};
    Clock::duration trySilence_{};  // the silence when it started
    std::optional<Clock::duration> nextTry_;
    // Of this silence: a try found the link down; the last one did; once a try found it back,
    // the silence up to which the connection is kept for its resend.
    bool downSeen_ = false;
    bool down_ = false;
    std::optional<Clock::duration> resumeBy_;
};

}  // namespace http
