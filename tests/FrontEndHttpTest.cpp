// The development front end over HTTP: the sample plug-in and orbel-frontend
// run as children against the suite's store, and curl and redfishtool talk
// to the front end on 127.0.0.1, as a plug-in author would.

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "HttpFrontEnd.h"
#include "TestEnv.h"

using namespace OrbelTest;
using nlohmann::json;

namespace {

const char* const kAdminPassword = "pa:ss-Secret";  // a ":" inside on purpose

class FrontEndHttpTest : public HttpFrontEndTest {
protected:
    static void SetUpTestSuite() {
        StartServices(std::string("# test users\nadmin:") + kAdminPassword +
                      ":Administrator\nro:ro-pw:ReadOnly\nnobody:no-pw:NoAccess\n");
    }

    // curl as `user` ("" for none), with a JSON body when one is given.
    static sHttp Curl(const std::string& method, const std::string& path, const std::string& user,
                      const std::string& body = std::string(), std::vector<std::string> more = {}) {
        if (!user.empty()) more.insert(more.end(), {"-u", user});
        if (!body.empty()) {
            const std::string file = SysrootDir() + "/curl-body";
            WriteFile(file, body);
            more.insert(more.end(),
                        {"-H", "Content-Type: application/json", "--data-binary", "@" + file});
        }
        return HttpFrontEndTest::Curl(method, path, more);
    }

    static std::string Admin() { return std::string("admin:") + kAdminPassword; }

    // Nothing a request used stays in the store once it is answered.
    static void ExpectNoLeftovers() {
        std::vector<std::string> keys;
        for (const char* pattern : {"&&ResourceLock:*", "Corvel:Req:FE*", "&&Corvel:Req:FE*"}) {
            Reply r = RawCommand({"KEYS", pattern});
            ASSERT_TRUE(r);
            for (size_t i = 0; i < r->elements; ++i) keys.push_back(r->element[i]->str);
        }
        EXPECT_TRUE(keys.empty()) << keys.front();
    }
};

TEST_F(FrontEndHttpTest, EveryMethodThroughCurl) {
    // The entry points answer without credentials.
    sHttp r = Curl("GET", "/redfish", "");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.doc, json::parse(R"({"v1":"/redfish/v1/"})"));
    r = Curl("GET", "/redfish/v1", "");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.doc["Systems"], json::parse(R"({"@odata.id":"/redfish/v1/Systems"})"));
    EXPECT_EQ(r.headers["OData-Version"], "4.0");

    r = Curl("GET", "/redfish/v1/Systems/", Admin());
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.doc["Members@odata.count"], 2);

    // A PATCH that is accepted answers the updated document, one that is
    // refused the plug-in's message with its registry text.
    r = Curl("PATCH", "/redfish/v1/Systems/1", Admin(),
             R"({"AssetTag":"O'Brien rack \"7\"","Boot":{"BootSourceOverrideTarget":"Pxe"}})");
    EXPECT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.doc["AssetTag"], "O'Brien rack \"7\"");
    EXPECT_EQ(r.doc["Boot"]["BootSourceOverrideTarget"], "Pxe");
    r = Curl("PATCH", "/redfish/v1/Systems/1", Admin(),
             R"({"Boot":{"BootSourceOverrideTarget":"Floppy"}})");
    EXPECT_EQ(r.status, 400);
    ASSERT_EQ(ErrorId(r), "Base.1.12.PropertyValueNotInList") << r.body;
    const json& msg = r.doc["error"]["@Message.ExtendedInfo"][0];
    EXPECT_EQ(msg["Message"],
              "The value 'Floppy' for the property BootSourceOverrideTarget is not in the list of "
              "acceptable values.");
    EXPECT_EQ(msg["MessageArgs"], json::parse(R"(["Floppy","BootSourceOverrideTarget"])"));
    EXPECT_EQ(msg["MessageSeverity"], "Warning");
    EXPECT_EQ(Curl("GET", "/redfish/v1/Systems/1", Admin()).doc["Boot"]["BootSourceOverrideTarget"],
              "Pxe");

    // An action answers its response data.
    r = Curl("POST", "/redfish/v1/Systems/1/Actions/ComputerSystem.Reset", Admin(),
             R"({"ResetType":"ForceOff"})");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.doc, json::parse(R"({"PowerState":"Off","ResetType":"ForceOff"})"));

    // A create answers 201 with the member and its Location; a delete 204.
    r = Curl("POST", "/redfish/v1/Systems", Admin(), R"({"AssetTag":"new"})");
    EXPECT_EQ(r.status, 201) << r.body;
    EXPECT_EQ(r.headers["Location"], "/redfish/v1/Systems/3");
    EXPECT_EQ(r.doc["@odata.id"], "/redfish/v1/Systems/3");
    r = Curl("HEAD", "/redfish/v1/Systems/3", Admin());
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, "");
    EXPECT_EQ(Curl("DELETE", "/redfish/v1/Systems/3", Admin()).status, 204);
    r = Curl("GET", "/redfish/v1/Systems/3", Admin());
    EXPECT_EQ(r.status, 404);
    EXPECT_EQ(ErrorId(r), "Base.1.12.ResourceMissingAtURI");
    // A resource whose schema serves no delete is refused by the front end.
    r = Curl("DELETE", "/redfish/v1/Systems", Admin());
    EXPECT_EQ(r.status, 405);
    EXPECT_EQ(ErrorId(r), "Base.1.12.ResourceCannotBeDeleted");

    ExpectNoLeftovers();
    // The request hashes carried only fields the plug-in knows.
    const std::string log = ReadFile(SysrootDir() + "/tmp/Redfish/RF_Root.log");
    EXPECT_EQ(log.find("Unexpected data["), std::string::npos) << log;
    EXPECT_EQ(log.find("Unknown value["), std::string::npos) << log;
}

