#include "s3/global_init.h"

#include <curl/curl.h>

#include <mutex>

namespace s3 {

void GlobalInit() {
    static std::once_flag once;
    // Never undone: the process ends with the upload, and threads may still hold handles.
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace s3
