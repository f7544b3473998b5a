#include "http/link_watch.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>

namespace http {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// A silence shorter than this is a moving connection's ordinary pause: nothing is looked at.
constexpr milliseconds kOrdinaryPause{500};
// Tries begin once a silence has lasted this long (or a quarter of its limit, if that is
// shorter) without the peer acknowledging anything: a drop that short costs no more than the
// limit.
constexpr milliseconds kFirstTry{2500};
// While the link is down, tries follow each other at least this far apart.
constexpr seconds kTrySpacing{1};
// An acknowledgement this recent shows the peer answering now: no try is needed.
constexpr seconds kHeardRecently{3};
// While the answer waits, a keep-alive probe goes out after this much silence and then this
// often until the peer acknowledges one.
constexpr seconds kProbeInterval{1};
// Unanswered probes after which the system itself would end the connection: as many as it
// allows, far more than any patience.
constexpr int kProbesBeforeTheSystemGivesUp = 127;
// A resend or a probe is answered within twice the round trip and this, or not at all.
constexpr seconds kAnswerSlack{1};
// The system's clock of the last acknowledgement counts in ticks of a few milliseconds.
constexpr milliseconds kTickSlack{20};

// What the system shows of a TCP connection, where it shows all that the watch reads.
std::optional<tcp_info> TcpInfoOf(int socket) {
    tcp_info info{};
    socklen_t length = sizeof info;
    if (getsockopt(socket, IPPROTO_TCP, TCP_INFO, &info, &length) != 0 ||
        length < offsetof(tcp_info, tcpi_total_retrans) + sizeof info.tcpi_total_retrans) {
        return std::nullopt;
    }
    return info;
}

// Whether the handshake of a connection just made had to be sent again: its first went unanswered.
bool HandshakeResent(int socket) {
    const std::optional<tcp_info> info = TcpInfoOf(socket);
    return info && info->tcpi_total_retrans > 0;
}

}  // namespace

// What the system shows of the connection: times are on the watch's clock.
struct LinkWatch::TcpState {
    // Bytes of ours are sent and not acknowledged: TCP resends them on its timer.
    bool oursWaiting = false;
    // When data of ours last went out, resends included (keep-alive probes are no data).
    Clock::time_point lastSent{};
    Clock::time_point lastAcknowledged{};
    // The resend timer as backed off now, and the smoothed round trip.
    Clock::duration resendTimer{};
    Clock::duration roundTrip{};

    // How long an answer to what goes out now may take.
    Clock::duration AnswerTime() const { return 2 * roundTrip + kAnswerSlack; }
};

bool NoWayThere(int error) {
    return error == ENETUNREACH || error == EHOSTUNREACH || error == ENETDOWN || error == ETIMEDOUT;
}

LinkWatch::LinkWatch(std::chrono::milliseconds patience, std::chrono::milliseconds connectLimit)
    : patience_(patience), connectLimit_(connectLimit) {}

LinkWatch::~LinkWatch() {
    EndTry();
}

void LinkWatch::Watch(int socket) {
    // The connection watched before may be closed: its number is left alone.
    probing_ = false;
    Moved();
    socket_ = socket;
    peerLength_ = sizeof peer_;
    if (patience_.count() <= 0 || socket < 0 ||
        getpeername(socket, reinterpret_cast<sockaddr*>(&peer_), &peerLength_) != 0 ||
        (peer_.ss_family != AF_INET && peer_.ss_family != AF_INET6)) {
        peerLength_ = 0;
    }
}

void LinkWatch::Moved() {
    EndTry();
    Probe(false);
    nextTryAt_.reset();
    downSeen_ = false;
    triesFail_ = false;
    upSince_.reset();
    lastUpTryStartedAt_.reset();
    heardBackAt_.reset();
}

std::optional<LinkWatch::TcpState> LinkWatch::ReadTcpState(Clock::time_point now) const {
    const std::optional<tcp_info> info = TcpInfoOf(socket_);
    if (!info) {
        return std::nullopt;
    }
    TcpState state;
    state.oursWaiting = info->tcpi_unacked > 0;
    state.lastSent = now - milliseconds(info->tcpi_last_data_sent);
    state.lastAcknowledged = now - milliseconds(info->tcpi_last_ack_recv);
    state.resendTimer = std::chrono::microseconds(info->tcpi_rto);
    state.roundTrip = std::chrono::microseconds(info->tcpi_rtt);
    return state;
}

