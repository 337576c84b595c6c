// The front end's event service: events raised by plug-in threads through
// the library reach Server-Sent Events streams and a push subscription, each
// once and in queue order, and nothing stays behind in the store.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "ChildProcess.h"
#include "HttpFrontEnd.h"
#include "ObjectModelFixture.h"
#include "StoreTreeReader.h"
#include "ZRedfishEvent.h"

using namespace Orbel;
using namespace OrbelTest;
using nlohmann::json;

namespace {

constexpr int kTimeoutMs = 60000;
const char* const kAuth = "Authorization: Basic YWRtaW46YWRtaW4tcHc=\r\n";  // admin:admin-pw
const char* const kIds[4] = {"ResourceEvent.1.0.ResourceRemoved", "ResourceEvent.1.0.ResourceAdded",
                             "TaskEvent.1.0.TaskStarted", "Base.1.12.Success"};

// A raw HTTP client connection that gathers everything the server sends on
// a thread of its own (or, `reading` false, never reads: a stalled client).
class Conn {
public:
    Conn(int port, const std::string& request, bool reading = true)
        : mFd(HttpFrontEndTest::Connect(port)) {
        if (mFd >= 0 && write(mFd, request.data(), request.size()) < 0) {
            close(mFd);
            mFd = -1;
        }
        if (mFd >= 0 && reading) mThread = std::thread([this] { _Read(); });
    }
    ~Conn() {
        if (mFd >= 0) shutdown(mFd, SHUT_RDWR);
        if (mThread.joinable()) mThread.join();
        if (mFd >= 0) close(mFd);
    }
    std::string Text() {
        std::lock_guard<std::mutex> lk(mMutex);
        return mText;
    }
    bool Closed() const { return mClosed; }
    // The (id, data) pairs of the stream so far.
    std::vector<std::pair<std::string, json>> Events() {
        std::vector<std::pair<std::string, json>> out;
        const std::string t = Text();
        for (size_t at = t.find("\nid: "); at != std::string::npos; at = t.find("\nid: ", at + 1)) {
            const size_t idEnd = t.find('\n', at + 5);
            const size_t data = t.find("data: ", idEnd);
            const size_t dataEnd = t.find('\n', data);
            if (idEnd == std::string::npos || data != idEnd + 1 || dataEnd == std::string::npos)
                break;
            out.emplace_back(t.substr(at + 5, idEnd - at - 5),
                             json::parse(t.substr(data + 6, dataEnd - data - 6), nullptr, false));
        }
        return out;
    }
    bool WaitEvents(size_t n, int timeoutMs = kTimeoutMs) {
        WaitUntil([&] { return mClosed || Events().size() >= n; }, timeoutMs);
        return Events().size() >= n;
    }

private:
    void _Read() {
        char buf[65536];
        ssize_t n;
        while ((n = read(mFd, buf, sizeof buf)) > 0) {
            std::lock_guard<std::mutex> lk(mMutex);
            mText.append(buf, static_cast<size_t>(n));
        }
        mClosed = true;
    }
    int mFd;
    std::mutex mMutex;
    std::string mText;
    std::atomic<bool> mClosed{false};
    std::thread mThread;
};

// A local push destination: answers every POST 204 and keeps its bodies.
class Listener {
public:
    Listener() : mFd(socket(AF_INET, SOCK_STREAM, 0)) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        bind(mFd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        listen(mFd, 8);
        getsockname(mFd, reinterpret_cast<sockaddr*>(&a), &len);
        mPort = ntohs(a.sin_port);
        mThread = std::thread([this] { _Serve(); });
    }
    ~Listener() {
        shutdown(mFd, SHUT_RDWR);
        mThread.join();
        close(mFd);
    }
    int Port() const { return mPort; }
    std::vector<json> Bodies() {
        std::lock_guard<std::mutex> lk(mMutex);
        return mBodies;
    }

private:
    void _Serve() {
        int c;
        while ((c = accept(mFd, nullptr, nullptr)) >= 0) {
            std::string in;
            char buf[65536];
            ssize_t n;
            while ((n = read(c, buf, sizeof buf)) > 0) {
                in.append(buf, static_cast<size_t>(n));
                const size_t head = in.find("\r\n\r\n");
                if (head == std::string::npos) continue;
                size_t cl = in.find("Content-Length: ");
                if (cl == std::string::npos) cl = in.find("content-length: ");
                const size_t len =
                    cl == std::string::npos ? 0 : strtoul(in.c_str() + cl + 16, nullptr, 10);
                if (in.size() < head + 4 + len) continue;
                {
                    std::lock_guard<std::mutex> lk(mMutex);
                    mBodies.push_back(json::parse(in.substr(head + 4, len), nullptr, false));
                }
                const char ok[] = "HTTP/1.1 204 No Content\r\n\r\n";
                if (write(c, ok, sizeof ok - 1) < 0) break;
                in.erase(0, head + 4 + len);
            }
            close(c);
        }
    }
    int mFd;
    int mPort = 0;
    std::mutex mMutex;
    std::vector<json> mBodies;
    std::thread mThread;
};

class EventServiceTest : public ObjectModelTest {
protected:
    void SetUp() override {
        ObjectModelTest::SetUp();
        const std::string users = SysrootDir() + "/event-users";
        WriteFile(users, "admin:admin-pw:Administrator\n");
        mFront.reset(new ChildProcess({BuiltProgram("tools/frontend/orbel-frontend"), "--users",
                                       users, "--quiet", "--registries",
                                       SourceDir() + "/tools/frontend/registries"}));
        ASSERT_TRUE(mFront->Start());
        ASSERT_TRUE(mFront->WaitForOutput("/ (store ", kTimeoutMs)) << mFront->Output();
        const std::string out = mFront->Output();
        mPort = atoi(out.c_str() + out.find("http://127.0.0.1:") + 17);
        // One answered request before the concurrent ones: the HTTP library
        // sets up its shared tables on the first request it parses.
        ASSERT_EQ(Http("GET", "/redfish/v1/EventService").first, 200);
    }
    void TearDown() override {
        if (mFront && mFront->Signal(SIGTERM)) {
            EXPECT_EQ(mFront->Wait(kTimeoutMs), 0) << mFront->Output();
        }
        ObjectModelTest::TearDown();
    }

