// Preloaded into the real executable. Looking up the store's address is the first thing a
// store request does on its request-pool worker; there it throws instead, so an exception
// leaves a task on a pool thread. On the main thread the lookup works as usual.
#include <dlfcn.h>
#include <unistd.h>

#include <stdexcept>

// Declared here rather than through <netdb.h>, whose declaration promises not to throw.
struct addrinfo;

extern "C" int getaddrinfo(const char* node, const char* service, const addrinfo* hints,
                           addrinfo** result) {
    if (gettid() != getpid()) throw std::runtime_error("thrown on a request-pool worker");
    using Lookup = int (*)(const char*, const char*, const addrinfo*, addrinfo**);
    static const auto real = reinterpret_cast<Lookup>(dlsym(RTLD_NEXT, "getaddrinfo"));
    return real(node, service, hints, result);
}
