/*
 * Tests the parsing of server times and ClockSkew, which adds an offset to a wall-clock function.
 * ParseHttpDate and ParseIso8601Time turn text into an optional TimePoint, with nullopt for
 * anything malformed or out of range. ClockSkew::CorrectFrom takes an error code and the server's
 * time, and when the code and the gap call for it, sets the offset so that Now matches the server;
 * Offset reports it.
 */
#include "s3/clock_skew.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace s3 {
namespace {

using std::chrono::hours;
using std::chrono::minutes;
using std::chrono::seconds;

// Sun, 06 Nov 1994 08:49:37 UTC
const TimePoint kNovember1994 = std::chrono::system_clock::from_time_t(784111777);

// The three accepted forms are the HTTP-date ones: the comma form with a two-digit day, the dashed
// form with a two-digit year, and the asctime form with its space-padded day. Each must end
// exactly, say GMT where it has a zone, and hold a real date from 1970 on.
TEST(ClockSkew, ReadsTheThreeHttpDateFormsAndNothingElse) {
    for (const char* text : {"Sun, 06 Nov 1994 08:49:37 GMT", "Sunday, 06-Nov-94 08:49:37 GMT",
                             "Sun Nov  6 08:49:37 1994"}) {
        EXPECT_EQ(ParseHttpDate(text), kNovember1994) << text;
    }
    // 2024 is a leap year, so 29 February is accepted while 30 February below is not.
    EXPECT_EQ(ParseHttpDate("Thu, 29 Feb 2024 23:59:59 GMT"),
              std::chrono::system_clock::from_time_t(1709251199));
    for (const char* text :
         {"", "garbage", "Sun, 06 Nov 1994 08:49:37", "Sun, 06 Nov 1994 08:49:37 UTC",
          "Sun, 6 Nov 1994 08:49:37 GMT", "Sun, 06 Nov 1994 08:49:37 GMT ",
          "Sun, 06 Nev 1994 08:49:37 GMT", "Sun, 30 Feb 2024 08:49:37 GMT",
          "Sun, 31 Apr 2024 08:49:37 GMT", "Sun, 06 Nov 1994 24:00:00 GMT",
          "Sun, 06 Nov 1994 08:60:00 GMT", "Sun, 06 Nov 1969 08:49:37 GMT",
          "Sun, 00 Nov 1994 08:49:37 GMT", "Sun, 06 Nov 1994 8:49:37 GMT",
          "Sun, 06 Nov +994 08:49:37 GMT", "Sun Nov 6 08:49:37 1994", "1994-11-06T08:49:37Z"}) {
        EXPECT_EQ(ParseHttpDate(text), std::nullopt) << text;
    }
}

// Fractions are dropped, case is ignored, and the zone may be Z, ±hh:mm, ±hhmm or ±hh; for example
// 03:19:37-0530 plus 5 h 30 min is 08:49:37 UTC. A time without a zone is refused, and so is one
// whose UTC value falls before 1970 or after 2199-12-31T23:59:59, as 23:30-01:00 does.
TEST(ClockSkew, ReadsIso8601TimesWithTheirZone) {
    const struct {
        const char* text;
        std::optional<TimePoint> expected;
    } cases[] = {
        {"1994-11-06T08:49:37Z", kNovember1994},
        {"1994-11-06T08:49:37.875Z", kNovember1994},
        {"1994-11-06t08:49:37z", kNovember1994},
        {"1994-11-06T10:49:37+02:00", kNovember1994},
        {"1994-11-06T03:19:37-0530", kNovember1994},
        {"1994-11-06T09:49:37+01", kNovember1994},
        {"19941106T084937Z", kNovember1994},
        {"1994-11-06T08:49:37", std::nullopt},  // local time of an unknown place
        {"1994-11-06 08:49:37Z", std::nullopt},
        {"1994-13-06T08:49:37Z", std::nullopt},
        {"1994-11-06T08:49:37+24:00", std::nullopt},
        {"1994-11-06T08:49:37Zjunk", std::nullopt},
        {"1994-11-0608:49:37Z", std::nullopt},
        {"1970-01-01T00:30:00+01:00", std::nullopt},  // before 1970 in UTC
        {"2199-12-31T23:59:59Z", std::chrono::system_clock::from_time_t(7258118399)},
        {"2199-12-31T23:30:00-01:00", std::nullopt},
        {"9999-12-31T23:59:59Z", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ParseIso8601Time(c.text), c.expected) << c.text;
    }
}

// A clock that stands still, so that every offset is exact.
ClockSkew StoppedAt(TimePoint now) {
    return ClockSkew([now] { return now; });
}

// RequestTimeTooSkewed corrects for any gap, even 30 s; the three signature refusals correct only
// beyond 15 minutes, so +16 min corrects and +15 or -14 does not. Other codes, and any refusal
// without a server time, leave the clock alone.
TEST(ClockSkew, TakesTheServersTimeFromSkewAndFarOffSignatureRefusalsOnly) {
    const struct {
        const char* code;
        std::optional<TimePoint> serverTime;
        bool corrected;
    } cases[] = {
        {"RequestTimeTooSkewed", kNovember1994 - minutes(20), true},
        {"RequestTimeTooSkewed", kNovember1994 + seconds(30), true},
        {"RequestTimeTooSkewed", std::nullopt, false},
        {"SignatureDoesNotMatch", kNovember1994 + minutes(16), true},
        {"InvalidSignatureException", kNovember1994 - hours(3), true},
        {"AuthFailure", kNovember1994 - minutes(16), true},
        {"SignatureDoesNotMatch", kNovember1994 + minutes(15), false},
        {"SignatureDoesNotMatch", kNovember1994 - minutes(14), false},
        {"SignatureDoesNotMatch", std::nullopt, false},
        {"AccessDenied", kNovember1994 + hours(1), false},
        {"InvalidAccessKeyId", kNovember1994 + hours(1), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        ClockSkew clock = StoppedAt(kNovember1994);
        EXPECT_EQ(clock.CorrectFrom(c.code, c.serverTime), c.corrected);
        // Once corrected, Now equals the server's time and Offset the gap; otherwise the offset
        // stays zero.
        const TimePoint expected = c.corrected ? *c.serverTime : kNovember1994;
        EXPECT_EQ(clock.Now(), expected);
        EXPECT_EQ(clock.Offset(), expected - kNovember1994);
    }
}

TEST(ClockSkew, KeepsTheOffsetAndMeasuresLaterRefusalsAgainstTheCorrectedTime) {
    // The wall clock runs 20 minutes ahead of the server, so the correction gives an offset of -20
    // minutes.
    ClockSkew clock = StoppedAt(kNovember1994 + minutes(20));
    ASSERT_TRUE(clock.CorrectFrom("RequestTimeTooSkewed", kNovember1994));
    EXPECT_EQ(clock.Offset(), -minutes(20));
    // The same server time again: the corrected clock agrees with it, so nothing changes.
    EXPECT_FALSE(clock.CorrectFrom("SignatureDoesNotMatch", kNovember1994));
    EXPECT_EQ(clock.Now(), kNovember1994);
    // A server far off the corrected time moves it again.
    ASSERT_TRUE(clock.CorrectFrom("SignatureDoesNotMatch", kNovember1994 + hours(1)));
    EXPECT_EQ(clock.Now(), kNovember1994 + hours(1));
}

TEST(ClockSkew, FollowsTheWallClockItWasGiven) {
    TimePoint wall = kNovember1994;
    ClockSkew clock([&wall] { return wall; });
    ASSERT_TRUE(clock.CorrectFrom("RequestTimeTooSkewed", kNovember1994 + minutes(30)));
    wall += seconds(7);
    // The offset is kept and added to each new reading: the wall moves 7 s and Now moves with it.
    EXPECT_EQ(clock.Now(), kNovember1994 + minutes(30) + seconds(7));
    // Without a function, the clock follows the system clock.
    EXPECT_LE(ClockSkew(nullptr).Now() - std::chrono::system_clock::now(), seconds(1));
}

}  // namespace
}  // namespace s3