TEST_F(FrontEndHttpTest, UsersAndPrivileges) {
    struct Row {
        const char* method;
        const char* path;
        std::string user;
        int status;
        const char* messageId;  // "" for a success
    };
    const Row rows[] = {
        {"GET", "/redfish/v1/Systems/1", "", 401, "Base.1.12.NoValidSession"},
        {"GET", "/redfish/v1/Systems/1", "admin:wrong", 401, "Base.1.12.NoValidSession"},
        {"GET", "/redfish/v1/Systems/1", "ro:ro-pw", 200, ""},
        {"GET", "/redfish/v1/Systems", "nobody:no-pw", 403, "Base.1.12.InsufficientPrivilege"},
        {"GET", "/redfish/v1/Systems/1", "nobody:no-pw", 403, "Base.1.12.InsufficientPrivilege"},
        {"PATCH", "/redfish/v1/Systems/2", "ro:ro-pw", 403, "Base.1.12.InsufficientPrivilege"},
        {"POST", "/redfish/v1/Systems/2/Actions/ComputerSystem.Reset", "ro:ro-pw", 403,
         "Base.1.12.InsufficientPrivilege"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.method) + " " + row.path + " as " + row.user);
        const std::string body = std::string(row.method) == "GET" ? "" : R"({"AssetTag":"x"})";
        sHttp r = Curl(row.method, row.path, row.user, body);
        EXPECT_EQ(r.status, row.status) << r.body;
        if (row.messageId[0] != '\0') {
            EXPECT_EQ(ErrorId(r), row.messageId);
        }
        if (row.status == 401) {
            EXPECT_EQ(r.headers["WWW-Authenticate"], "Basic realm=\"orbel\"");
        }
    }
    // The plug-in saw who asked and with which privileges.
    const std::string access = ReadFile(SysrootDir() + "/tmp/Redfish/RF_Root.accesslog");
    EXPECT_NE(access.find("PATCH IP[127.0.0.1] AUTH[ro:00000008] URI[/redfish/v1/Systems/2]"),
              std::string::npos)
        << access;
    EXPECT_NE(access.find("AUTH[nobody:00000000] URI[/redfish/v1/Systems/1]"), std::string::npos)
        << access;
    // No password reaches a log.
    EXPECT_EQ(sFront->Output().find(kAdminPassword), std::string::npos);
    EXPECT_EQ(access.find(kAdminPassword), std::string::npos);
    EXPECT_EQ(access.find("ro-pw"), std::string::npos);
    ExpectNoLeftovers();
}

