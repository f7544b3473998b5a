/*
 * Drives one run of the console tool. OnShow splits the saved "cmd" string on spaces,
 * DispatchCommand picks login or an upload by the second token, and the parse methods check the
 * flag pairs and send a command to the view model. Results come back as view-model properties
 * bound in BindViewModel; their handlers stop the spinner, print the outcome and end the process.
 * Every ending goes through EndProcess, and only a successful upload address lets the run wait on
 * for a further result.
 */
#include "cli_app/mvc/command_view.h"

#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <utility>

#include "cli_app/inspection/build_inspection.h"
#include "cli_app/mvc/command_ids.h"
#include "cli_app/mvc/console_text.h"
#include "cli_app/mvc/loading_spinner.h"
#include "console_framework/console_writer.h"
#include "platform/text.h"

namespace brinde {

namespace {

constexpr int kExitSuccess = 0;
constexpr int kExitFailure = 1;
// Token 6, counting the program path, names the transfer protocol wherever the pairs stood.
constexpr std::size_t kProtocolToken = 6;

// A value with no "err_code" counts as a failure, not as code 0.
bool IsSuccess(const framework::Variant& value) {
    return value.Has("err_code") && value.GetInt("err_code", 0) == 0;
}

// Prints only the fields that are present, and the error text is passed through
// platform::VisibleText before it is printed.
void PrintFailureLines(const framework::Variant& value) {
    if (value.Has("err_code")) {
        CommandView::PrintString("errcode:" + std::to_string(value.GetInt("err_code", 0)));
    }
    if (value.Has("err_info")) {
        CommandView::PrintString("err_info:" +
                                 platform::VisibleText(value.GetString("err_info", "")));
    }
}

[[noreturn]] void EndWithStatusLine(const char* status_text) {
    PrintStatusLine(status_text);
    EndProcess(kExitFailure);
}

}  // namespace

// The flush comes before the error check so that a failure in writing the buffered output is
// counted; such a failure turns even a success exit into status 1.
void EndProcess(int exit_code) {
    StopLoading();
    std::fflush(stdout);
    // Checked last, so the store has heard the outcome whatever became of the output.
    if (const int error = framework::ConsoleWriter::StandardOutputError()) {
        const std::string reason = std::generic_category().message(error);
        std::fprintf(stderr, "orsinel: cannot write the output: %s\n", reason.c_str());
        exit_code = kExitFailure;
    }
    std::exit(exit_code);
}

CommandView::~CommandView() {
    if (command_params) command_params->Reset();
}

// Keeps its own copy, so the caller's variant need not outlive the view; a null pointer leaves any
// earlier copy in place.
void CommandView::SetParam(framework::Variant* params) {
    if (params != nullptr) command_params = std::make_unique<framework::Variant>(*params);
}

// Ties each result property (8, 9, 10) to its handler, so setting one of them in the view model
// prints the outcome and usually ends the run.
void CommandView::BindViewModel(framework::ViewModel* view_model) {
    if (view_model == nullptr) return;
    view_model->Bind(
        kLoginResultProperty,
        [this](framework::Variant* value, framework::Variant*) { OnLoginResultChanged(value); },
        false);
    view_model->Bind(
        kUploadUrlResultProperty,
        [this](framework::Variant* value, framework::Variant*) { OnUploadUrlResultChanged(value); },
        false);
    view_model->Bind(
        kUploadResultProperty,
        [this](framework::Variant* value, framework::Variant*) { OnUploadResultChanged(value); },
        false);
}

// Nothing runs unless SetParam stored parameters. After the split, tokens[0] is the program path
// and tokens[1] is the command word.
void CommandView::OnShow() {
    if (!command_params) return;
    std::vector<std::string> tokens;
    SplitByChar(command_params->GetString("cmd", ""), ' ', tokens);
    DispatchCommand(tokens);
}

void CommandView::DispatchCommand(const std::vector<std::string>& tokens) {
    PrintStatusLine("Loading command");
    // PrintUnknownOption never returns, so tokens[1] below always exists.
    if (tokens.size() < 2) PrintUnknownOption();
    const std::string& word = tokens[1];
    if (word == "login") {
        command_kind = Login;
        ParseLoginCommand(tokens);
    } else if (word == "upload-pc-build") {
        command_kind = UploadZip;
        ParseUploadCommand(tokens);
    } else if (word == "upload-apk-build") {
        command_kind = UploadApk;
        ParseUploadCommand(tokens);
    } else if (word == "help") {
        PrintUsage();
    } else if (word == "version") {
        PrintVersion();
    } else {
        PrintUnknownOption();
    }
}

// Reads flag pairs from token 2. For example, "login -u name -p secret" sets the username at i=2
// and sends at i=4. A "-p" before any "-u" only warns and reads on. An unknown flag, or a flag
// with no value, ends the run, and so does reaching the end without a "-p" after "-u".
void CommandView::ParseLoginCommand(const std::vector<std::string>& tokens) {
    PrintStatusLine("Loading command.");
    // Fewer than three tokens means there is no flag at all, and PrintUnknownOption ends the run.
    if (tokens.size() < 3) {
        PrintStatusLine("[error]Command too short!");
        PrintUnknownOption();
    }
    PrintStatusLine("Loading command..");
    bool has_username = false;
    for (std::size_t i = 2; i < tokens.size(); i += 2) {
        const bool has_value = i + 1 < tokens.size();
        if (tokens[i] == "-u" && has_value) {
            username = tokens[i + 1];
            has_username = true;
        } else if (tokens[i] == "-p" && has_value && has_username) {
            password = tokens[i + 1];
            framework::Variant params;
            params["username"] = framework::Variant(username);
            params["password"] = framework::Variant(password);
            SendCommand(kLoginCommand, params);
            StartLoading("Logging in");
            return;
        } else if (tokens[i] == "-p" && has_value) {
            PrintStatusLine("[error]Please enter username before password ");
        } else {
            EndWithStatusLine("[error]Wrong command ");
        }
    }
    EndWithStatusLine("[error]Wrong command ");
}

// Reads pairs from token 2 only until "-d" gives the path, so later tokens are left to
// ChooseTransferProtocol. "-a" must come before "-d", or the run ends.
void CommandView::ParseUploadCommand(const std::vector<std::string>& tokens) {
    PrintStatusLine("Loading command.");
    if (tokens.size() < 3) {
        PrintStatusLine("[error]Command too short!");
        PrintUnknownOption();
    }
    PrintStatusLine("Loading command..");
    bool has_app_id = false;
    std::size_t path_index = 0;
    // path_index stays 0 until "-d" is read. A real path index is at least 3, so 0 can mark that
    // no path was found.
    for (std::size_t i = 2; i < tokens.size() && path_index == 0; i += 2) {
        const bool has_value = i + 1 < tokens.size();
        if (tokens[i] == "-a" && has_value) {
            app_id = tokens[i + 1];
            has_app_id = true;
        } else if (tokens[i] == "-d" && has_value && !has_app_id) {
            EndWithStatusLine("[error]Please enter appid first, ie -a you app id ");
        } else if (tokens[i] == "-d" && has_value) {
            path_index = i + 1;
        } else {
            EndWithStatusLine("[error]Wrong command");
        }
    }
    if (path_index == 0) EndWithStatusLine("[error]Wrong command");

    upload_path = tokens[path_index];
    // Only the first "//" loses one slash: "dir//sub//a.zip" becomes "dir/sub//a.zip".
    const std::size_t doubled_slash = upload_path.find("//");
    if (doubled_slash != std::string::npos) upload_path.erase(doubled_slash, 1);

    if (command_kind == UploadZip && !IsZipFile(upload_path)) {
        EndWithStatusLine(
            "[error]Please upload a valid *.zip file,\nThe path to the *.zip file should not "
            "contain spaces!!");
    }
    if (command_kind == UploadApk && !IsApkFile(upload_path)) {
        EndWithStatusLine("[error]Please upload a valid *.apk file ");
    }
    // The name goes as it is into the store's JSON and the S3 key, which take only UTF-8.
    if (!HasUtf8FileName(upload_path)) {
        EndWithStatusLine("[error]The file name must be valid UTF-8.");
    }

    const std::int32_t protocol = ChooseTransferProtocol(tokens);
    PrintStatusLine("Loading command...");
    framework::Variant params;
    params["app_id"] = framework::Variant(app_id);
    // The kind travels as the platform number. UploadApk's value 3 is the one the upload model
    // treats as an APK and inspects for badging and signature.
    params["upload_target_platform"] = framework::Variant(static_cast<std::int32_t>(command_kind));
    params["upload_path"] = framework::Variant(upload_path);
    params["transfer_protocol"] = framework::Variant(protocol);
    // The spinner starts before the command is sent, because the upload model opens, hashes and
    // inspects the file inside that call. A refusal it makes is set as property 9 from within that
    // call, and that handler stops the spinner.
    StartLoading("Calculating file and getting upload address");
    SendCommand(kUploadCommand, params);
}

// With the pairs "-a id -d path", token 6 is the first one after the path. An exact "HTTP" picks
// HTTP; anything else, including no token, gives SLICE, and only the printed line differs.
std::int32_t CommandView::ChooseTransferProtocol(const std::vector<std::string>& tokens) const {
    if (tokens.size() > kProtocolToken && tokens[kProtocolToken] == "HTTP") {
        PrintRaw("\nUse the HTTP protocol.\n");
        return kHttpProtocol;
    }
    if (tokens.size() > kProtocolToken && tokens[kProtocolToken] == "SLICE") {
        PrintRaw("\nUse the SLICE  protocol.\n");
    } else {
        PrintRaw("\nNo protocol is used, SLICE protocol is used by default..\n");
    }
    return kSliceProtocol;
}

// With no view model bound, the command is not sent.
void CommandView::SendCommand(std::int32_t command, framework::Variant& params) {
    framework::ViewModel* view_model = GetViewModel();
    if (view_model != nullptr) view_model->ExecuteCommand(command, &params);
}

// The null check and the success branch both end the process, so only a failure reaches the lines
// below. "profile_kept" is added by the account model when its profile text is not empty.
void CommandView::OnLoginResultChanged(framework::Variant* value) {
    StopLoading();
    if (value == nullptr) EndWithStatusLine("Login failed .");
    if (IsSuccess(*value)) {
        PrintText("login sucess!!!Please continue with other commands.");
        PrintRaw(kUsageText);
        EndProcess(kExitSuccess);
    }
    PrintStatusLine("Login failed.");
    PrintFailureLines(*value);
    if (value->Has("profile_kept")) PrintString(value->GetString("profile_kept", ""));
    EndProcess(kExitFailure);
}

// A successful address does not end the run, because the upload goes on and its outcome arrives as
// property 10. A refusal from the upload model's checks also arrives here, since RequestUpload
// stores it in this property.
void CommandView::OnUploadUrlResultChanged(framework::Variant* value) {
    StopLoading();
    if (value == nullptr) EndWithStatusLine("Failed to get upload path.");
    if (IsSuccess(*value)) {
        PrintStatusLine("Get the upload address successfully.");
        return;
    }
    PrintStatusLine("Failed to get upload path.");
    PrintFailureLines(*value);
    EndProcess(kExitFailure);
}

// Success also needs "build_code"; without it the run still ends with status 1.
void CommandView::OnUploadResultChanged(framework::Variant* value) {
    StopLoading();
    if (value == nullptr) EndWithStatusLine("Failed to upload file .");
    if (!IsSuccess(*value)) {
        PrintStatusLine("Failed to upload file.");
        PrintFailureLines(*value);
        EndProcess(kExitFailure);
    }
    PrintStatusLine("Uploaded successfully!!!!!");
    PrintText("build id :");
    if (!value->Has("build_code")) {
        PrintText("[error] not find your buildid");
        EndProcess(kExitFailure);
    }
    PrintString(platform::VisibleText(value->GetString("build_code", "")));
    EndProcess(kExitSuccess);
}

// EndProcess calls StopLoading, so every ending stops what this starts.
void CommandView::StartLoading(std::string message) {
    StartLoadingThread(std::move(message));
}

void CommandView::PrintUsage() {
    PrintRaw(kUsageText);
    EndProcess(kExitFailure);
}

// Ends the run with status 1 after printing the fixed text; DispatchCommand and both parsers rely
// on it not returning.
void CommandView::PrintUnknownOption() {
    PrintRaw(kUnknownOptionText);
    EndProcess(kExitFailure);
}

void CommandView::PrintVersion() {
    PrintRaw(kVersionText);
    EndProcess(kExitFailure);
}

// Puts a newline before and after the text.
void CommandView::PrintText(const char* text) {
    PrintRaw(std::string("\n") + text + "\n");
}

void CommandView::PrintString(std::string text) {
    PrintText(text.c_str());
}

}  // namespace brinde
