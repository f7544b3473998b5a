#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "console_framework/variant.h"
#include "console_framework/view.h"

namespace brinde {

// The console face of the tool: parses the joined command line, hands a login or an upload to
// the view model, turns the spinner while it runs and prints the outcome with its exit status.
class CommandView : public AppView {
  public:
    enum CommandKind : std::int32_t { None = 0, Login = 1, UploadZip = 2, UploadApk = 3 };

    CommandView() = default;
    ~CommandView() override;

    void SetParam(framework::Variant* params) override;
    void BindViewModel(framework::ViewModel* view_model) override;
    void OnShow() override;

    void DispatchCommand(const std::vector<std::string>& tokens);
    void ParseLoginCommand(const std::vector<std::string>& tokens);
    void ParseUploadCommand(const std::vector<std::string>& tokens);

    void OnLoginResultChanged(framework::Variant* value);
    void OnUploadUrlResultChanged(framework::Variant* value);
    void OnUploadResultChanged(framework::Variant* value);

    void StartLoading(std::string message);

    [[noreturn]] static void PrintUsage();
    [[noreturn]] static void PrintUnknownOption();
    [[noreturn]] static void PrintVersion();
    static void PrintText(const char* text);
    static void PrintString(std::string text);

  private:
    void SendCommand(std::int32_t command, framework::Variant& params);
    std::int32_t ChooseTransferProtocol(const std::vector<std::string>& tokens) const;

    std::unique_ptr<framework::Variant> command_params;
    CommandKind command_kind = None;
    std::string username;
    std::string password;
    std::string app_id;
    std::string upload_path;
};

// Stops the spinner, then ends the process; every end of a run goes through here.
[[noreturn]] void EndProcess(int exit_code);

}  // namespace brinde
