// A fake store for demos from the shell:
//   fake_store_server --cert server.pem --key server.key [--port N] [--script answers.json]
// The script is {"account": {"username": ..., "password": ...},
//                "routes": [{"method": "POST", "path": ..., "status": ..., "body": ...}]}.
// Prints one line per request received; ends on SIGINT or SIGTERM.
#include <rapidjson/document.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "tests/peers/fake_store/fake_store.h"
#include "tests/peers/fake_store/test_environment.h"

namespace {

// Written only by the signal handler and read by the main loop; volatile sig_atomic_t is the type
// a handler may safely set.
volatile std::sig_atomic_t stop_requested = 0;

void RequestStop(int) {
    stop_requested = 1;
}

std::string StringMember(const rapidjson::Value& object, const char* name) {
    auto found = object.FindMember(name);
    // A missing member or a non-string value reads as an empty string.
    return found != object.MemberEnd() && found->value.IsString() ? found->value.GetString() : "";
}

bool ApplyScript(fake_store::FakeStore& store, const std::string& script_path) {
    rapidjson::Document script;
    script.Parse(fake_store::ReadWholeFile(script_path).c_str());
    if (script.HasParseError() || !script.IsObject()) return false;
    // Missing account fields become empty, and an empty username means no login is ever accepted.
    if (script.HasMember("account") && script["account"].IsObject()) {
        fake_store::StoreAccount account;
        account.username = StringMember(script["account"], "username");
        account.password = StringMember(script["account"], "password");
        store.SetAccount(account);
    }
    // A script with no routes array is still usable: only the account applies.
    if (!script.HasMember("routes") || !script["routes"].IsArray()) return true;
    for (const auto& route : script["routes"].GetArray()) {
        // A non-object route ends with failure, but routes applied before it stay in place.
        if (!route.IsObject()) return false;
        fake_store::Answer answer;
        answer.status =
            route.HasMember("status") && route["status"].IsInt() ? route["status"].GetInt() : 200;
        answer.body = StringMember(route, "body");
        store.Answer(StringMember(route, "method"), StringMember(route, "path"), answer);
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    std::string cert, key, script;
    int port = 0;
    // Flags are read in pairs, so an unknown flag is skipped together with its value, and a lone
    // trailing argument is ignored.
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string flag = argv[i];
        if (flag == "--cert") cert = argv[i + 1];
        if (flag == "--key") key = argv[i + 1];
        // atoi gives 0 for text that is not a number, which picks a free port.
        if (flag == "--port") port = std::atoi(argv[i + 1]);
        if (flag == "--script") script = argv[i + 1];
    }
    if (cert.empty() || key.empty()) {
        std::fprintf(stderr, "usage: %s --cert FILE --key FILE [--port N] [--script FILE]\n",
                     argv[0]);
        return 2;
    }
    // Installed before the store starts, so a signal during startup still ends the loop below.
    std::signal(SIGINT, RequestStop);
    std::signal(SIGTERM, RequestStop);
    fake_store::FakeStore store(cert, key, port);
    if (!script.empty() && !ApplyScript(store, script)) {
        std::fprintf(stderr, "unusable script %s\n", script.c_str());
        return 2;
    }
    std::printf("fake store listening on 127.0.0.1:%d\n", store.Port());
    std::fflush(stdout);
    std::size_t printed = 0;
    while (!stop_requested) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        auto requests = store.Requests();
        // The request log only grows, so the running index prints each request exactly once.
        for (; printed < requests.size(); ++printed) {
            std::printf("%s %s (%zu bytes)\n", requests[printed].method.c_str(),
                        requests[printed].target.c_str(), requests[printed].body.size());
        }
        std::fflush(stdout);
    }
    return 0;
}
