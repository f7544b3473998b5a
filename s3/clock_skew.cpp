/*
 * Parses the dates a server reports, in the three HTTP forms and in ISO 8601, and keeps the offset
 * that moves this machine's clock to a server's. Each parser walks its text with a Cursor that
 * consumes a token only when it matches, fills a CivilTime, and converts it through ToTimePoint,
 * which rejects fields out of range and days a month does not have. ClockSkew adds an atomic
 * offset to its wall clock in Now. CorrectFrom replaces that offset with the server's time minus
 * the uncorrected clock, so every later Now on any thread follows the server.
 */
#include "s3/clock_skew.h"

#include <array>
#include <cctype>
#include <ctime>
#include <utility>

namespace s3 {
namespace {

// Month names in calendar order; ReadMonthName turns the index found into a month from 1 to 12.
constexpr std::array<std::string_view, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
// Abbreviated names begin the IMF-fixdate and asctime forms; the name is matched but never checked
// against the weekday of the date.
constexpr std::array<std::string_view, 7> kDays = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
// Full names begin the RFC 850 form; "Sunday, ..." also matches "Sun" in kDays, so the IMF-fixdate
// parser fails at the comma and ParseHttpDate moves on to this list.
constexpr std::array<std::string_view, 7> kLongDays = {
    "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday", "Sunday"};

// Reads a text from left to right; each step either takes what it expects or leaves the text
// as it was and fails.
class Cursor {
  public:
    explicit Cursor(std::string_view text) : text_(text) {}

    bool AtEnd() const { return text_.empty(); }
    // Looks without consuming; ParseIso8601Time uses it to tell the extended form from the basic
    // one before reading any separator.
    bool Next(char c) const { return !text_.empty() && text_.front() == c; }

    // An empty expected text always matches and consumes nothing, which lets the basic ISO 8601
    // form pass its empty separators through the same calls.
    bool Literal(std::string_view expected) {
        if (text_.substr(0, expected.size()) != expected) {
            return false;
        }
        text_.remove_prefix(expected.size());
        return true;
    }

    // Reads exactly count digits as a decimal number; on a short text or any non-digit nothing is
    // consumed and value keeps what it held. Example: "94 08" with count 2 gives 94 and leaves "
    // 08".
    bool Digits(std::size_t count, int& value) {
        if (text_.size() < count) {
            return false;
        }
        int read = 0;
        for (std::size_t i = 0; i < count; ++i) {
            if (!std::isdigit(static_cast<unsigned char>(text_[i]))) {
                return false;
            }
            read = read * 10 + (text_[i] - '0');
        }
        text_.remove_prefix(count);
        value = read;
        return true;
    }

    // The index of the name that the text starts with.
    template <std::size_t N>
    bool OneOf(const std::array<std::string_view, N>& names, int& index) {
        // The first match wins, so no name in a list may begin a later one; in these lists none
        // does.
        for (std::size_t i = 0; i < N; ++i) {
            if (Literal(names[i])) {
                index = static_cast<int>(i);
                return true;
            }
        }
        return false;
    }

    // Drops a fraction of a second of any length, including one with no digits after the point.
    void SkipDigits() {
        while (!text_.empty() && std::isdigit(static_cast<unsigned char>(text_.front()))) {
            text_.remove_prefix(1);
        }
    }

