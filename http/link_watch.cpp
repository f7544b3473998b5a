#include "http/link_watch.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace http {
namespace {

using std::chrono::seconds;

// A silence shorter than this needs no try: a drop that short costs no more than the limit.
constexpr seconds kFirstTry{2};
// While the link is down, tries follow each other at least this far apart.
constexpr seconds kTrySpacing{1};
// After the link's return, the connection's resend must also cross the link and be answered.
constexpr seconds kResendRoundTrip{5};

// How soon the connection resends what the peer has not acknowledged: its resend timer runs
// the backed-off time-out from the last segment it sent. Empty when nothing of ours waits.
std::optional<LinkWatch::Clock::duration> NextResendIn(int socket) {
    tcp_info info{};
    socklen_t length = sizeof info;
    if (getsockopt(socket, IPPROTO_TCP, TCP_INFO, &info, &length) != 0 || info.tcpi_unacked == 0) {
        return std::nullopt;
    }
    const auto due = std::chrono::microseconds(info.tcpi_rto) -
                     std::chrono::milliseconds(info.tcpi_last_data_sent);
    return std::max<LinkWatch::Clock::duration>(LinkWatch::Clock::duration::zero(), due);
}

}  // namespace

bool NoWayThere(int error) {
    return error == ENETUNREACH || error == EHOSTUNREACH || error == ENETDOWN || error == ETIMEDOUT;
}

LinkWatch::LinkWatch(std::chrono::milliseconds patience, std::chrono::milliseconds connectLimit)
    : patience_(patience), connectLimit_(connectLimit) {}

LinkWatch::~LinkWatch() {
    EndTry();
}

void LinkWatch::Watch(int socket) {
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
    nextTry_.reset();
    downSeen_ = false;
    down_ = false;
    resumeBy_.reset();
}

bool LinkWatch::KeepWaiting(Clock::time_point now, Clock::duration silence, Clock::duration limit,
                            Clock::duration moving) {
    if (peerLength_ == 0) {
        return silence < limit;
    }
    limit_ = limit;
    moving_ = moving;
    if (try_ >= 0) {
        Record(TryOutcome(now), silence);
    }
    if (!nextTry_) {
        nextTry_ = std::max<Clock::duration>(kFirstTry, limit / 4);
    }
    if (try_ < 0 && silence >= *nextTry_) {
        StartTry(now, silence);
        if (try_ >= 0) {
            Record(TryOutcome(now), silence);
        }
    }
    if (silence < limit) {
        return true;
    }
    if (!downSeen_) {
        // A try under way when the limit comes is heard out: it ends within the connect limit,
        // at once where the link works.
        return try_ >= 0 && silence < std::max(limit, patience_);
    }
    return silence < Allowed();
}

// Once the link was seen down: the patience while it still is; once it is back, until the
// connection's resend is due.
LinkWatch::Clock::duration LinkWatch::Allowed() const {
    return std::max(limit_, resumeBy_ ? std::min(patience_, *resumeBy_) : patience_);
}

void LinkWatch::LinkBack(Clock::duration silence) {
    const std::optional<Clock::duration> resendIn = NextResendIn(socket_);
    if (!resendIn) {
        resumeBy_ = 2 * silence + kResendRoundTrip;
    } else if (*resendIn <= std::max<Clock::duration>(2 * limit_, moving_)) {
        resumeBy_ = silence + *resendIn + kResendRoundTrip;
    } else {
        resumeBy_ = silence;
    }
}

void LinkWatch::StartTry(Clock::time_point now, Clock::duration silence) {
    tryStartedAt_ = now;
    trySilence_ = silence;
    try_ = ::socket(peer_.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (try_ < 0) {
        Record(Verdict::kUnknown, silence);
        return;
    }
    if (::connect(try_, reinterpret_cast<const sockaddr*>(&peer_), peerLength_) == 0) {
        Record(Verdict::kUp, silence);
    } else if (errno != EINPROGRESS) {
        const int error = errno;
        Record(error == ECONNREFUSED ? Verdict::kUp
                                     : (NoWayThere(error) ? Verdict::kDown : Verdict::kUnknown),
               silence);
    }
}

// A refusal is an answer from the peer's host: the way there works.
LinkWatch::Verdict LinkWatch::TryOutcome(Clock::time_point now) {
    pollfd entry{try_, POLLOUT, 0};
    if (::poll(&entry, 1, 0) <= 0) {
        return now - tryStartedAt_ >= connectLimit_ ? Verdict::kDown : Verdict::kPending;
    }
    int error = 0;
    socklen_t length = sizeof error;
    if (getsockopt(try_, SOL_SOCKET, SO_ERROR, &error, &length) != 0) {
        return Verdict::kUnknown;
    }
    if (error == 0 || error == ECONNREFUSED) {
        return Verdict::kUp;
    }
    return NoWayThere(error) ? Verdict::kDown : Verdict::kUnknown;
}

void LinkWatch::EndTry() {
    if (try_ >= 0) {
        ::close(try_);
        try_ = -1;
    }
}

void LinkWatch::Record(Verdict verdict, Clock::duration silence) {
    if (verdict == Verdict::kPending) {
        return;
    }
    EndTry();
    switch (verdict) {
        case Verdict::kDown:
            downSeen_ = true;
            down_ = true;
            resumeBy_.reset();
            nextTry_ = std::max(silence, trySilence_ + kTrySpacing);
            return;
        case Verdict::kUp:
            if (down_) {
                LinkBack(silence);
            }
            down_ = false;
            break;
        default:
            break;
    }
    // Seldom while the link works: a silence that lasts costs a handful of tries.
    nextTry_ = std::max(silence, 2 * trySilence_);
}

}  // namespace http