    std::string Get(const std::string& path, const std::string& headers = std::string()) {
        return "GET " + path + " HTTP/1.1\r\nHost: t\r\n" + kAuth + headers + "\r\n";
    }
    // One request on a connection of its own: status and body.
    std::pair<int, json> Http(const std::string& method, const std::string& path,
                              const std::string& body = std::string()) {
        const sHttp r = HttpFrontEndTest::Exchange(
            method + " " + path + " HTTP/1.1\r\nHost: t\r\nConnection: close\r\n" + kAuth +
                "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
                "\r\n\r\n" + body,
            mPort);
        return {r.status, r.doc};
    }
    // Waits until `n` streams and subscriptions are listed (a stream is
    // listed once the front end has taken its request).
    int Listed() {
        return Http("GET", "/redfish/v1/EventService/Subscriptions")
            .second.value("Members@odata.count", 0);
    }
    void WaitListed(int n) {
        WaitUntil([&] { return Listed() >= n; }, 30000);
    }
    // A subscription to `port`; its URI.
    std::string Subscribe(int port, const std::string& extra = std::string()) {
        auto r = Http("POST", "/redfish/v1/EventService/Subscriptions",
                      R"({"Destination":"http://127.0.0.1:)" + std::to_string(port) +
                          R"(/events","Protocol":"Redfish","Context":"ctx")" + extra + "}");
        EXPECT_EQ(r.first, 201) << r.second.dump();
        return r.second.value("@odata.id", std::string());
    }

    // `perThread` events from each of 4 threads, raised as a plug-in does.
    void Raise(int perThread) {
        OnThreads(4, [perThread](int t) {
            for (int i = 0; i < perThread; ++i) {
                auto* ev = new ZRedfishEvent("Load");
                ZJsonObject* rec = ev->CreateEventRecord(kIds[t], "event", nullptr);
                ev->EventRecord_AppendMessageArgs(rec, std::to_string(t));
                ev->EventRecord_AppendMessageArgs(rec, std::to_string(i));
                ZApplication::SendRedfishEvent(ev);
            }
        });
    }

