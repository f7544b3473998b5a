#pragma once

#include <sys/socket.h>

#include <chrono>
#include <optional>

namespace http {

// A connect's error that shows no way to the peer: no route, no network, or no answer at all.
bool NoWayThere(int error);

// Tells, while a connection is silent, a server that says nothing from a link that is down and
// from a connection that is gone, so that only the first ends at the silence limit as it always
// did, and a drop costs no resend.
//
// The connection's own TCP state shows whether the peer's system still answers it: while the
// request's bytes wait, TCP resends them and the peer acknowledges; while the answer waits, the
// watch sends TCP keep-alive probes, which the peer's system acknowledges even when its program
// never reads or answers (a full queue of connections waiting to be accepted included). A peer
// that acknowledges is reachable: the server, not the link, is silent, and the limit ends it.
//
// A peer that acknowledges nothing is behind a link that is down, or the connection is gone (an
// address changed). That the connection cannot show: new connections to the same peer tell (a
// TCP handshake, closed at once). While none can be made, the link is down, and the connection
// is kept up to the patience, since TCP resumes it by itself once the link is back. Once the
// link works, the connection's next resend (or probe) tells: answered, it moves again; sent
// while the link worked and left unanswered, the connection is gone, and it ends at the limit
// (as quickly as a connection that new ones replace always did); tries go out closely around each
// such send, so that one lost to the link dropping again is not taken for a connection that is
// gone. A try that connects says the link works now, not that it worked all along (one that had
// to send its handshake again met the link down): a drop that ends while a try waits for its
// handshake leaves the connection's resend timer backed off, and that resend, not the try,
// decides. TCP resends on a doubling timer; where the next resend would come after the patience,
// or later than sending the request again would take (as long as it had been moving), the
// connection is given up at once.
//
// Where the system shows no TCP state, the tries alone decide: while none can be made, the
// connection is kept; once they work, it gets as long again as the silence had lasted.
class LinkWatch {
  public:
    using Clock = std::chrono::steady_clock;

    // patience: the longest silence kept for a link that is down; connectLimit: how long a try
    // may take before it counts as no connection.
    LinkWatch(std::chrono::milliseconds patience, std::chrono::milliseconds connectLimit);
    ~LinkWatch();
    LinkWatch(const LinkWatch&) = delete;
    LinkWatch& operator=(const LinkWatch&) = delete;

    // The connection to watch, connected; without one, or without patience, nothing is watched
    // and every silence ends at its limit.
    void Watch(int socket);
    // Bytes moved: the silence is over.
    void Moved();
    // Whether a silence of `silence`, under the limit `limit`, may go on, for a request that had
    // been moving for `moving` before it.
    bool KeepWaiting(Clock::time_point now, Clock::duration silence, Clock::duration limit,
                     Clock::duration moving);
    // This silence met a link that was down: whatever then ended the connection, the drop cost
    // it.
    bool LinkWasDown() const { return downSeen_; }

  private:
    struct TcpState;
    enum class Verdict { kUp, kDown, kBack, kUnknown };

    std::optional<TcpState> ReadTcpState(Clock::time_point now) const;
    void Probe(bool on);
    bool Decide(Clock::time_point now, Clock::time_point silentSince,
                const std::optional<TcpState>& state) const;
    std::optional<Clock::time_point> SentSinceUp(Clock::time_point now,
                                                 const TcpState& state) const;
    bool GoneConfirmed(Clock::time_point answerDue) const;
    bool AroundASend(Clock::time_point now, const TcpState& state) const;
    void ScheduleTries(Clock::time_point now, Clock::time_point silentSince,
                       const std::optional<TcpState>& state);
    void StartTry(Clock::time_point now, Clock::time_point silentSince);
    void HearTry(Clock::time_point now, Clock::time_point silentSince,
                 const std::optional<TcpState>& state);
    void EndTry();
    void Record(Verdict verdict, Clock::time_point now, Clock::time_point silentSince);
    // The link was found down, and has not worked since.
    bool DownNow() const { return downSeen_ && !upSince_; }

    const Clock::duration patience_;
    const Clock::duration connectLimit_;
    int socket_ = -1;
    sockaddr_storage peer_{};
    socklen_t peerLength_ = 0;
    // Keep-alive probes are on, the first due at probesFrom_.
    bool probing_ = false;
    Clock::time_point probesFrom_{};
    // Of the silence under way: its limit, and how long the request had moved before it.
    Clock::duration limit_{};
    Clock::duration moving_{};

    int try_ = -1;  // the connection being tried, -1 when none is
    Clock::time_point tryStartedAt_{};
    std::optional<Clock::time_point> nextTryAt_;
    // Of this silence: a try found the link down, the last time at downAt_; the last try could
    // not say; since when the link has worked, by a try or by the peer acknowledging again (none
    // since it was found down: it still is); when the last try that connected had started.
    bool downSeen_ = false;
    Clock::time_point downAt_{};
    bool triesFail_ = false;
    std::optional<Clock::time_point> upSince_;
    std::optional<Clock::time_point> lastUpTryStartedAt_;
    // After the link was down, the peer acknowledged again: the connection lives at its end.
    std::optional<Clock::time_point> heardBackAt_;
};

}  // namespace http