TEST_F(FrontEndHttpTest, HostileInputGetsFourHundreds) {
    std::string deep;
    for (int i = 0; i < 40; ++i) deep += R"({"A":)";
    deep += "1" + std::string(40, '}');
    struct Row {
        const char* what;
        const char* method;
        const char* path;
        std::string body;
        int status;
        const char* messageId;
    };
    const Row rows[] = {
        {"malformed JSON", "PATCH", "/redfish/v1/Systems/1", R"({"AssetTag": )", 400,
         "Base.1.12.MalformedJSON"},
        {"array body", "PATCH", "/redfish/v1/Systems/1", "[1]", 400, "Base.1.12.MalformedJSON"},
        {"empty object", "PATCH", "/redfish/v1/Systems/1", "{}", 400, "Base.1.12.EmptyJSON"},
        {"too deep", "PATCH", "/redfish/v1/Systems/1", deep, 400, "Base.1.12.MalformedJSON"},
        {"apostrophe in a name", "PATCH", "/redfish/v1/Systems/1", R"({"Asset'Tag":"x"})", 400,
         "Base.1.12.PropertyUnknown"},
        {"meta name", "PATCH", "/redfish/v1/Systems/1", R"({"&&TargetURI":"/x"})", 400,
         "Base.1.12.PropertyUnknown"},
        {"NUL in a value", "PATCH", "/redfish/v1/Systems/1", R"({"AssetTag":"a\u0000b"})", 400,
         "Base.1.12.PropertyValueFormatError"},
        {"body over the limit", "PATCH", "/redfish/v1/Systems/1",
         R"({"AssetTag":")" + std::string(70 * 1024, 'x') + "\"}", 413, "Base.1.12.GeneralError"},
        {"unknown URI", "GET", "/redfish/v1/Nowhere", "", 404, "Base.1.12.ResourceMissingAtURI"},
        {"outside the service", "GET", "/etc/passwd", "", 404, "Base.1.12.ResourceMissingAtURI"},
        {"nested key as URI", "GET",
         "/redfish/v1/Systems/1/RF_Root:ComputerSystem:GETQ/ExtendedInfo", "", 404,
         "Base.1.12.ResourceMissingAtURI"},
        {"glob in the path", "GET", "/redfish/v1/Systems/%2A", "", 400, "Base.1.12.InvalidURI"},
        {"query", "GET", "/redfish/v1/Systems?%24filter=Id%20eq%201", "", 501,
         "Base.1.12.QueryNotSupported"},
        {"unsupported method", "PUT", "/redfish/v1/Systems/1", R"({"AssetTag":"x"})", 405,
         "Base.1.12.GeneralError"},
        {"unknown action", "POST", "/redfish/v1/Systems/1/Actions/ComputerSystem.Explode", "{}",
         400, "Base.1.12.ActionNotSupported"},
        {"stale ETag", "PATCH", "/redfish/v1/Systems/1", R"({"AssetTag":"x"})", 412,
         "Base.1.12.PreconditionFailed"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        std::vector<std::string> more;
        if (std::string(row.what) == "stale ETag") more = {"-H", "If-Match: \"no-such-tag\""};
        sHttp r = Curl(row.method, row.path, Admin(), row.body, more);
        EXPECT_EQ(r.status, row.status) << r.body;
        EXPECT_EQ(ErrorId(r), row.messageId) << r.body;
    }

    // A request line that is no HTTP at all.
    EXPECT_EQ(Exchange("\x01\x02 NOT HTTP\r\n\r\n").status, 400);

    // Still serving, nothing changed, nothing left behind.
    EXPECT_TRUE(sFront->IsRunning());
    sHttp r = Curl("GET", "/redfish/v1/Systems/1", Admin());
    EXPECT_EQ(r.status, 200);
    EXPECT_NE(r.doc["AssetTag"], "x");
    ExpectNoLeftovers();
}

