/*
 * Tests the APK inspection calls GetApkInfo and GetApkSignature against prebuilt fixture packages.
 * ReadFacts gathers the badging facts into one struct, and ReadSignature captures the console
 * while the signature is read, so a test can check both the return code and what was printed.
 * SetUp points the per-user data and home variables at a fresh temporary folder, so each test has
 * its own profile folder and its own Temp extraction folder beneath it. The cases cover good
 * packages, files that are no package, very long values, a certificate that cannot be read, and
 * file names holding shell syntax or glob patterns that must be taken literally.
 */
#include "cli_app/inspection/apk_info.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "store_client/profile/login_profile.h"
#include "tests/support/apk_fixtures.h"
#include "tests/support/console_capture.h"
#include "tests/support/temp_folder.h"

namespace fs = std::filesystem;

namespace {

using test_support::ApkFixture;

// Reads the first line of a fixture file that stores an expected value beside the packages, such
// as a digest or a count. It returns an empty string if the file does not open.
std::string FirstLineOf(const std::string& name) {
    std::ifstream file(ApkFixture(name));
    std::string line;
    std::getline(file, line);
    return line;
}

// Holds GetApkInfo's return value in read, and the values it writes through its output parameters.
struct ApkFacts {
    bool read = false;
    std::string versionName, versionCode, packageName, sdkVersion;
    std::vector<std::string> permissions;
};

ApkFacts ReadFacts(const std::string& path) {
    ApkFacts facts;
    facts.read = GetApkInfo(path, facts.versionName, facts.versionCode, facts.packageName,
                            facts.sdkVersion, facts.permissions);
    return facts;
}

// code starts at -1, which is none of the result constants these tests compare against.
struct SignatureOutcome {
    int code = -1;
    std::string sign, signType, failure, printed;
};

// The capture lives only around the single call, so printed holds exactly what GetApkSignature
// wrote and nothing from earlier steps.
SignatureOutcome ReadSignature(const std::string& path) {
    SignatureOutcome outcome;
    console_test::ConsoleCapture capture;
    outcome.code = GetApkSignature(path, outcome.sign, outcome.signType, outcome.failure);
    outcome.printed = capture.Text();
    return outcome;
}

// Every test gets its own per-user data folder, so the extraction folder is its own too.
class ApkInspection : public testing::Test {
  protected:
    void SetUp() override {
        // Without the fixtures, every later expectation would fail for an unrelated reason. The
        // variables must be set before anything looks up the profile folder.
        ASSERT_TRUE(test_support::ApkFixturesBuilt());
        ::setenv("XDG_DATA_HOME", home_.File("data").c_str(), 1);
        ::setenv("HOME", home_.Path().c_str(), 1);
    }

    // This is the extraction folder GetApkSignature uses, inside this test's profile folder.
    fs::path TempFolder() const { return GetProfileFolder() + "Temp"; }

