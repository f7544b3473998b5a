#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace fuzz {

// A broken property of the code under test: reported on standard error, then abort(), which
// libFuzzer records as a finding together with the input.
void Expect(bool holds, const char* property);

// Points the per-user data folder ($XDG_DATA_HOME: login profile, extraction folder) at a
// private scratch folder under $TMPDIR, removed when the process exits normally. Idempotent.
std::string UseScratchDataHome();

// An input that leads with a byte of switches, followed by the text.
struct FlaggedText {
    std::uint8_t switches = 0;
    std::string text;

    bool Switch(int bit) const { return ((switches >> bit) & 1) != 0; }
};

// None for the empty input.
std::optional<FlaggedText> SplitSwitches(const std::uint8_t* data, std::size_t size);

inline std::string AsText(const std::uint8_t* data, std::size_t size) {
    return std::string(reinterpret_cast<const char*>(data), size);
}

}  // namespace fuzz
