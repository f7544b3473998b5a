#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace put_test {

// The speeds of a PUT's chunk lines in kB/s, the 100 % line left out.
inline std::vector<double> ChunkSpeeds(const std::string& printed) {
    static const std::string kSpeed = "%, speed: ";
    std::vector<double> speeds;
    for (std::size_t at = printed.find(kSpeed); at != std::string::npos;
         at = printed.find(kSpeed, at + 1)) {
        if (printed.compare(at - 3, 3, "100") != 0) {
            speeds.push_back(std::stod(printed.substr(at + kSpeed.size())));
        }
    }
    return speeds;
}

}  // namespace put_test
