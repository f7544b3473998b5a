#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

namespace s3 {

using WallClock = std::function<std::chrono::system_clock::time_point()>;
using TimePoint = std::chrono::system_clock::time_point;

// An HTTP date: "Sun, 06 Nov 1994 08:49:37 GMT" (IMF-fixdate), or one of the two older forms
// HTTP recipients still accept, "Sunday, 06-Nov-94 08:49:37 GMT" and "Sun Nov  6 08:49:37 1994".
// Nothing for any other text.
std::optional<TimePoint> ParseHttpDate(std::string_view text);
// An ISO 8601 time in UTC or with an offset, as S3's ServerTime: "2024-05-20T17:51:50Z",
// "2024-05-20T17:51:50.123Z", "2024-05-20T19:51:50+02:00", or the basic "20240520T175150Z".
std::optional<TimePoint> ParseIso8601Time(std::string_view text);

// The time requests are signed with: the wall clock, corrected by the offset that a server's
// answer showed, for every later request on any thread.
class ClockSkew {
  public:
    // S3 refuses a request signed further than this from its own time.
    static constexpr std::chrono::minutes kAllowedSkew{15};

    explicit ClockSkew(WallClock clock);

    TimePoint Now() const;
    std::chrono::milliseconds Offset() const;
    // Takes the server's time from a refusal: after "RequestTimeTooSkewed" always, after a
    // refused signature when the server is more than kAllowedSkew from Now(). True when the
    // offset was taken, so that the request is worth signing again.
    bool CorrectFrom(std::string_view errorCode, std::optional<TimePoint> serverTime);

  private:
    WallClock clock_;
    std::atomic<int64_t> offsetMilliseconds_{0};
};

}  // namespace s3
