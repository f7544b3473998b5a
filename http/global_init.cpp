#include "http/global_init.h"

#include <curl/curl.h>

#include <cstdlib>
#include <mutex>

namespace http {

void GlobalInit() {
    static std::once_flag once;
    // Never undone: the process ends with the upload, and threads may still hold handles.
    std::call_once(once, [] {
        // curl's TLS layer would open this file at once and write every session's secrets to
        // it, enough to read the tokens off a capture. No setting of ours names it.
        if (std::getenv("SSLKEYLOGFILE") != nullptr) ::unsetenv("SSLKEYLOGFILE");
        curl_global_init(CURL_GLOBAL_DEFAULT);
    });
}

}  // namespace http
