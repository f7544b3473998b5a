// The command view's parsing of the joined command line (the program path and every argument,
// each followed by a blank), split and dispatched as the view's show step does. The exit of
// help, version and malformed lines is intercepted; the view model records the command.
// A line either ends the process (status 0 or 1) before any request or spinner, or hands over
// exactly one command whose parameters come from the line.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "cli_app/inspection/build_inspection.h"
#include "cli_app/mvc/command_ids.h"
#include "cli_app/mvc/command_view.h"
#include "cli_app/mvc/console_text.h"
#include "console_framework/view_model.h"
#include "tests/fuzz/exit_intercept.h"
#include "tests/fuzz/fuzz_support.h"
#include "tests/fuzz/stub_spinner.h"

namespace {

using fuzz::Expect;

// The seed corpus names these builds; they must open for the upload checks to pass.
constexpr char kBuildFolder[] = "/tmp/orsinel-fuzz";
const char* const kBuildFiles[] = {"build.zip", "build.apk"};

struct SentCommand {
    std::int32_t command;
    framework::Variant params;
};

class RecordingViewModel : public framework::ViewModel {
  public:
    std::vector<SentCommand> sent;

  protected:
    void OnCommand(std::int32_t command, framework::Variant* params) override {
        sent.push_back({command, params != nullptr ? *params : framework::Variant()});
    }
};

struct Parse {
    brinde::CommandView* view;
    const std::vector<std::string>* tokens;
};

void Dispatch(void* context) {
    auto* parse = static_cast<Parse*>(context);
    parse->view->DispatchCommand(*parse->tokens);
}

// Some pair of tokens is `option` followed by `value`.
bool HasPair(const std::vector<std::string>& tokens, const char* option, const std::string& value) {
    for (std::size_t i = 2; i + 1 < tokens.size(); ++i) {
        if (tokens[i] == option && tokens[i + 1] == value) return true;
    }
    return false;
}

std::string WithFirstDoubleSlashRepaired(std::string path) {
    const std::size_t at = path.find("//");
    if (at != std::string::npos) path.erase(at, 1);
    return path;
}

bool HasPathPair(const std::vector<std::string>& tokens, const std::string& path) {
    for (std::size_t i = 2; i + 1 < tokens.size(); ++i) {
        if (tokens[i] == "-d" && WithFirstDoubleSlashRepaired(tokens[i + 1]) == path) return true;
    }
    return false;
}

void CheckLogin(const std::vector<std::string>& tokens, const framework::Variant& params) {
    Expect(HasPair(tokens, "-u", params.GetString("username", "")) &&
               HasPair(tokens, "-p", params.GetString("password", "")),
           "a login sends the user name and password that the line gives");
}

void CheckUpload(const std::vector<std::string>& tokens, const framework::Variant& params) {
    const bool apk = tokens[1] == "upload-apk-build";
    const std::string path = params.GetString("upload_path", "");
    Expect(params.GetInt("upload_target_platform", 0) == (apk ? 3 : 2),
           "the platform is the command's");
    Expect(apk ? IsApkFile(path) : IsZipFile(path), "only an openable build of the kind is sent");
    Expect(HasPathPair(tokens, path), "the path is the one after -d");
    Expect(HasPair(tokens, "-a", params.GetString("app_id", "")), "the app id follows -a");
    const bool http = tokens.size() > 6 && tokens[6] == "HTTP";
    Expect(params.GetInt("transfer_protocol", -1) ==
               (http ? brinde::kHttpProtocol : brinde::kSliceProtocol),
           "the seventh token chooses the protocol, SLICE by default");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    ::mkdir(kBuildFolder, 0755);
    for (const char* name : kBuildFiles) {
        std::ofstream(std::string(kBuildFolder) + "/" + name, std::ios::app);
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // A joined argument vector holds no NUL byte.
    if (std::memchr(data, 0, size) != nullptr) return 0;
    std::vector<std::string> tokens;
    brinde::SplitByChar(fuzz::AsText(data, size), ' ', tokens);

    auto view = std::make_shared<brinde::CommandView>();
    auto view_model = std::make_shared<RecordingViewModel>();
    view->SetViewModel(view_model);
    fuzz::ResetSpinner();
    Parse parse{view.get(), &tokens};
    const std::optional<int> exit_status = fuzz::RunInterceptingExit(&Dispatch, &parse);

    if (exit_status) {
        Expect(*exit_status == 0 || *exit_status == 1, "parsing ends with status 0 or 1");
        Expect(view_model->sent.empty() && fuzz::SpinnerStarts() == 0,
               "a line that ends the process sends nothing and starts no spinner");
        return 0;
    }
    Expect(view_model->sent.size() == 1 && fuzz::SpinnerStarts() == 1,
           "a line that goes on sends one command and starts the spinner once");
    const SentCommand& sent = view_model->sent.front();
    if (sent.command == brinde::kLoginCommand) {
        Expect(tokens[1] == "login", "only \"login\" logs in");
        CheckLogin(tokens, sent.params);
    } else {
        Expect(sent.command == brinde::kUploadCommand &&
                   (tokens[1] == "upload-pc-build" || tokens[1] == "upload-apk-build"),
               "only the upload commands upload");
        CheckUpload(tokens, sent.params);
    }
    return 0;
}
