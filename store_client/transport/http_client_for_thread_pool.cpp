#include "store_client/transport/http_client_for_thread_pool.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

// Defined when the transport is linked into this binary; otherwise it comes from the module.
extern "C" BaseHttpClientForThreadPool* orsinel_transport_client() __attribute__((weak));

namespace {

using TransportEntry = BaseHttpClientForThreadPool* (*)();

[[noreturn]] void FailToLoad(const std::string& reason) {
    std::fprintf(stderr, "orsinel: cannot load the transport module: %s\n", reason.c_str());
    // Nothing has been sent yet; an ordinary exit could trip over threads that still run.
    std::_Exit(1);
}

// The module sits beside the executable, wherever that was installed.
std::filesystem::path TransportModulePath() {
    std::error_code error;
    const std::filesystem::path executable = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) FailToLoad("/proc/self/exe: " + error.message());
    return executable.parent_path() / ORSINEL_TRANSPORT_MODULE_FILE;
}

BaseHttpClientForThreadPool* LoadTransportModule() {
    const std::string path = TransportModulePath().string();
    // Never closed: its workers and the callbacks they hold run until the process ends.
    void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) FailToLoad(dlerror());
    auto entry = reinterpret_cast<TransportEntry>(dlsym(module, "orsinel_transport_client"));
    if (entry == nullptr) FailToLoad(path + ": no transport entry");
    return entry();
}

}  // namespace

BaseHttpClientForThreadPool* BaseHttpClientForThreadPool::GetInstance() {
    static BaseHttpClientForThreadPool* const instance =
        orsinel_transport_client != nullptr ? orsinel_transport_client() : LoadTransportModule();
    return instance;
}