    test_support::TempFolder home_;
};

TEST_F(ApkInspection, ReadsEveryFactOfAGoodPackage) {
    ApkFacts facts = ReadFacts(ApkFixture("good.apk"));
    ASSERT_TRUE(facts.read);
    EXPECT_EQ(facts.versionName, "1.2.3");
    EXPECT_EQ(facts.versionCode, "42");
    EXPECT_EQ(facts.packageName, "com.orsinel.sample");
    EXPECT_EQ(facts.sdkVersion, "21");
    EXPECT_EQ(facts.permissions,
              (std::vector<std::string>{"android.permission.INTERNET", "android.permission.CAMERA",
                                        "android.permission.ACCESS_FINE_LOCATION"}));

    SignatureOutcome signature = ReadSignature(ApkFixture("good.apk"));
    EXPECT_EQ(signature.code, kApkSignatureRead);
    EXPECT_EQ(signature.sign, FirstLineOf("good.sha256"));
    EXPECT_EQ(signature.signType, "3");
    EXPECT_EQ(signature.printed, "");
    // After a successful read, the extraction folder has been removed.
    EXPECT_FALSE(fs::exists(TempFolder()));
}

TEST_F(ApkInspection, ReadsVersionNamesWithADashAndPackagesWithoutPermissions) {
    ApkFacts dash = ReadFacts(ApkFixture("dash.apk"));
    ASSERT_TRUE(dash.read);
    EXPECT_EQ(dash.versionName, "2.0-beta");

    ApkFacts quiet = ReadFacts(ApkFixture("noperm.apk"));
    ASSERT_TRUE(quiet.read);
    EXPECT_EQ(quiet.packageName, "com.orsinel.quiet");
    EXPECT_TRUE(quiet.permissions.empty());
}

TEST_F(ApkInspection, CollectsEveryPermissionOfABadgingLongerThanOneRead) {
    ApkFacts facts = ReadFacts(ApkFixture("many.apk"));
    ASSERT_TRUE(facts.read);
    std::vector<std::string> expected;
    // The count comes from many.count, so the expected list follows however many permissions the
    // fixture holds. Each name gets four zero-padded digits; for example, i = 7 gives "..._0007".
    for (int i = 1, count = std::stoi(FirstLineOf("many.count")); i <= count; ++i) {
        char name[80];
        std::snprintf(name, sizeof name,
                      "com.orsinel.many.permission.READ_SOMETHING_RATHER_LONG_%04d", i);
        expected.push_back(name);
    }
    EXPECT_EQ(facts.permissions, expected);
}

TEST_F(ApkInspection, RefusesFilesThatAreNoPackage) {
    // Neither file is a package. A refused read leaves the permissions empty.
    for (const char* name : {"plain.apk", "text.apk"}) {
        ApkFacts facts = ReadFacts(ApkFixture(name));
        EXPECT_FALSE(facts.read) << name;
        EXPECT_TRUE(facts.permissions.empty()) << name;
    }
    // A path that does not exist is refused in the same way.
    EXPECT_FALSE(ReadFacts(home_.File("missing.apk")).read);
}

TEST_F(ApkInspection, ReadsAVersionNameOf50000CharactersWhole) {
    ApkFacts facts = ReadFacts(ApkFixture("longname.apk"));
    EXPECT_TRUE(facts.read);
    EXPECT_EQ(facts.packageName, "com.orsinel.longname");
    // EXPECT_TRUE is used instead of EXPECT_EQ, so a failure prints only the size and the first 80
    // characters rather than 50000.
    EXPECT_TRUE(facts.versionName == std::string(50000, 'a'))
        << facts.versionName.size() << " characters: " << facts.versionName.substr(0, 80);
}

TEST_F(ApkInspection, ReadsADsaSignature) {
    SignatureOutcome signature = ReadSignature(ApkFixture("dsa.apk"));
    EXPECT_EQ(signature.code, kApkSignatureRead);
    EXPECT_EQ(signature.sign, FirstLineOf("dsa.sha256"));
    EXPECT_EQ(signature.signType, "3");
}

TEST_F(ApkInspection, ReportsAMissingSignatureFile) {
    const std::string kNoSignature = "Error: signature file does not exist\n";
    // Every case returns kApkNoSignatureFile and leaves sign and failure empty. Only text.apk,
    // which cannot be extracted at all, prints the extraction error before the missing-signature
    // line.
    const std::pair<const char*, std::string> cases[] = {
        {"v2only.apk", kNoSignature},
        {"unsigned.apk", kNoSignature},
        {"lowersig.apk", kNoSignature},
        {"plain.apk", kNoSignature},
        {"text.apk", "Error: Failed to extract APK to temporary directory.\n" + kNoSignature},
    };
    for (const auto& [name, printed] : cases) {
        SignatureOutcome signature = ReadSignature(ApkFixture(name));
        EXPECT_EQ(signature.code, kApkNoSignatureFile) << name;
        EXPECT_EQ(signature.printed, printed) << name;
        EXPECT_EQ(signature.sign, "") << name;
        EXPECT_EQ(signature.failure, "") << name;
    }
}

TEST_F(ApkInspection, KeepsTheExtractionAfterAnUnreadableCertificate) {
    SignatureOutcome signature = ReadSignature(ApkFixture("badsig.apk"));
    // An unreadable certificate returns kApkNoCertificateVersion and leaves the extracted CERT.RSA
    // in place.
    EXPECT_EQ(signature.code, kApkNoCertificateVersion);
    EXPECT_TRUE(fs::exists(TempFolder() / "META-INF" / "CERT.RSA"));

    // The next extraction starts from an empty folder.
    EXPECT_EQ(ReadSignature(ApkFixture("plain.apk")).code, kApkNoSignatureFile);
    // plain.apk's extraction replaced the earlier contents, so META-INF is gone and only
    // plain.apk's own readme.txt remains.
    EXPECT_FALSE(fs::exists(TempFolder() / "META-INF"));
    EXPECT_TRUE(fs::exists(TempFolder() / "readme.txt"));
}

TEST_F(ApkInspection, NoFileNameRunsAnything) {
    const fs::path work = fs::path(home_.File("work"));
    fs::create_directory(work);
    // The name holds quotes, command substitutions, a separator and backticks. If any of these
    // reached a shell, a marker file m1, m2 or m3 would appear.
    const std::string hostile = "my build 'q' \"d\" $(touch m1) ; touch m2 ; `touch m3` &.apk";
    fs::copy_file(ApkFixture("good.apk"), work / hostile);
    // The leading dash could be read as an option if the name were passed unguarded.
    fs::copy_file(ApkFixture("good.apk"), work / "-o.apk");
    // Were "x*.apk" expanded, the signed neighbour would be extracted beside it.
    fs::copy_file(ApkFixture("v2only.apk"), work / "x*.apk");
    fs::copy_file(ApkFixture("good.apk"), work / "xy.apk");

    auto previous = fs::current_path();
    fs::current_path(work);
    // Each name is tried as an absolute path, as a path relative to the working folder, and as the
    // bare dash name.
    for (const std::string& path : {(work / hostile).string(), hostile, std::string("-o.apk")}) {
        ApkFacts facts = ReadFacts(path);
        EXPECT_TRUE(facts.read) << path;
        EXPECT_EQ(facts.packageName, "com.orsinel.sample") << path;
        SignatureOutcome signature = ReadSignature(path);
        EXPECT_EQ(signature.code, kApkSignatureRead) << path << signature.printed;
        EXPECT_EQ(signature.sign, FirstLineOf("good.sha256")) << path;
    }
    // x*.apk holds v2only content, so reading that exact file finds no signature file.
    EXPECT_EQ(ReadSignature("x*.apk").code, kApkNoSignatureFile);
    fs::current_path(previous);

    for (const char* marker : {"m1", "m2", "m3"}) {
        EXPECT_FALSE(fs::exists(work / marker)) << marker;
        // The markers are checked both in the work folder and in the folder the test started in,
        // because a command could run in either.
        EXPECT_FALSE(fs::exists(previous / marker)) << marker;
    }
}

// unzip takes its archive's name as a pattern. Each package here holds a signature block only
// when the test expects one, and its neighbours, which the name would match as a pattern, the
// opposite: extracting a neighbour instead, or as well, changes the outcome.
TEST_F(ApkInspection, AWildcardInAFileNameStandsForItself) {
    const fs::path work = fs::path(home_.File("wild"));
    fs::create_directory(work);
    const struct {
        const char* name;
        const char* package;
        std::vector<const char*> neighbours;  // all of the other kind
        int code;
    } cases[] = {
        {"x*.apk", "v2only.apk", {"xy.apk"}, kApkNoSignatureFile},
        {"q?.apk", "v2only.apk", {"qq.apk"}, kApkNoSignatureFile},
        {"[ab].apk", "good.apk", {"a.apk", "b.apk"}, kApkSignatureRead},
        {"[!c].apk", "good.apk", {"d.apk"}, kApkSignatureRead},
        {"g\\*.apk", "good.apk", {"g\\x.apk", "gx.apk"}, kApkSignatureRead},
    };
    for (const auto& c : cases) {
        // Neighbours always hold the opposite kind of package from the case's own file, so
        // matching one would flip the outcome.
        const std::string other = c.code == kApkSignatureRead ? "v2only.apk" : "good.apk";
        // The folder is rebuilt for each case, so no neighbour from an earlier case can match.
        fs::remove_all(work);
        fs::create_directory(work);
        fs::copy_file(ApkFixture(c.package), work / c.name);
        for (const char* neighbour : c.neighbours)
            fs::copy_file(ApkFixture(other), work / neighbour);
        SignatureOutcome signature = ReadSignature((work / c.name).string());
        EXPECT_EQ(signature.code, c.code) << c.name << ": " << signature.printed;
        EXPECT_EQ(signature.printed,
                  c.code == kApkSignatureRead ? "" : "Error: signature file does not exist\n")
            << c.name;
    }
}

}  // namespace
