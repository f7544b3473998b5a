#include "cli_app/mvc/console_text.h"

#include <cstdio>
#include <sstream>

namespace brinde {

const char kUsageText[] =
    "\n"
    "Usage: orsinel <command> [<args>]\n"
    "Commands:\n"
    "       login <-u username> <-p password>               |    Login command <-u> enter username "
    "<-p> enter password.\n"
    "       upload-pc-build <-a appid> <-d zipfilepath>     |    Upload to pc repository <-a> "
    "appid "
    "<-d> zip file path.\n"
    "       upload-apk-build <-a appid> <-d apkfilepath>    |    Upload to apk repository <-a> "
    "appid "
    "<-d> apk file path.\n"
    "       help                                            |    Show help info\n"
    "       version                                         |    Show version info\n";

const char kUnknownOptionText[] =
    "\n"
    "[error]Unknown option: \n"
    "usage: Usage: orsinel <command> [<args>]\n"
    "Commands:\n"
    "       login <-u username> <-p password> \n"
    "       upload-pc-build <-a appid> <-d zipfilepath> \n"
    "       upload-apk-build <-a appid> <-d apkfilepath> \n"
    "       help \n"
    "       version \n"
    "For more commands, use help to see help.\n";

const char kVersionText[] = "\norsinel version : 1.3.2 \n";

namespace {
constexpr int kStatusLineWidth = 77;
}

void PrintRaw(const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
}

void PrintStatusLine(const std::string& text) {
    PrintRaw("\r" + std::string(kStatusLineWidth, ' '));
    PrintRaw("\r" + text);
}

void SplitByChar(const std::string& text, char delimiter, std::vector<std::string>& tokens) {
    std::istringstream stream(text);
    std::string piece;
    while (std::getline(stream, piece, delimiter)) tokens.push_back(piece);
}

}  // namespace brinde
