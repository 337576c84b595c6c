// RF_Root's own tests, written the way a plug-in author writes them: the
// test kit runs the plug-in with a private store behind the development
// front end, and each test talks HTTP to it.
//
// RF_ROOT_PROGRAM and RF_ROOT_TEMPLATES name the built plug-in and its
// template directory (set by the build's test definition).
#include <cstdlib>
#include <string>

#include "OrbelTestKit.h"

namespace {

using OrbelTestKit::sResponse;

const std::string kSys = "/redfish/v1/Systems/1";

std::string Env(const char* name) {
    const char* v = getenv(name);
    return v != nullptr ? v : "";
}

std::string FirstMessage(const sResponse& r) {
    if (!r.body.is_object() || !r.body.contains("error")) return "<no error>";
    return r.body["error"]["@Message.ExtendedInfo"][0].value("MessageId", std::string());
}

class RF_RootKitTest : public OrbelTestKit::PluginTest<RF_RootKitTest> {
public:
    static OrbelTestKit::sConfig KitConfig() {
        OrbelTestKit::sConfig config;
        config.pluginPath = Env("RF_ROOT_PROGRAM");
        config.templateDir = Env("RF_ROOT_TEMPLATES");
        return config;
    }
};

TEST_F(RF_RootKitTest, ReadsAndUpdates) {
    sResponse r = Kit().Get(kSys);
    ASSERT_EQ(r.status, 200) << r.text;
    EXPECT_EQ(r.body["SerialNumber"], "SMP0001");
    EXPECT_EQ(r.body["Status"]["State"], "Enabled");

    r = Kit().Patch(kSys, {{"AssetTag", "Kit-7"}});
    EXPECT_EQ(r.status, 200) << r.text;
    EXPECT_EQ(Kit().Get(kSys).body["AssetTag"], "Kit-7");

    // The template makes PowerState read-only: refused before the handler.
    r = Kit().Patch(kSys, {{"PowerState", "Off"}});
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(FirstMessage(r), "Base.1.12.PropertyNotWritable");

    EXPECT_EQ(Kit().Patch(kSys, {{"AssetTag", "x"}}, "readonly").status, 403);
    EXPECT_EQ(Kit().Get(kSys, "").status, 401);
}

TEST_F(RF_RootKitTest, CreatesDeletesAndActs) {
    sResponse r = Kit().Post("/redfish/v1/Systems", {{"AssetTag", "Kit VM"}});
    ASSERT_EQ(r.status, 201) << r.text;
    const std::string member = r.Header("Location");
    EXPECT_EQ(r.body["AssetTag"], "Kit VM");
    EXPECT_EQ(Kit().Delete(member).status, 204);
    EXPECT_EQ(Kit().Get(member).status, 404);

    r = Kit().Action(kSys, "ComputerSystem.Reset", {{"ResetType", "ForceOff"}});
    EXPECT_EQ(r.status, 200) << r.text;
    EXPECT_EQ(r.body["PowerState"], "Off");
    EXPECT_EQ(Kit().Action(kSys, "ComputerSystem.Reset", {{"ResetType", "Sideways"}}).status, 400);
}

TEST_F(RF_RootKitTest, ATaskRunsToItsEnd) {
    sResponse r = Kit().Action(kSys, "Oem/Orbel.SimulatedFirmwareUpdate");
    ASSERT_EQ(r.status, 202) << r.text;
    // The monitor's last answer is the action's own.
    r = Kit().WaitTask(r.Header("Location"));
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body["FirmwareVersion"], "1.1.0");
}

// What clients send beyond JSON bodies: any method, headers of their own,
// broken bodies. And the store back at the plug-in's start state.
TEST_F(RF_RootKitTest, RawRequestsAndAReset) {
    OrbelTestKit::sRequest head;
    head.method = "HEAD";
    head.path = kSys;
    sResponse r = Kit().Send(head);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.text, "");

    OrbelTestKit::sRequest broken;
    broken.method = "PATCH";
    broken.path = kSys;
    broken.body = "{\"AssetTag\": ";
    EXPECT_EQ(Kit().Send(broken).status, 400);

    // Credentials as a header of the test's own ("admin:admin-pw").
    OrbelTestKit::sRequest own;
    own.path = kSys;
    own.user = "";
    own.headers = {{"Authorization", "Basic YWRtaW46YWRtaW4tcHc="}};
    EXPECT_EQ(Kit().Send(own).status, 200);

    ASSERT_EQ(Kit().Patch(kSys, {{"AssetTag", "Before reset"}}).status, 200);
    EXPECT_EQ(Kit().Stored(kSys)["AssetTag"], "Before reset");
    std::string why;
    ASSERT_TRUE(Kit().Reset(&why)) << why;
    EXPECT_TRUE(Kit().Stored(kSys)["AssetTag"].is_null());
    EXPECT_TRUE(Kit().Get(kSys).body["AssetTag"].is_null());
    EXPECT_TRUE(Kit().Stored("/redfish/v1/Nowhere").is_null());
}

TEST(RF_RootKit, ANonexistentTemplateDirIsRefused) {
    OrbelTestKit::sConfig config = RF_RootKitTest::KitConfig();
    config.templateDir = "/nonexistent/templates";
    OrbelTestKit::Service service(config);
    std::string why;
    EXPECT_FALSE(service.Start(&why));
    EXPECT_NE(why.find("sConfig::templateDir /nonexistent/templates is not a directory"),
              std::string::npos)
        << why;
}

// One service per test: the second test does not see the first one's change.
class RF_RootFreshKitTest : public OrbelTestKit::PluginTest<RF_RootFreshKitTest> {
public:
    static OrbelTestKit::sConfig KitConfig() {
        OrbelTestKit::sConfig config = RF_RootKitTest::KitConfig();
        config.freshServicePerTest = true;
        return config;
    }
};

TEST_F(RF_RootFreshKitTest, First) {
    EXPECT_EQ(Kit().Patch(kSys, {{"AssetTag", "Carried over?"}}).status, 200);
}

TEST_F(RF_RootFreshKitTest, SecondStartsClean) {
    EXPECT_TRUE(Kit().Get(kSys).body["AssetTag"].is_null());
}

}  // namespace