// Keep-alive probes ask the peer's system to acknowledge while nothing else goes out; they stop
// with the silence, so a connection kept for later requests sends none.
void LinkWatch::Probe(bool on) {
    if (probing_ == on || peerLength_ == 0) {
        return;
    }
    probing_ = on;
    const int enable = on ? 1 : 0;
    ::setsockopt(socket_, SOL_SOCKET, SO_KEEPALIVE, &enable, sizeof enable);
    if (on) {
        const int interval = static_cast<int>(kProbeInterval.count());
        const int count = kProbesBeforeTheSystemGivesUp;
        ::setsockopt(socket_, IPPROTO_TCP, TCP_KEEPIDLE, &interval, sizeof interval);
        ::setsockopt(socket_, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
        ::setsockopt(socket_, IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof count);
    }
}

bool LinkWatch::KeepWaiting(Clock::time_point now, Clock::duration silence, Clock::duration limit,
                            Clock::duration moving) {
    if (peerLength_ == 0 || silence < kOrdinaryPause) {
        return silence < limit;
    }
    limit_ = limit;
    moving_ = moving;
    const Clock::time_point silentSince = now - silence;
    const std::optional<TcpState> state = ReadTcpState(now);
    if (state && !state->oursWaiting && !probing_) {
        Probe(true);
        probesFrom_ = now + kProbeInterval;
    }
    if (try_ >= 0) {
        HearTry(now, silentSince, state);
    }
    const bool heard = state && state->lastAcknowledged > silentSince + kTickSlack;
    if (heard && downSeen_ && !heardBackAt_ && state->lastAcknowledged > downAt_ + kTickSlack) {
        // The peer acknowledges again: the link is back, and the connection lives at its end.
        heardBackAt_ = state->lastAcknowledged;
        if (!upSince_) {
            upSince_ = state->lastAcknowledged;
        }
    }
    const bool heardRecently = heard && now - state->lastAcknowledged < kHeardRecently;
    if (!heardRecently) {
        ScheduleTries(now, silentSince, state);
    }
    if (silence < limit) {
        return true;
    }
    if (silence >= std::max<Clock::duration>(limit, patience_)) {
        return false;
    }
    // Acknowledged all along: the server is silent, not the link.
    if (heard && !downSeen_) {
        return false;
    }
    return Decide(now, silentSince, state);
}

// Past the limit, for a peer that acknowledged nothing in this silence or after a drop.
bool LinkWatch::Decide(Clock::time_point now, Clock::time_point silentSince,
                       const std::optional<TcpState>& state) const {
    if (DownNow()) {
        return true;
    }
    if (!upSince_) {
        // A try under way when the limit comes is heard out: it ends within the connect limit,
        // at once where the link works. Where none can be made, nothing tells.
        return try_ >= 0;
    }
    const Clock::duration silence = now - silentSince;
    if (!state) {
        // The tries alone: the connection's resend comes as long again as the silence had
        // lasted when the link was back.
        return downSeen_ && silence < 2 * (*upSince_ - silentSince) + kAnswerSlack;
    }
    if (heardBackAt_ && !state->oursWaiting) {
        // The connection lives; what waits is the server's answer, which its own resend brings,
        // as long again after the link's return as the silence had lasted by then.
        const Clock::duration by = 2 * (*heardBackAt_ - silentSince) + state->AnswerTime();
        return by <= patience_ && silence < by;
    }
    if (const std::optional<Clock::time_point> sent = SentSinceUp(now, *state)) {
        const Clock::time_point answerDue = *sent + state->AnswerTime();
        if (now < answerDue) {
            return true;
        }
        // Sent while the link worked and left unanswered: the connection is gone, once a try
        // started since shows that the link still works.
        return !GoneConfirmed(answerDue) && !triesFail_;
    }
    if (state->oursWaiting) {
        // TCP's next resend, still on the timer the drop backed off, tells; one that does not
        // come when due tells nothing.
        const Clock::time_point dueAt = state->lastSent + state->resendTimer;
        const bool afterThePatience = dueAt + state->AnswerTime() > silentSince + patience_;
        const bool laterThanSendingAgain =
            dueAt - now > std::max<Clock::duration>(2 * limit_, moving_);
        const bool overdue = now > dueAt + 2 * state->AnswerTime();
        return !afterThePatience && !laterThanSendingAgain && !overdue;
    }
    // The next probe tells.
    return true;
}

// The latest send of ours (a resend, or where the answer waits the first probe) that went out
// since the link has worked; empty while none has.
std::optional<LinkWatch::Clock::time_point> LinkWatch::SentSinceUp(Clock::time_point now,
                                                                   const TcpState& state) const {
    if (!upSince_) {
        return std::nullopt;
    }
    if (state.oursWaiting) {
        return state.lastSent >= *upSince_ ? std::optional(state.lastSent) : std::nullopt;
    }
    if (!probing_) {
        return std::nullopt;
    }
    // Probes go out every interval until one is answered: one has by then.
    const Clock::time_point probed = std::max(*upSince_, probesFrom_) + kProbeInterval;
    return now >= probed ? std::optional(probed) : std::nullopt;
}

bool LinkWatch::GoneConfirmed(Clock::time_point answerDue) const {
    return lastUpTryStartedAt_ && *lastUpTryStartedAt_ >= answerDue;
}

// From just before TCP's next resend (its timer is known) until a send since the link worked is
// either answered or confirmed unanswered while the link still works.
bool LinkWatch::AroundASend(Clock::time_point now, const TcpState& state) const {
    if (const std::optional<Clock::time_point> sent = SentSinceUp(now, state)) {
        return !GoneConfirmed(*sent + state.AnswerTime());
    }
    return state.oursWaiting && now >= state.lastSent + state.resendTimer - kTrySpacing;
}

// Tries go on while the peer is not heard: at once again while the link is down, seldom while
// it works, and closely around each send of the connection while it works, so that a send lost
// to the link dropping again is not taken for a connection that is gone.
void LinkWatch::ScheduleTries(Clock::time_point now, Clock::time_point silentSince,
                              const std::optional<TcpState>& state) {
    if (try_ >= 0) {
        return;
    }
    if (!nextTryAt_) {
        nextTryAt_ = silentSince + std::min<Clock::duration>(kFirstTry, limit_ / 4);
        if (probing_ && state) {
            // Not before the peer could answer the first probe.
            nextTryAt_ = std::max(*nextTryAt_, probesFrom_ + state->AnswerTime());
        }
    }
    const bool watchAround =
        state && upSince_ && AroundASend(now, *state) && now >= tryStartedAt_ + kTrySpacing;
    if (watchAround || now >= *nextTryAt_) {
        StartTry(now, silentSince);
    }
}

void LinkWatch::StartTry(Clock::time_point now, Clock::time_point silentSince) {
    tryStartedAt_ = now;
    try_ = ::socket(peer_.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (try_ < 0) {
        Record(Verdict::kUnknown, now, silentSince);
        return;
    }
    if (::connect(try_, reinterpret_cast<const sockaddr*>(&peer_), peerLength_) == 0) {
        Record(Verdict::kUp, now, silentSince);
    } else if (errno != EINPROGRESS) {
        const int error = errno;
        Record(error == ECONNREFUSED ? Verdict::kUp
                                     : (NoWayThere(error) ? Verdict::kDown : Verdict::kUnknown),
               now, silentSince);
    }
}

// A refusal is an answer from the peer's host: the way there works. So is an acknowledgement of
// the connection while the try waited: its handshake went unanswered for the server's own
// reasons (its queue of connections waiting to be accepted is full). A try that connected only
// once its handshake was sent again, while the connection heard nothing, met a link that was
// down when it began and is back now.
void LinkWatch::HearTry(Clock::time_point now, Clock::time_point silentSince,
                        const std::optional<TcpState>& state) {
    const bool heardSinceTheTry = state && state->lastAcknowledged > tryStartedAt_ + kTickSlack;
    pollfd entry{try_, POLLOUT, 0};
    if (::poll(&entry, 1, 0) <= 0) {
        if (now - tryStartedAt_ >= connectLimit_) {
            Record(heardSinceTheTry ? Verdict::kUp : Verdict::kDown, now, silentSince);
        }
        return;
    }
    int error = 0;
    socklen_t length = sizeof error;
    if (getsockopt(try_, SOL_SOCKET, SO_ERROR, &error, &length) != 0) {
        Record(Verdict::kUnknown, now, silentSince);
    } else if (error == 0 && !heardSinceTheTry && HandshakeResent(try_)) {
        Record(Verdict::kBack, now, silentSince);
    } else if (error == 0 || error == ECONNREFUSED) {
        Record(Verdict::kUp, now, silentSince);
    } else {
        Record(NoWayThere(error) ? Verdict::kDown : Verdict::kUnknown, now, silentSince);
    }
}

void LinkWatch::EndTry() {
    if (try_ >= 0) {
        ::close(try_);
        try_ = -1;
    }
}

void LinkWatch::Record(Verdict verdict, Clock::time_point now, Clock::time_point silentSince) {
    EndTry();
    triesFail_ = verdict == Verdict::kUnknown;
    switch (verdict) {
        case Verdict::kDown:
            downSeen_ = true;
            downAt_ = now;
            upSince_.reset();
            heardBackAt_.reset();
            nextTryAt_ = std::max(now, tryStartedAt_ + kTrySpacing);
            return;
        case Verdict::kBack:
            downSeen_ = true;
            downAt_ = tryStartedAt_;
            upSince_ = now;
            heardBackAt_.reset();
            break;
        case Verdict::kUp:
            if (!upSince_) {
                upSince_ = now;
            }
            lastUpTryStartedAt_ = tryStartedAt_;
            break;
        case Verdict::kUnknown:
            break;
    }
    // Seldom while the link works: a silence that lasts costs a handful of tries.
    nextTryAt_ = std::max(now, tryStartedAt_ + (tryStartedAt_ - silentSince));
}

}  // namespace http
