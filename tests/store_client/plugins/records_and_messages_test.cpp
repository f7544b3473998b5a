/*
 * Checks the upload records and the JSON bodies built from them. It covers UploadInfo defaults,
 * the sharing of the open file between copies, and the exact bytes written by
 * BuildUploadAddressBody and BuildUploadStatusBody. ApkDescription and ApkUpload supply a fully
 * filled record that several tests reuse or change. The last test writes each body to a temporary
 * file and has Python's json.tool parse it, so the escaping is checked by a parser outside this
 * code.
 */
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <utility>

#include "platform/regular_file.h"
#include "store_client/plugins/store_messages.h"
#include "store_client/plugins/upload_records.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_folder.h"

namespace {

using namespace std::string_literals;
using platform_service::BuildUploadAddressBody;
using platform_service::BuildUploadStatusBody;
using platform_service::FileDescription;
using platform_service::UploadInfo;

FileDescription ApkDescription() {
    FileDescription file;
    file.fileName = "game.apk";
    // A size above the 32-bit range is kept as a string and must be written unchanged.
    file.fileSize = "4294967296";
    file.md5 = "0123456789ABCDEF0123456789ABCDEF";
    file.version = "1.2.3-beta";
    file.versionCode = "42";
    file.packageName = "com.example.game";
    file.sdkVersion = "21";
    file.sign = "AA:BB:CC";
    file.signType = "3";
    file.permissions = {"android.permission.INTERNET", "android.permission.CAMERA"};
    return file;
}

UploadInfo ApkUpload() {
    UploadInfo info;
    info.appId = "1234";
    info.filePath = "/builds/game.apk";
    info.transferProtocol = 1;
    info.fileDescription = ApkDescription();
    return info;
}

TEST(UploadRecords, DefaultsAreEmptyWithTheSliceProtocol) {
    const UploadInfo info;
    EXPECT_EQ(info.transferProtocol, 0);
    // With every field empty, the body still has all keys, an empty permissions array and channel
    // set to production. The empty appId is written as a quoted string.
    EXPECT_EQ(BuildUploadAddressBody(info),
              R"({"channel":"production","appId":"","files":[{"fileName":"","fileSize":"",)"
              R"("md5":"","version":"","versionCode":"","packageName":"","sdkVersion":"",)"
              R"("sign":"","signType":"","permissions":[]}]})");
    const platform_service::UploadResult result;
    EXPECT_EQ(result.code, 0u);
    EXPECT_TRUE(result.msg.empty() && result.uploadUrl.empty() && result.buildCode.empty());
}

std::string ReadAll(const platform::RegularFile& file) {
    // The buffer is sized from the file, then filled by pread from offset 0, which leaves the
    // descriptor's position where it was. A failed read gives an empty string, and a short read
    // trims the buffer.
    std::string text(static_cast<std::size_t>(file.Size()), '\0');
    const ssize_t got = ::pread(file.Descriptor(), text.data(), text.size(), 0);
    text.resize(got < 0 ? 0 : static_cast<std::size_t>(got));
    return text;
}

bool IsOpenDescriptor(int fd) {
    // F_GETFD returns -1 for a descriptor that is not open, and it changes nothing.
    return ::fcntl(fd, F_GETFD) != -1;
}

TEST(UploadRecords, CopiesShareTheOpenFileUntilTheLastOneGoes) {
    test_support::TempFolder dir;
    const std::string path = dir.Write("build.zip", "the build described");
    auto source = std::make_unique<UploadInfo>(ApkUpload());
    source->file = platform::RegularFile::Open(path);
    ASSERT_TRUE(source->file);
    const int fd = source->file->Descriptor();

    // The copy a worker thread gets, then the path naming another file.
    UploadInfo copy = *source;
    // Putting a different file at the path shows that the copy reads through the descriptor it
    // already holds, not by opening the path again.
    std::filesystem::rename(dir.Write("other.zip", "another build"), path);
    // Destroying the source must leave the descriptor open, because the copy still holds the file.
    source.reset();

    ASSERT_TRUE(copy.file);
    EXPECT_EQ(copy.file->Descriptor(), fd);
    EXPECT_TRUE(IsOpenDescriptor(fd));
    EXPECT_EQ(ReadAll(*copy.file), "the build described");
    UploadInfo moved = std::move(copy);
    EXPECT_EQ(ReadAll(*moved.file), "the build described");
    // Assigning a default record to the last holder must close the descriptor.
    moved = UploadInfo();
    EXPECT_FALSE(IsOpenDescriptor(fd)) << "the last copy left the file open";
}

TEST(UploadAddressBody, ApkAndZipBodiesByteForByte) {
    // appId 1234 is written as a JSON number, while fileSize stays a string.
    EXPECT_EQ(BuildUploadAddressBody(ApkUpload()),
              R"({"channel":"production","appId":1234,"files":[{"fileName":"game.apk",)"
              R"("fileSize":"4294967296","md5":"0123456789ABCDEF0123456789ABCDEF",)"
              R"("version":"1.2.3-beta","versionCode":"42","packageName":"com.example.game",)"
              R"("sdkVersion":"21","sign":"AA:BB:CC","signType":"3","permissions":)"
              R"(["android.permission.INTERNET","android.permission.CAMERA"]}]})");

    UploadInfo zip;
    zip.appId = "777";
    zip.filePath = "/builds/pc_build.zip";
    zip.fileDescription.fileName = "pc_build.zip";
    zip.fileDescription.fileSize = "0";
    zip.fileDescription.md5 = "D41D8CD98F00B204E9800998ECF8427E";
    // A zip with no APK fields still writes all of them as empty strings, in the same key order.
    EXPECT_EQ(BuildUploadAddressBody(zip),
              R"({"channel":"production","appId":777,"files":[{"fileName":"pc_build.zip",)"
              R"("fileSize":"0","md5":"D41D8CD98F00B204E9800998ECF8427E","version":"",)"
              R"("versionCode":"","packageName":"","sdkVersion":"","sign":"","signType":"",)"
              R"("permissions":[]}]})");
}

TEST(UploadAddressBody, AppIdIsANumberOnlyForAJsonIntegerLiteral) {
    const struct {
        std::string appId;
        std::string written;
    } cases[] = {
        {"1234", "1234"},
        {"0", "0"},
        {"18446744073709551616123", "18446744073709551616123"},
        {"01234", R"("01234")"},
        {"00", R"("00")"},
        {"12a", R"("12a")"},
        {"", R"("")"},
        {"-5", R"("-5")"},
        {"1.5", R"("1.5")"},
        {"1e3", R"("1e3")"},
        {" 12", R"(" 12")"},
        {"12\n", R"("12\n")"},
        {"\xd9\xa3", "\"\xd9\xa3\""},  // an Arabic-Indic digit is not a JSON digit
        {R"(1,"x":2)", R"("1,\"x\":2")"},
    };
    for (const auto& c : cases) {
        UploadInfo info;
        info.appId = c.appId;
        const std::string body = BuildUploadAddressBody(info);
        // Only the text before the files key is compared, so each case checks the appId alone.
        EXPECT_EQ(body.substr(0, body.find(",\"files\"")),
                  R"({"channel":"production","appId":)" + c.written)
            << c.appId;
    }
}

TEST(UploadAddressBody, TextsAreEscapedAsJsonRequiresAndOtherwiseCopiedUnchanged) {
    const struct {
        std::string text;
        std::string written;
    } cases[] = {
        {"plain_name.v2.zip", "plain_name.v2.zip"},
        {R"(say "hi".zip)", R"(say \"hi\".zip)"},
        {R"(back\slash.zip)", R"(back\\slash.zip)"},
        {"tab\there\x01\x1f\x7f.zip", R"(tab\there\u0001\u001F)"s + "\x7f.zip"},
        {"nul\0byte"s, R"(nul\u0000byte)"},
        {"line\r\nfeed", R"(line\r\nfeed)"},
        {"dir/名前 é.apk", "dir/名前 é.apk"},
        {"latin1 \xe9\xff raw", "latin1 \xe9\xff raw"},
    };
    for (const auto& c : cases) {
        UploadInfo info;
        info.fileDescription.fileName = c.text;
        // The same text goes into a plain field and into an array element, so both places must
        // escape it the same way.
        info.fileDescription.permissions = {c.text};
        const std::string body = BuildUploadAddressBody(info);
        EXPECT_NE(body.find(R"("fileName":")" + c.written + R"(","fileSize")"), std::string::npos)
            << body;
        EXPECT_NE(body.find(R"("permissions":[")" + c.written + R"("]}]})"), std::string::npos)
            << body;
    }
}

TEST(UploadStatusBody, BuildCodeThenSuccess) {
    // buildCode is written first, then success as a JSON boolean.
    EXPECT_EQ(BuildUploadStatusBody("", false), R"({"buildCode":"","success":false})");
    EXPECT_EQ(BuildUploadStatusBody("B-2024/07", true),
              R"({"buildCode":"B-2024/07","success":true})");
    EXPECT_EQ(BuildUploadStatusBody("a\"b\\c\n", true),
              R"({"buildCode":"a\"b\\c\n","success":true})");
}

// An independent parser must accept every body, whatever the texts hold.
TEST(StoreMessages, EveryBodyParsesWithAnIndependentJsonParser) {
    UploadInfo odd = ApkUpload();
    odd.appId = "12a";
    // fileName mixes a quote, a backslash, control bytes, a slash, non-ASCII text and a trailing
    // NUL.
    odd.fileDescription.fileName = "q\"uo\\te\x01\t\x1f/ä.apk"s + '\0';
    odd.fileDescription.permissions = {"", "p\"\n"};
    const std::string bodies[] = {
        BuildUploadAddressBody(ApkUpload()),
        BuildUploadAddressBody(UploadInfo()),
        BuildUploadAddressBody(odd),
        BuildUploadStatusBody("", false),
        BuildUploadStatusBody("x\"\\\x02", true),
    };
    const test_support::TempFolder folder("orsinel-bodies");
    for (const auto& body : bodies) {
        const std::string path = folder.Write("body.json", body);
        // json.tool exits with 0 only when the file parses as JSON.
        EXPECT_EQ(test_support::RunProgram({"python3", "-m", "json.tool", path}).exit_code, 0)
            << body;
    }
}

}  // namespace