TEST_F(FrontEndHttpTest, RedfishToolReadsPatchesAndResets) {
    const std::string host = "127.0.0.1:" + std::to_string(sPort);
    auto tool = [&host](std::vector<std::string> args, int* rc) {
        std::vector<std::string> argv = {
            "/usr/bin/redfishtool", "-r", host, "-S", "Never", "-u", "admin", "-p", kAdminPassword};
        argv.insert(argv.end(), args.begin(), args.end());
        ChildProcess p(argv);
        *rc = p.Start() ? p.Wait(30000) : -2;
        return p.Output();
    };
    int rc = -1;
    json doc = json::parse(tool({"raw", "GET", "/redfish/v1/Systems/2"}, &rc), nullptr, false);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(doc["SerialNumber"], "SMP0002");
    doc = json::parse(
        tool({"raw", "PATCH", "/redfish/v1/Systems/2", "-d", R"({"AssetTag":"RT-2"})"}, &rc),
        nullptr, false);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(doc["AssetTag"], "RT-2");
    // The tool finds the action's target in the system and posts to it.
    tool({"Systems", "-I", "2", "reset", "ForceOff"}, &rc);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(Curl("GET", "/redfish/v1/Systems/2", Admin()).doc["PowerState"], "Off");
    ExpectNoLeftovers();
}

// One HTTP/1.1 exchange on a socket of its own, without a child process: a
// client polling as fast as it can.
sHttp RawHttp(const std::string& method, const std::string& path) {
    const std::string body = method == "POST" ? "{}" : "";
    return HttpFrontEndTest::Exchange(method + " " + path +
                                      " HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                      "Authorization: Basic YWRtaW46cGE6c3MtU2VjcmV0\r\n"
                                      "Content-Type: application/json\r\nContent-Length: " +
                                      std::to_string(body.size()) +
                                      "\r\nConnection: close\r\n\r\n" + body);
}

// A Task document as a client may see it while the task runs: a state that
// is not final, and every message whole (its arguments strings, its text
// filled in).
std::string TaskDocFault(const json& doc) {
    if (!doc.is_object() || !doc["Id"].is_string()) return "no Task document";
    const std::string state = doc.value("TaskState", std::string());
    if (state != "Running") return "state " + state;
    const json& messages = doc["Messages"];
    if (!messages.is_array() || messages.empty()) return "Messages " + messages.dump();
    for (const json& m : messages) {
        const json& args = m["MessageArgs"];
        if (!args.is_array() || args.empty() || !args[0].is_string() || args[0] != doc["Id"] ||
            m.value("Message", std::string("%")).find('%') != std::string::npos) {
            return "message " + m.dump();
        }
    }
    return std::string();
}

