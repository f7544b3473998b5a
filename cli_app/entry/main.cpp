#include <csignal>
#include <cstdio>
#include <memory>
#include <string>

#include "cli_app/entry/command_controller.h"
#include "cli_app/entry/crash_report_filter.h"
#include "cli_app/mvc/command_startup.h"
#include "cli_app/mvc/command_view.h"
#include "cli_app/mvc/console_text.h"
#include "console_framework/console_writer.h"
#include "console_framework/variant.h"
#include "http/global_init.h"
#include "platform/single_instance.h"
#include "platform/standard_streams.h"

namespace {

constexpr char kProgramName[] = "orsinel";

bool IsAlreadyRunning() {
    if (!platform::AnotherInstanceHoldsLock(kProgramName)) return false;
    framework::ConsoleWriter::Standard().Print("orsinel is running!");
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    platform::OpenClosedStandardStreams();  // before anything opens a file
    // A file-size limit then fails the write that meets it (EFBIG), which every writer
    // reports, instead of ending the run.
    std::signal(SIGXFSZ, SIG_IGN);
    http::GlobalInit();  // before any thread starts
    if (IsAlreadyRunning()) brinde::EndProcess(1);
    const std::string command_line = brinde::JoinCommandLine(argc, argv);
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    std::fflush(stdout);
    framework::ConsoleWriter::Standard().Print("Welcome orsinel\n");
    brinde::InstallCrashReportFilter();

    // Entry keeps its own object until the process ends.
    static framework::Variant params;
    params["num"] = framework::Variant(static_cast<int64_t>(argc));
    params["cmd"] = framework::Variant(command_line);

    brinde::CommandController* controller = brinde::CommandController::GetInstance();
    controller->SetViewFactory(&brinde::CreateCommandView);
    controller->Execute("show", std::make_unique<framework::Variant>(params));
    brinde::CommandController::GetInstance()->Run();
}
