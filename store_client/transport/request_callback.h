#pragma once

#include <functional>
#include <string>

// Completion of every store request and transfer: (failed, text). The text is the body on
// status 200, the reason phrase of any other status, or the name of the transport error.
using RequestCallback = std::function<void(bool failed, std::string text)>;
