/*
 * Tests the upload and account models, ModelProvider, the command view model and
 * CreateCommandView. The models are driven through HandleAction with Variant parameters and a
 * result, or through their plugin callbacks, and EventLog records what they notify. ModelProvider
 * and the models it makes are process-wide. So the fallback test runs in a fresh process, and
 * KeptViewModel keeps view models alive for the whole run while removing their bindings when a
 * test ends. AppModelsTest gives each test its own user folders under a temporary home.
 */
#include "cli_app/mvc/app_models.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "cli_app/mvc/command_ids.h"
#include "cli_app/mvc/command_startup.h"
#include "cli_app/mvc/command_view_model.h"
#include "cli_app/mvc/model_provider.h"
#include "console_framework/view.h"
#include "store_client/profile/login_profile.h"
#include "tests/peers/fake_store/test_environment.h"
#include "tests/support/apk_fixtures.h"
#include "tests/support/temp_folder.h"

namespace {

namespace fs = std::filesystem;
using brinde::ModelProvider;
using namespace brinde;  // the command, property, model and event ids
using framework::Variant;

// The last payload of each event a model notified.
struct EventLog {
    // The log itself is the subscriber. Each notification overwrites last[event] with a copy of
    // the payload, which is dereferenced, so this listens only to notifications that carry a
    // payload.
    void Listen(framework::Model& model, int event) {
        model.Subscribe(event, this, [this, event](Variant* payload) { last[event] = *payload; });
    }
    std::map<int, Variant> last;
};

// Values of "upload_target_platform", and a "transfer_protocol" that names no protocol.
constexpr int kZipPlatform = 2;
constexpr int kApkPlatform = 3;
constexpr int kUnknownProtocol = kHttpProtocol + 1;

// Builds the keys the upload model reads from its parameters. app_id is the same in every call.
Variant UploadParams(const std::string& path, int platform, int protocol) {
    Variant params;
    params["app_id"] = Variant("42");
    params["upload_target_platform"] = Variant(platform);
    params["upload_path"] = Variant(path);
    params["transfer_protocol"] = Variant(protocol);
    return params;
}

class AppModelsTest : public ::testing::Test {
  protected:
    void SetUp() override { fake_store::UsePrivateUserFolders(home); }
    test_support::TempFolder home;
};

TEST_F(AppModelsTest, RefusesAnApkWhoseFactsCannotBeReadWithoutARequest) {
    ASSERT_TRUE(test_support::ApkFixturesBuilt());
    const std::string signature_text =
        "Failed to obtain the application signature information, please check the application "
        "signature information.";
    const struct {
        const char* apk;
        std::int64_t code;
        std::string text;
    } cases[] = {
        {"text.apk", 1010, "Failed to get apk information!"},
        {"plain.apk", 1010, "Failed to get apk information!"},
        {"unsigned.apk", 1011, signature_text},
        {"v2only.apk", 1011, signature_text},
    };
    // One model serves every case, and each case still gets its own code and text: 1010 when the
    // package facts cannot be read, and 1011 when the signature cannot be.
    brinde::UploadModel model;
    for (const auto& c : cases) {
        Variant params =
            UploadParams(test_support::ApkFixture(c.apk), kApkPlatform, kSliceProtocol);
        Variant result(Variant::Object);
        EXPECT_FALSE(model.HandleAction(kModelAction, &params, &result)) << c.apk;
        EXPECT_EQ(result.GetInt64("err_code", -1), c.code) << c.apk;
        EXPECT_STREQ(result.GetString("err_info", "-"), c.text.c_str()) << c.apk;
    }
}

TEST_F(AppModelsTest, RefusesWhatItCannotHandleAndLeavesTheResultAlone) {
    std::ofstream(home.File("build.zip")) << "zip";
    brinde::UploadModel upload;
    brinde::AccountModel account;
    // A readable zip with an unknown protocol. The following calls also try a wrong action id, a
    // null result and null parameters.
    Variant unknown_protocol = UploadParams(home.File("build.zip"), kZipPlatform, kUnknownProtocol);
    Variant result(Variant::Object);
    EXPECT_FALSE(upload.HandleAction(kModelAction, &unknown_protocol, &result));
    EXPECT_FALSE(upload.HandleAction(kModelAction + 1, &unknown_protocol, &result));
    EXPECT_FALSE(upload.HandleAction(kModelAction, &unknown_protocol, nullptr));
    EXPECT_FALSE(upload.HandleAction(kModelAction, nullptr, &result));
    EXPECT_FALSE(account.HandleAction(kModelAction, nullptr, nullptr));
    EXPECT_FALSE(account.HandleAction(kModelAction - 1, &unknown_protocol, nullptr));
    // Not one of the refusals wrote an error into the result.
    EXPECT_FALSE(result.Has("err_code"));
    EXPECT_FALSE(result.Has("err_info"));
}

// The description holds only for the file as it was opened: a path that names no regular file
// any more, or a file that grows while its MD5 is taken, is refused before any request. (An
// unknown protocol would leave the result untouched had the model gone on.)
TEST_F(AppModelsTest, RefusesAFileThatIsGoneOrChangesWhileItIsDescribed) {
    const std::string growing = home.File("growing.zip");
    std::ofstream(growing).close();
    // 256 MiB means taking the MD5 lasts a while, so the writer appends during it.
    fs::resize_file(growing, std::uintmax_t{256} << 20);  // sparse: an MD5 pass of a while
    // A FIFO is no regular file, so it must be refused like the missing path.
    ASSERT_EQ(::mkfifo(home.File("fifo.zip").c_str(), 0600), 0);
    std::atomic<bool> stop{false};
    std::atomic<int> appended{0};
    std::thread writer([&] {
        std::ofstream file(growing, std::ios::binary | std::ios::app);
        while (!stop) {
            file << 'A' << std::flush;
            ++appended;
        }
    });
    while (appended == 0) std::this_thread::yield();

    brinde::UploadModel model;
    for (const std::string& path : {home.File("missing.zip"), home.File("fifo.zip"), growing}) {
        Variant params = UploadParams(path, kZipPlatform, kUnknownProtocol);
        Variant result(Variant::Object);
        EXPECT_FALSE(model.HandleAction(kModelAction, &params, &result)) << path;
        EXPECT_EQ(result.GetInt64("err_code", -1), 999) << path;
        EXPECT_STREQ(result.GetString("err_info", "-"),
                     "The file changed while it was being uploaded.")
            << path;
    }
    // The writer is stopped and joined before the test ends and its folder is removed.
    stop = true;
    writer.join();
}

TEST_F(AppModelsTest, NotifiesOutcomesWithTheirIntegerWidths) {
    brinde::UploadModel model;
    // Calls the callbacks through the plugin interface, the way the upload service reaches the
    // model.
    platform_service::UploadServicePlugin& plugin = model;
    EventLog log;
    log.Listen(model, kRequestFinishedEvent);
    log.Listen(model, kUploadFinishedEvent);

    plugin.OnGetUploadUrlFinish(-7, "store says no");
    EXPECT_EQ(log.last[kRequestFinishedEvent].GetInt64("err_code", 0), -7);
    EXPECT_STREQ(log.last[kRequestFinishedEvent].GetString("err_info"), "store says no");

    const struct {
        std::uint64_t code;
        std::int64_t notified;
    } widths[] = {{0, 0}, {999, 999}, {(1ull << 32) + 999, 999}, {0xFFFFFFFFull, -1}};
    for (const auto& w : widths) {
        plugin.OnUploadFinish({w.code, "m", "url", "B-1"});
        const Variant& notified = log.last[kUploadFinishedEvent];
        EXPECT_EQ(notified.GetInt64("err_code", 12345), w.notified) << w.code;
        EXPECT_STREQ(notified.GetString("err_info"), "m");
        EXPECT_STREQ(notified.GetString("build_code"), "B-1");
    }
}

// Exposes the account model's result callback, which the plugin calls from the task loop.
class ReportingAccountModel : public brinde::AccountModel {
  public:
    // Stores the result in the inherited loginResult, then runs OnPasswordFinish, in that order.
    void Finish(const platform_service::PasswordLoginResult& result) {
        loginResult = result;
        OnPasswordFinish(result);
    }
};

TEST_F(AppModelsTest, AFailedLoginClearsTheProfileBeforeItIsReported) {
    WriteProfile(R"({"Account":{"username":"earlier"}})");
    ReportingAccountModel model;
    std::string profile_when_notified = "not notified";
    // The profile is read at the moment of notification, so an empty string shows it was cleared
    // before the event was sent.
    model.Subscribe(kRequestFinishedEvent, this, [&](Variant* payload) {
        profile_when_notified = ReadProfile();
        EXPECT_EQ(payload->GetInt64("err_code", 0), 501);
        EXPECT_STREQ(payload->GetString("err_info"), "Something went wrong!");
    });
    model.Finish({501, "Something went wrong!"});
    EXPECT_EQ(profile_when_notified, "");
}

// A login that cannot be saved is a failure that names the reason, whether it was to store a
// token or to clear an earlier one.
// Where no profile can be, a sign-in cannot be kept, while a refusal has no sign-in to end.
TEST_F(AppModelsTest, ALoginWhoseProfileCannotBeSavedIsReportedAsAFailure) {
    // A file now stands where the data folder belongs, so no profile can be written.
    fs::remove_all(home.File("data"));
    std::ofstream(home.File("data")) << "a file where the data folder belongs";
    const struct {
        platform_service::PasswordLoginResult outcome;
        std::int64_t code;
        const char* text;
    } cases[] = {
        {{0, ""}, 999, "cannot save the login profile: Not a directory"},
        {{400, "Incorrect username or password "}, 400, "Incorrect username or password "},
    };
    for (const auto& c : cases) {
        ReportingAccountModel model;
        EventLog log;
        log.Listen(model, kRequestFinishedEvent);
        model.Finish(c.outcome);
        const Variant& notified = log.last[kRequestFinishedEvent];
        EXPECT_EQ(notified.GetInt64("err_code", 0), c.code) << c.outcome.code;
        EXPECT_STREQ(notified.GetString("err_info"), c.text) << c.outcome.code;
        EXPECT_FALSE(notified.Has("profile_kept")) << c.outcome.code;
    }
}

TEST(ModelProviderTest, FallsBackToAnEmptyModelUntilTheProviderExists) {
    // The provider is process-wide and never destroyed; a fork would inherit one made by an
    // earlier test, so the check runs in a fresh run of this test binary.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // In the child process, before any provider exists, the upload request gives an empty object
    // as its refusal, the login sets no accepted property, and the account model is an EmptyModel.
    // The child exits with 0 only if all three hold.
    EXPECT_EXIT(
        {
            auto view_model = brinde::CreateViewModel(kCommandViewModelType);
            auto* command_view_model = dynamic_cast<brinde::CommandViewModel*>(view_model.get());
            Variant params = UploadParams("/nonexistent.zip", kZipPlatform, kSliceProtocol);
            command_view_model->RequestUpload(&params);
            command_view_model->RequestLogin(&params);
            const Variant* refusal = view_model->FindProperty(kUploadUrlResultProperty);
            const bool empty_refusal = refusal != nullptr && refusal->IsObject() &&
                                       !refusal->Has("err_code") && !refusal->Has("err_info");
            const bool login_ignored = view_model->FindProperty(kLoginAcceptedProperty) == nullptr;
            const bool empty_model = dynamic_cast<brinde::EmptyModel*>(
                                         ModelProvider::GetModel(kAccountModelType)) != nullptr;
            std::exit(empty_refusal && login_ignored && empty_model ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(ModelProviderTest, CreatesEachModelOnceAndNoneForAnUnknownType) {
    // The second call creates nothing new: the same account model comes back from every lookup.
    ModelProvider::CreateInstance();
    ModelProvider::CreateInstance();
    framework::Model* account = ModelProvider::GetModel(kAccountModelType);
    EXPECT_NE(dynamic_cast<brinde::AccountModel*>(account), nullptr);
    EXPECT_EQ(ModelProvider::GetModel(kAccountModelType), account);
    EXPECT_NE(dynamic_cast<brinde::UploadModel*>(ModelProvider::GetModel(kUploadModelType)),
              nullptr);
    const int unknown_type = kUploadModelType + 1;
    // An unknown type gives null on every lookup.
    EXPECT_EQ(ModelProvider::GetModel(unknown_type), nullptr);
    EXPECT_EQ(ModelProvider::GetModel(unknown_type), nullptr);
}

// A started view model stays subscribed to the process-wide models, as in a run, where it lives
// until exit. So it is kept for the process, and its bindings go when the test ends.
class KeptViewModel {
  public:
    // A copy of the pointer goes into the process-wide list, so the view model is never destroyed.
    // The destructor only removes the bindings, so callbacks that capture test locals are not
    // called after the test.
    KeptViewModel() { Kept().push_back(view_model); }
    ~KeptViewModel() { view_model->UnbindAll(); }
    KeptViewModel(const KeptViewModel&) = delete;
    KeptViewModel& operator=(const KeptViewModel&) = delete;

    framework::ViewModel* operator->() const { return view_model.get(); }

  private:
    // A function-local static, filled for the whole run and never cleared.
    static std::vector<std::shared_ptr<framework::ViewModel>>& Kept() {
        static std::vector<std::shared_ptr<framework::ViewModel>> kept;
        return kept;
    }

    // The member initializer runs before the constructor body, so Kept receives a live view model.
    std::shared_ptr<framework::ViewModel> view_model =
        brinde::CreateViewModel(kCommandViewModelType);
};

TEST_F(AppModelsTest, TheViewModelCarriesRefusalsAndEventsToItsProperties) {
    std::vector<std::pair<int, std::int64_t>> seen;
    KeptViewModel view_model;
    for (int property : {kLoginResultProperty, kUploadUrlResultProperty, kUploadResultProperty}) {
        // Each binding records the property and its err_code, or -1 if there is none.
        view_model->Bind(
            property,
            [&seen, property](Variant* value, Variant*) {
                seen.emplace_back(property, value->GetInt64("err_code", -1));
            },
            false);
    }
    // The expected list holds each event once, so the second Start must not add subscriptions.
    view_model->Start(nullptr);
    view_model->Start(nullptr);  // a second start subscribes nothing twice

    // A text file named as an APK is refused with 1010.
    std::ofstream(home.File("text.apk")) << "not a package";
    Variant apk = UploadParams(home.File("text.apk"), kApkPlatform, kHttpProtocol);
    view_model->ExecuteCommand(kUploadCommand, &apk);
    std::ofstream(home.File("build.zip")) << "zip";
    // The unknown protocol gives a refusal without err_code, which is recorded as -1.
    Variant unknown_protocol = UploadParams(home.File("build.zip"), kZipPlatform, kUnknownProtocol);
    view_model->ExecuteCommand(kUploadCommand, &unknown_protocol);
    // An unknown command adds nothing to seen.
    view_model->ExecuteCommand(7, &apk);  // no such command

    Variant login_outcome = Variant(Variant::Object);
    login_outcome["err_code"] = Variant(400);
    ModelProvider::GetModel(kAccountModelType)->Notify(kRequestFinishedEvent, &login_outcome);
    // A notification without a payload adds nothing to seen.
    ModelProvider::GetModel(kAccountModelType)->Notify(kRequestFinishedEvent, nullptr);
    Variant upload_outcome = Variant(Variant::Object);
    upload_outcome["err_code"] = Variant(999);
    ModelProvider::GetModel(kUploadModelType)->Notify(kUploadFinishedEvent, &upload_outcome);

    const std::vector<std::pair<int, std::int64_t>> expected = {{kUploadUrlResultProperty, 1010},
                                                                {kUploadUrlResultProperty, -1},
                                                                {kLoginResultProperty, 400},
                                                                {kUploadResultProperty, 999}};
    EXPECT_EQ(seen, expected);
}

TEST(CommandStartupTest, MakesACommandViewBoundToACommandViewModel) {
    // One past the command view model type names no view model.
    EXPECT_EQ(brinde::CreateViewModel(kCommandViewModelType + 1), nullptr);
    const std::shared_ptr<AppBaseView> view = brinde::CreateCommandView();
    ASSERT_NE(view, nullptr);
    framework::ViewModel* view_model = view->GetViewModel();
    ASSERT_NE(dynamic_cast<brinde::CommandViewModel*>(view_model), nullptr);
    // On the view model the command view holds, Bind returns false for each of the three result
    // properties, and true below for kLoginAcceptedProperty.
    for (int property : {kLoginResultProperty, kUploadUrlResultProperty, kUploadResultProperty}) {
        EXPECT_FALSE(view_model->Bind(
            property, [](Variant*, Variant*) {}, false))
            << property;
    }
    EXPECT_TRUE(view_model->Bind(
        kLoginAcceptedProperty, [](Variant*, Variant*) {}, false));
}

}  // namespace