  private:
    std::string_view text_;
};

// Fields as read from the text, with no range check yet; ToTimePoint validates them.
struct CivilTime {
    int year = 0;
    int month = 0;  // 1 to 12
    int day = 0;
    int hour = 0;
    int minute = 0;
    int second = 0;
};

// hh:mm:ss with exactly two digits each; their ranges are checked later in ToTimePoint.
bool ReadClock(Cursor& cursor, CivilTime& time) {
    return cursor.Digits(2, time.hour) && cursor.Literal(":") && cursor.Digits(2, time.minute) &&
           cursor.Literal(":") && cursor.Digits(2, time.second);
}

bool ReadMonthName(Cursor& cursor, CivilTime& time) {
    int index = 0;
    if (!cursor.OneOf(kMonths, index)) {
        return false;
    }
    time.month = index + 1;
    return true;
}

// The years a server's clock may show, well within those of the system clock (to 2262).
constexpr int kFirstYear = 1970;
// Also bounds the RFC 850 century rule: two-digit years map to 1970 through 2069, all inside this
// range.
constexpr int kLastYear = 2199;

// Rejects fields out of range first, then lets timegm normalise the rest; a second of 60 passes
// the check and is carried into the next minute, so 08:49:60 reads as 08:50:00.
std::optional<TimePoint> ToTimePoint(const CivilTime& time) {
    if (time.year < kFirstYear || time.year > kLastYear || time.month < 1 || time.month > 12 ||
        time.day < 1 || time.day > 31 || time.hour > 23 || time.minute > 59 || time.second > 60) {
        return std::nullopt;
    }
    std::tm fields{};
    // std::tm counts years from 1900 and months from 0.
    fields.tm_year = time.year - 1900;
    fields.tm_mon = time.month - 1;
    fields.tm_mday = time.day;
    fields.tm_hour = time.hour;
    fields.tm_min = time.minute;
    fields.tm_sec = time.second;
    // timegm reads the fields as UTC, where mktime would apply the local time zone.
    const std::time_t seconds = timegm(&fields);
    // timegm moves 31 April to 1 May; such a date is no date.
    if (seconds == static_cast<std::time_t>(-1) || fields.tm_mday != time.day) {
        return std::nullopt;
    }
    // Whole seconds only: no form parsed here keeps a fraction.
    return std::chrono::system_clock::from_time_t(seconds);
}

// "Sun, 06 Nov 1994 08:49:37 GMT" (IMF-fixdate), or "Sunday, 06-Nov-94 08:49:37 GMT" (RFC 850,
// where a two-digit year below 70 is taken as 20xx).
template <std::size_t N>
std::optional<TimePoint> ParseDayFirstDate(std::string_view text,
                                           const std::array<std::string_view, N>& dayNames,
                                           std::string_view separator, std::size_t yearDigits) {
    // One grammar serves both forms; only the day names, the separator around the month and the
    // width of the year differ.
    Cursor cursor(text);
    CivilTime time;
    int ignored = 0;
    if (!cursor.OneOf(dayNames, ignored) || !cursor.Literal(", ") || !cursor.Digits(2, time.day) ||
        !cursor.Literal(separator) || !ReadMonthName(cursor, time) || !cursor.Literal(separator) ||
        !cursor.Digits(yearDigits, time.year) || !cursor.Literal(" ") || !ReadClock(cursor, time) ||
        !cursor.Literal(" GMT") || !cursor.AtEnd()) {
        return std::nullopt;
    }
    // Example: "94" becomes 1994 and "05" becomes 2005.
    if (yearDigits == 2) {
        time.year += time.year < 70 ? 2000 : 1900;
    }
    return ToTimePoint(time);
}

// "Sun Nov  6 08:49:37 1994"
std::optional<TimePoint> ParseAsctimeDate(std::string_view text) {
    Cursor cursor(text);
    CivilTime time;
    int ignored = 0;
    if (!cursor.OneOf(kDays, ignored) || !cursor.Literal(" ") || !ReadMonthName(cursor, time) ||
        !cursor.Literal(" ")) {
        return std::nullopt;
    }
    // A day below 10 is padded with a space, which gives two spaces after the month: "Nov  6"
    // takes the extra space and then one digit, while "Nov 16" takes two digits.
    const bool dayRead =
        cursor.Literal(" ") ? cursor.Digits(1, time.day) : cursor.Digits(2, time.day);
    if (dayRead && cursor.Literal(" ") && ReadClock(cursor, time) && cursor.Literal(" ") &&
        cursor.Digits(4, time.year) && cursor.AtEnd()) {
        return ToTimePoint(time);
    }
    return std::nullopt;
}

// "Z", or "+hh:mm", "-hhmm", "+hh", as seconds east of UTC.
bool ReadZone(Cursor& cursor, int& secondsEast) {
    // Nothing may follow "Z" or "z"; any trailing text fails the zone.
    if (cursor.Literal("Z") || cursor.Literal("z")) {
        secondsEast = 0;
        return cursor.AtEnd();
    }
    // Text with neither sign gives 0, which fails the check below.
    const int sign = cursor.Literal("+") ? 1 : cursor.Literal("-") ? -1 : 0;
    int hours = 0;
    int minutes = 0;
    if (sign == 0 || !cursor.Digits(2, hours)) {
        return false;
    }
    // Minutes may be left out only at the very end, and the colon before them is optional, so
    // "+0200" and "+02:00" both give 7200 and "+02" gives the same.
    if (!cursor.AtEnd()) {
        cursor.Literal(":");
        if (!cursor.Digits(2, minutes)) {
            return false;
        }
    }
    if (hours > 23 || minutes > 59) {
        return false;
    }
    // Example: "-05:30" gives -19800.
    secondsEast = sign * (hours * 3600 + minutes * 60);
    return cursor.AtEnd();
}

}  // namespace

// Tries each form in turn; each parser works on its own Cursor, so a failed try leaves nothing
// behind for the next one.
std::optional<TimePoint> ParseHttpDate(std::string_view text) {
    if (const auto time = ParseDayFirstDate(text, kDays, " ", 4)) {
        return time;
    }
    if (const auto time = ParseDayFirstDate(text, kLongDays, "-", 2)) {
        return time;
    }
    return ParseAsctimeDate(text);
}

std::optional<TimePoint> ParseIso8601Time(std::string_view text) {
    Cursor cursor(text);
    CivilTime time;
    if (!cursor.Digits(4, time.year)) {
        return std::nullopt;
    }
    // The extended form separates the fields; the basic form does not.
    const bool extended = cursor.Next('-');
    const std::string_view dateSeparator = extended ? "-" : "";
    const std::string_view timeSeparator = extended ? ":" : "";
    int secondsEast = 0;
    if (!cursor.Literal(dateSeparator) || !cursor.Digits(2, time.month) ||
        !cursor.Literal(dateSeparator) || !cursor.Digits(2, time.day) ||
        !(cursor.Literal("T") || cursor.Literal("t")) || !cursor.Digits(2, time.hour) ||
        !cursor.Literal(timeSeparator) || !cursor.Digits(2, time.minute) ||
        !cursor.Literal(timeSeparator) || !cursor.Digits(2, time.second)) {
        return std::nullopt;
    }
    // A fraction of a second, after a point or a comma, is read and dropped, so "…50.123Z" yields
    // the same time as "…50Z".
    if (cursor.Literal(".") || cursor.Literal(",")) {
        cursor.SkipDigits();
    }
    if (!ReadZone(cursor, secondsEast)) {
        return std::nullopt;
    }
    // The fields are first converted as if they were UTC, and the offset is subtracted afterwards.
    // Example: 19:51:50+02:00 gives 17:51:50 UTC.
    const std::optional<TimePoint> local = ToTimePoint(time);
    if (!local) {
        return std::nullopt;
    }
    // The zone may carry a time at either end out of the years a server's clock can show.
    const TimePoint utc = *local - std::chrono::seconds(secondsEast);
    return ToTimePoint({kFirstYear, 1, 1, 0, 0, 0}) <= utc &&
                   utc <= ToTimePoint({kLastYear, 12, 31, 23, 59, 59})
               ? std::optional<TimePoint>(utc)
               : std::nullopt;
}

// An empty clock falls back to the system clock, so clock_ can always be called afterwards.
ClockSkew::ClockSkew(WallClock clock) : clock_(std::move(clock)) {
    if (!clock_) {
        clock_ = [] { return std::chrono::system_clock::now(); };
    }
}

// Uncorrected wall time plus the last offset taken; the offset is zero until CorrectFrom first
// succeeds.
TimePoint ClockSkew::Now() const {
    return clock_() + Offset();
}

// The offset is read atomically, so a thread signs with either the old offset or the new one,
// never a mix of both.
std::chrono::milliseconds ClockSkew::Offset() const {
    return std::chrono::milliseconds(offsetMilliseconds_.load());
}

namespace {

// The refusals a server gives a request whose signature it cannot accept, which a clock far
// off also causes.
bool IsSignatureRefusal(std::string_view code) {
    // Matched exactly and with case; any other code is not treated as a signature refusal.
    static constexpr std::array<std::string_view, 5> kRefusals = {
        "SignatureDoesNotMatch", "InvalidSignatureException", "AuthFailure", "RequestExpired",
        "RequestInTheFuture"};
    for (std::string_view refusal : kRefusals) {
        if (refusal == code) {
            return true;
        }
    }
    return false;
}

}  // namespace

// Without a server time there is nothing to correct by. RequestTimeTooSkewed is taken at once; any
// other code counts only when it is a signature refusal and the server lies more than kAllowedSkew
// from Now(), which already includes the current offset, so a refusal with a well-set clock does
// not change the offset.
bool ClockSkew::CorrectFrom(std::string_view errorCode, std::optional<TimePoint> serverTime) {
    if (!serverTime) {
        return false;
    }
    if (errorCode != "RequestTimeTooSkewed") {
        const TimePoint ours = Now();
        // Absolute distance, subtracted in whichever order keeps the duration non-negative.
        const auto distance = *serverTime > ours ? *serverTime - ours : ours - *serverTime;
        if (!IsSignatureRefusal(errorCode) || distance <= kAllowedSkew) {
            return false;
        }
    }
    // Measured against the uncorrected clock_, not Now(), so the new offset replaces the old one
    // instead of adding to it. Example: server 12:00:00 and clock_ 11:40:00 give 1200000 ms, and
    // Now() then reads about 12:00:00.
    offsetMilliseconds_ =
        std::chrono::duration_cast<std::chrono::milliseconds>(*serverTime - clock_()).count();
    return true;
}

}  // namespace s3
