// Watches the real executable in a terminal (tmux) as a person would: the spinner and the
// progress bars must redraw one line, not scroll.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <sstream>
#include <thread>

#include "store_client/profile/login_profile.h"
#include "tests/e2e/e2e_store.h"
#include "tests/e2e/orsinel_process.h"
#include "tests/support/child_process.h"

namespace {

using ::testing::HasSubstr;

// One word for the shell, whatever it holds (the build's path may hold blanks).
std::string ShellWord(const std::string& text) {
    // Wraps the text in single quotes and turns each quote into '\'' (close, escaped quote,
    // reopen). For example it's becomes 'it'\''s', which the shell reads back as the original
    // text.
    std::string word = "'";
    for (const char c : text) word += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return word + "'";
}

class OrsinelConsoleWatchE2eTest : public e2e::StoreTest {
  protected:
    void SetUp() override {
        StoreTest::SetUp();
        WriteProfile(R"({"PasswordLoginOauthInfo":{"access_token":"t"}})");
        StartStore();
        // Both address routes and the status route are answered, so uploads in either protocol can
        // run to success.
        store->Answer("POST", "/api/dms/developer-content/tem-upload-info",
                      {200, R"({"data":{"accessKeyId":"WATCHKEY","secretAccessKey":"watch",)"
                            R"("sessionToken":"s","uploadPath":"w/","bucket":"watch",)"
                            R"("region":"us-east-1","buildCode":"W-1"}})"});
        store->Answer(
            "POST", "/api/dms/developer-content/get-upload-url",
            {200, R"({"data":{"files":["https://localhost:)" +
                      std::to_string(e2e::BuildStorePort()) + R"(/put/w"],"buildCode":"W-2"}})"});
        store->Answer("POST", "/api/dms/developer-content/update-upload-status", {200, "{}"});
    }

    void TearDown() override {
        // socket stays empty until the first Watch, so no tmux server is touched in tests that
        // never watched.
        if (!socket.empty()) Tmux({"kill-server"});
        StoreTest::TearDown();
    }

    test_support::ProcessRun Tmux(const std::vector<std::string>& arguments) const {
        // -L gives each watch its own server socket, named in Watch.
        std::vector<std::string> argv{"tmux", "-L", socket};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        return test_support::RunProgram(argv);
    }

    // Runs orsinel with the arguments in a fresh pane and returns every distinct screen seen
    // until the shell prints the exit status.
    std::vector<std::string> Watch(const std::vector<std::string>& arguments) {
        // A server of its own for each watch: "kill-server" returns before the old server has
        // gone, and a session started at once on its socket may meet it dying.
        socket = "orsinel-watch-" + std::to_string(getpid()) + "-" + std::to_string(++watches);
        std::string command_line = "env";
        // Passes the test's home, data, runtime and certificate settings into the pane through
        // env, so orsinel in tmux sees the same folders and trusts the test CA.
        for (const char* name : {"HOME", "XDG_DATA_HOME", "XDG_RUNTIME_DIR", "SSL_CERT_FILE"}) {
            command_line += " " + ShellWord(std::string(name) + "=" + getenv(name));
        }
        command_line += " " + ShellWord(e2e::OrsinelPath());
        for (const std::string& argument : arguments) command_line += " " + ShellWord(argument);
        // The 160-column pane keeps the progress line from wrapping. The echo puts the exit status
        // on screen, and the sleep keeps the pane alive until capture sees it.
        const test_support::ProcessRun started = Tmux({"new-session", "-d", "-x", "160", "-y", "40",
                                                       command_line + "; echo EXIT=$?; sleep 600"});
        EXPECT_EQ(started.exit_code, 0) << "tmux new-session: " << started.errors;
        if (started.exit_code != 0) return {};
        std::vector<std::string> screens;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(240);
        while (std::chrono::steady_clock::now() < deadline) {
            // capture-pane -p prints the visible pane. A screen is kept only when it differs from
            // the last one kept, so the list holds each distinct state once.
            std::string screen = Tmux({"capture-pane", "-p"}).output;
            if (screens.empty() || screens.back() != screen) screens.push_back(screen);
            if (screen.find("EXIT=") != std::string::npos) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        // Stops this watch's server whether EXIT= appeared or the 240-second deadline passed.
        Tmux({"kill-server"});
        return screens;
    }

    // Counts lines that contain the text at least once: a line with it twice still counts one.
    static int LinesWith(const std::string& screen, const std::string& text) {
        std::istringstream lines(screen);
        std::string line;
        int count = 0;
        while (std::getline(lines, line)) count += line.find(text) != std::string::npos;
        return count;
    }

    std::string socket;
    int watches = 0;
};

TEST_F(OrsinelConsoleWatchE2eTest, SpinnerAndProgressBarsRedrawOneLine) {
    // The s3rver listens on the build's S3 endpoint with the bucket and key given in the SLICE
    // answer.
    s3_test::S3rverPeer s3(e2e::S3rverAtBuildEndpoint("watch", {"WATCHKEY:watch"}));
    const std::string file = home->File("watch.zip");
    // 80u << 20 is 83886080 bytes.
    fake_store::WritePatternFile(file, 80u << 20);
    for (const std::string protocol : {"SLICE", "HTTP"}) {
        const auto screens = Watch({"upload-pc-build", "-a", "1", "-d", file, protocol});
        ASSERT_FALSE(screens.empty());
        bool saw_spinner = false;
        bool saw_progress = false;
        for (const std::string& screen : screens) {
            // A spinner or bar that scrolled instead of redrawing would leave two or more such
            // lines on one screen.
            EXPECT_LE(LinesWith(screen, "Calculating file and getting upload address"), 1)
                << screen;
            EXPECT_LE(LinesWith(screen, "Upload progress: ["), 1) << screen;
            // The dotted form is used to find the spinner in any screen.
            saw_spinner |=
                screen.find("Calculating file and getting upload address.") != std::string::npos;
            saw_progress |= screen.find("Upload progress: [") != std::string::npos;
        }
        EXPECT_TRUE(saw_spinner) << protocol;
        EXPECT_TRUE(saw_progress) << protocol;
        EXPECT_THAT(screens.back(), HasSubstr("Uploaded successfully!!!!!")) << protocol;
        EXPECT_THAT(screens.back(), HasSubstr("EXIT=0")) << protocol;
        std::cout << "Last screen of the " << protocol << " upload:\n" << screens.back() << '\n';
    }
}

}  // namespace
