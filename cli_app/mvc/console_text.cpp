/*
 * Holds the program's fixed usage, unknown-option and version texts, and small helpers around
 * them. The two print functions hand text to the standard ConsoleWriter, so they share its lock
 * with the spinner and the sending threads. A splitter breaks a line at one delimiter, and a
 * joiner turns argv back into one line for the view to read.
 */
#include "cli_app/mvc/console_text.h"

#include <sstream>

#include "console_framework/console_writer.h"
#include "orsinel/build_config.h"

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

// The project's version, the one the User-Agent names too.
const std::string kVersionText =
    std::string("\norsinel version : ") + orsinel::build::kVersion + " \n";

void PrintRaw(const std::string& text) {
    framework::ConsoleWriter::Standard().Print(text);
}

void PrintStatusLine(const std::string& text) {
    framework::ConsoleWriter::Standard().PrintStatusLine(text);
}

// Appends to tokens without clearing it. Example: "a,,b," with ',' adds "a", "" and "b"; an empty
// text adds nothing, because the first getline already fails.
void SplitByChar(const std::string& text, char delimiter, std::vector<std::string>& tokens) {
    std::istringstream stream(text);
    std::string piece;
    while (std::getline(stream, piece, delimiter)) tokens.push_back(piece);
}

// Example: argv {"my app", "-u", "x y"} gives "my%20app -u x y ", trailing blank included.
std::string JoinCommandLine(int argc, const char* const* argv) {
    std::string joined;
    for (int i = 0; i < argc; ++i) {
        for (const char* c = argv[i]; *c != '\0'; ++c) {
            if (i == 0 && *c == ' ') {
                joined += "%20";
            } else {
                joined += *c;
            }
        }
        joined += ' ';
    }
    return joined;
}

}  // namespace brinde