    // Each (thread, i) once, in raising order per thread; the sequence seen.
    static std::vector<std::string> Check(const std::vector<json>& docs, int perThread,
                                          std::set<int> threads = {0, 1, 2, 3}) {
        std::vector<int> next(4, 0);
        std::vector<std::string> seq;
        for (const json& d : docs) {
            if (!d.is_object()) {
                ADD_FAILURE() << "not an event: " << d.dump();
                continue;
            }
            const json& args = d["Events"][0]["MessageArgs"];
            const int t = std::stoi(args[0].get<std::string>());
            EXPECT_TRUE(threads.count(t)) << d.dump();
            EXPECT_EQ(std::stoi(args[1].get<std::string>()), next[t]++) << d.dump();
            seq.push_back(args[0].get<std::string>() + "." + args[1].get<std::string>());
        }
        for (int t : threads) EXPECT_EQ(next[t], perThread) << "thread " << t;
        return seq;
    }
    static std::vector<json> Docs(Conn& c) {
        std::vector<json> out;
        for (auto& e : c.Events()) out.push_back(e.second);
        return out;
    }

    std::unique_ptr<ChildProcess> mFront;
    int mPort = 0;
};

TEST_F(EventServiceTest, EventsFromFourThreadsReachStreamsAndSubscriptionOnceInOrder) {
    const int kPer = 250;
    Listener good;
    // Two dead destinations (nothing listens), retried once a second.
    ASSERT_EQ(Http("PATCH", "/redfish/v1/EventService",
                   R"({"DeliveryRetryAttempts":1,"DeliveryRetryIntervalSeconds":1})")
                  .first,
              200);
    int deadPort;
    {
        Listener gone;
        deadPort = gone.Port();
    }
    const std::string goodSub = Subscribe(good.Port());
    const std::string suspended = Subscribe(deadPort, R"(,"DeliveryRetryPolicy":"SuspendRetries")");
    const std::string terminated = Subscribe(deadPort);
    Conn a(mPort, Get("/redfish/v1/EventService/SSE"));
    auto b = std::make_unique<Conn>(
        mPort, Get("/redfish/v1/EventService/SSE", "Accept: text/event-stream\r\n"));
    Conn filtered(
        mPort, Get("/redfish/v1/EventService/SSE?$filter=RegistryPrefix%20eq%20'TaskEvent'"
                   "%20or%20(MessageId%20eq%20'Base.Success'%20and%20EventType%20ne%20'Other')"));
    Conn stalled(mPort, Get("/redfish/v1/EventService/SSE"), false);
    WaitListed(7);
    // Open streams are bounded.
    auto extra = Http("GET", "/redfish/v1/EventService/SSE");
    EXPECT_EQ(extra.first, 503) << extra.second.dump();

    Raise(kPer);
    ASSERT_TRUE(a.WaitEvents(4 * kPer));
    ASSERT_TRUE(b->WaitEvents(4 * kPer));
    ASSERT_TRUE(filtered.WaitEvents(2 * kPer));
    WaitUntil([&] { return good.Bodies().size() >= 4u * kPer; }, kTimeoutMs);
    const auto seqA = Check(Docs(a), kPer);
    EXPECT_EQ(Check(Docs(*b), kPer), seqA);
    Check(Docs(filtered), kPer, {2, 3});
    EXPECT_EQ(Check(good.Bodies(), kPer), seqA);
    EXPECT_EQ(good.Bodies()[0].value("Context", ""), "ctx");
    const json rec = Docs(a)[0]["Events"][0];
    EXPECT_EQ(rec["EventType"], "Alert");
    EXPECT_EQ(rec["MemberId"], "0");

    // The dead destinations: one suspended, one gone.
    WaitUntil([&] { return Http("GET", terminated).first == 404; }, 20000);
    EXPECT_EQ(Http("GET", terminated).first, 404);
    EXPECT_EQ(Http("GET", suspended).second["Status"]["State"], "Disabled");
    EXPECT_EQ(Http("GET", goodSub).second["Status"]["State"], "Enabled");

    // Nothing stays in the store.
    std::vector<std::string> keys;
    RedisConn c = RawConnect();
    ASSERT_TRUE(ListStoreKeys(c.get(), "&&[0-9]*", keys));
    EXPECT_TRUE(keys.empty()) << keys.size() << " " << keys.front();
    EXPECT_EQ(RawCommand({"LLEN", "redisEventQueue"})->integer, 0);

    // A client back with Last-Event-ID gets exactly what it missed: its
    // stream is gone once the front end finds it closed.
    const auto seen = a.Events();
    const int open = Listed();
    b.reset();
    WaitUntil([&] { return Listed() < open; }, 20000);
    Conn resumed(mPort,
                 Get("/redfish/v1/EventService/SSE", "Last-Event-ID: " + seen[899].first + "\r\n"));
    ASSERT_TRUE(resumed.WaitEvents(100));
    const auto again = resumed.Events();
    ASSERT_EQ(again.size(), 100u);
    for (size_t i = 0; i < again.size(); ++i) EXPECT_EQ(again[i].first, seen[900 + i].first);
}

