// Preloaded into the real executable. Performing the request is what a store request does on
// its request-pool worker; there it throws instead, so an exception leaves a task on a pool
// thread. On the main thread a request is performed as usual.
#include <dlfcn.h>
#include <unistd.h>

#include <stdexcept>

// Declared here rather than through <curl/curl.h>: only the symbol matters.
extern "C" int curl_easy_perform(void* handle) {
    if (gettid() != getpid()) throw std::runtime_error("thrown on a request-pool worker");
    using Perform = int (*)(void*);
    static const auto real = reinterpret_cast<Perform>(dlsym(RTLD_NEXT, "curl_easy_perform"));
    return real(handle);
}