TEST_F(FrontEndHttpTest, ActionsAnsweredWithATaskMonitor) {
    const std::string actions = "/redfish/v1/Systems/1/Actions/Oem/";
    // The service lists its tasks.
    EXPECT_EQ(Curl("GET", "/redfish/v1/", "").doc["Tasks"]["@odata.id"], "/redfish/v1/TaskService");
    sHttp r = Curl("GET", "/redfish/v1/TaskService", Admin());
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.doc["CompletedTaskOverWritePolicy"], "Oldest");
    EXPECT_EQ(r.doc["Tasks"]["@odata.id"], "/redfish/v1/TaskService/Tasks");

    // A synchronous action uses up no Task id.
    EXPECT_EQ(Curl("POST", "/redfish/v1/Systems/1/Actions/ComputerSystem.Reset", Admin(),
                   R"({"ResetType":"On"})")
                  .status,
              200);
    r = Curl("POST", actions + "Orbel.SimulatedFirmwareUpdate", Admin(), "{}");
    ASSERT_EQ(r.status, 202) << r.body;
    const std::string monitor = r.headers["Location"];
    const std::string task = r.doc["@odata.id"];
    EXPECT_EQ(task, "/redfish/v1/TaskService/Tasks/1");
    EXPECT_EQ(monitor, task + "/Monitor");
    EXPECT_EQ(r.doc["TaskMonitor"], monitor);
    EXPECT_EQ(TaskDocFault(r.doc), "");

    // While the work goes on (2 s): the Task cannot be cancelled, the monitor
    // answers 202, the Task 200.
    EXPECT_EQ(RawHttp("DELETE", task).status, 409);
    sHttp read = RawHttp("GET", monitor);
    EXPECT_EQ(read.status, 202) << read.body;
    EXPECT_EQ(read.headers["Location"], monitor);
    EXPECT_EQ(RawHttp("GET", task).status, 200);
    r = Curl("GET", "/redfish/v1/TaskService/Tasks", Admin());
    EXPECT_EQ(r.doc["Members"],
              json::parse(R"([{"@odata.id":"/redfish/v1/TaskService/Tasks/1"}])"));

    // Once ended, the monitor answers as the action would have at once.
    EXPECT_TRUE(WaitUntil([&] { return (read = Curl("GET", monitor, Admin())).status != 202; },
                          kTimeoutMs));
    EXPECT_EQ(read.status, 200) << read.body;
    EXPECT_EQ(read.doc["FirmwareVersion"], "1.1.0");
    EXPECT_EQ(Curl("GET", "/redfish/v1/Systems/1", Admin()).doc["BiosVersion"], "1.1.0");
    read = Curl("GET", task, Admin());
    EXPECT_EQ(read.doc["TaskState"], "Completed");
    EXPECT_EQ(read.doc["PercentComplete"], 100);
    EXPECT_EQ(read.doc.count("Oem"), 0u);
    const json& messages = read.doc["Messages"];
    ASSERT_EQ(messages.size(), 6u) << read.body;  // started, 4 steps, completed
    EXPECT_EQ(messages[1]["MessageArgs"], json::array({"1", "20"}));
    EXPECT_EQ(messages[1]["Message"],
              "The task with Id '1' has changed to progress 20 percent complete.");
    EXPECT_EQ(messages[5]["MessageId"], "TaskEvent.1.0.TaskCompletedOK");
    EXPECT_EQ(Curl("DELETE", task, Admin()).status, 204);
    EXPECT_EQ(Curl("GET", monitor, Admin()).status, 404);
    EXPECT_EQ(Curl("GET", task, Admin()).status, 404);

    r = Curl("POST", actions + "Orbel.FailingSelfTest", Admin(), "{}");
    ASSERT_EQ(r.status, 202) << r.body;
    EXPECT_TRUE(WaitUntil(
        [&] { return (read = Curl("GET", r.headers["Location"], Admin())).status != 202; },
        kTimeoutMs));
    EXPECT_EQ(read.status, 409) << read.body;
    EXPECT_EQ(ErrorId(read), "Base.1.12.ResourceInUse");
    read = Curl("GET", r.doc["@odata.id"], Admin());
    EXPECT_EQ(read.doc["TaskState"], "Exception") << read.body;
    EXPECT_EQ(read.doc["Messages"].back()["MessageId"], "TaskEvent.1.0.TaskAborted");
    Reply left = RawCommand({"HLEN", "TaskMonitorAndResourceMapping"});
    EXPECT_EQ(left->integer, 0);
    ExpectNoLeftovers();
}

// 200 tasks, each polled as fast as the front end answers: every 202 body is
// a whole running Task, and the first other answer is the finished
// operation's own (the self test's 409).
TEST_F(FrontEndHttpTest, MonitorsPolledHardNeverRunAhead) {
    constexpr int kClients = 8, kEach = 25;
    std::vector<std::string> faults[kClients];
    OnThreads(kClients, [&faults](int n) {
        auto fault = [&](const std::string& what) { faults[n].push_back(what); };
        for (int i = 0; i < kEach; ++i) {
            sHttp r = RawHttp("POST", "/redfish/v1/Systems/2/Actions/Oem/Orbel.FailingSelfTest");
            if (r.status != 202) {
                fault("POST " + std::to_string(r.status) + " " + r.body);
                continue;
            }
            if (!TaskDocFault(r.doc).empty()) fault("POST body: " + TaskDocFault(r.doc));
            const std::string monitor = r.headers["Location"];
            for (;;) {
                r = RawHttp("GET", monitor);
                if (r.status != 202) break;
                if (!TaskDocFault(r.doc).empty()) fault("202 body: " + TaskDocFault(r.doc));
            }
            if (r.status != 409 || ErrorId(r) != "Base.1.12.ResourceInUse") {
                fault("end " + std::to_string(r.status) + " " + r.body);
            }
        }
    });
    for (const auto& list : faults) EXPECT_TRUE(list.empty()) << list.size() << ": " << list[0];
    // The finished tasks kept are bounded (the follower trims just after the
    // last final state is stored).
    json count;
    EXPECT_TRUE(WaitUntil(
        [&] {
            count = RawHttp("GET", "/redfish/v1/TaskService/Tasks").doc["Members@odata.count"];
            return count.is_number() && count <= 128;
        },
        kTimeoutMs))
        << count;
}

}  // namespace