TEST_F(EventServiceTest, SubmitTestEventAndRefusedRequests) {
    Conn a(
        mPort,
        Get("/redfish/v1/EventService/SSE?$filter=OriginResource%20eq%20'/redfish/v1/Systems/1'"));
    WaitListed(1);
    ASSERT_EQ(Http("POST", "/redfish/v1/EventService/Actions/EventService.SubmitTestEvent",
                   R"({"MessageId":"Base.1.12.Success"})")
                  .first,
              204);
    ASSERT_EQ(Http("POST", "/redfish/v1/EventService/Actions/EventService.SubmitTestEvent",
                   R"({"MessageId":"TaskEvent.1.0.TaskStarted","MessageArgs":["7"],)"
                   R"("OriginOfCondition":"/redfish/v1/Systems/1"})")
                  .first,
              204);
    ASSERT_TRUE(a.WaitEvents(1));
    const json rec = a.Events()[0].second["Events"][0];
    EXPECT_EQ(rec["Message"], "The task with Id '7' has started.");
    EXPECT_EQ(rec["OriginOfCondition"]["@odata.id"], "/redfish/v1/Systems/1");

    // A metric report stored in the meta-key space and queued as a plug-in
    // does: streamed as it is, its tree deleted.
    Conn reports(mPort,
                 Get("/redfish/v1/EventService/SSE?$filter=EventFormatType%20eq%20'MetricReport'"));
    WaitListed(2);
    RawCommand({"HSET", "&&MR1", "Name", "\"Power\"", "&&Array MetricValues &&&&MR1/V", ""});
    RawCommand({"RPUSH", "&&&&MR1/V", "\"12\""});
    auto sha = RawCommand({"HGET", "redisSHAScripts", "enqueueMetricReport"});
    EXPECT_EQ(RawCommand({"EVALSHA", sha->str, "1", "&&MR1"})->integer, 1);
    ASSERT_TRUE(reports.WaitEvents(1));
    EXPECT_EQ(reports.Events()[0].second["MetricValues"], json::array({"12"}));
    EXPECT_FALSE(Exists("&&MR1") || Exists("&&&&MR1/V"));
    EXPECT_EQ(a.Events().size(), 1u);

    // Refused with an error document: destinations not local or not HTTP, a
    // member the service does not know, a test event without an id, a
    // property it does not let change, filters it cannot apply.
    const std::string subs = "POST /redfish/v1/EventService/Subscriptions";
    const std::string sse = "GET /redfish/v1/EventService/SSE?$filter=";
    const std::pair<std::string, const char*> refused[] = {
        {subs, R"({"Destination":"https://192.168.1.50/x","Protocol":"Redfish"})"},
        {subs, R"({"Destination":"http://localhost.example/x","Protocol":"Redfish"})"},
        {subs, R"({"Destination":"http://127.0.0.1@example/x","Protocol":"Redfish"})"},
        {subs, R"({"Destination":"http://127.0.0.1:1/x","Protocol":"FTP"})"},
        {subs, R"({"Destination":"http://[::1]:1/x","Protocol":"Redfish","Bogus":1})"},
        {"POST /redfish/v1/EventService/Actions/EventService.SubmitTestEvent",
         R"({"Message":"no id"})"},
        {"PATCH /redfish/v1/EventService", R"({"ServiceEnabled":false})"},
        {sse + "Severity%20eq%20'OK'", ""},
        {sse + "MessageId%20eq%20'x", ""},
    };
    for (const auto& [request, body] : refused) {
        const size_t blank = request.find(' ');
        auto got = Http(request.substr(0, blank), request.substr(blank + 1), body);
        EXPECT_EQ(got.first, 400) << request << " " << body;
        EXPECT_TRUE(got.second.contains("error")) << got.second.dump();
    }
    // A local subscription: PATCH of its Context, then DELETE.
    const std::string sub = Subscribe(1, R"(,"RegistryPrefixes":["Base"])");
    EXPECT_EQ(Http("PATCH", sub, R"({"Context":"new"})").second["Context"], "new");
    EXPECT_EQ(Http("PATCH", sub, R"({"Destination":"http://127.0.0.1:2/"})").first, 400);
    EXPECT_EQ(Http("DELETE", sub).first, 204);
    EXPECT_EQ(Http("GET", sub).first, 404);
}

}  // namespace
