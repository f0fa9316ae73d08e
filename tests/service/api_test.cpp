// The JSON API in-process, on a real engine: the offline registry for the
// answers, and a layer the test holds back where timing matters.
#include <curl/curl.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>

#include "availability/engine.h"
#include "availability/offline_registry.h"
#include "cli/suffix_presets.h"
#include "service/api_request.h"
#include "service/server.h"
#include "tests/service/checkd_process.h"

namespace vorquel::checkd {
namespace {

using namespace std::chrono_literals;
using availability::Clock;
using availability::Engine;
using availability::EngineLayers;
using availability::EngineSettings;
using availability::Evidence;
using nlohmann::json;

// No form source: these tests speak only to the API.
class NoForms : public AvailabilitySource {
  public:
    // Every suffix gets Unknown, one verdict for each, so no answer in these tests can come from
    // the form source.
    FormAnswers Check(std::string_view, const std::vector<std::string>& suffixes) override {
        return VerdictsOnly(std::vector<Verdict>(suffixes.size(), Verdict::Unknown));
    }
};

std::unique_ptr<Engine> OfflineEngine() {
    EngineLayers layers;
    // Only taken.com and abc.net are listed, so every case in the table below comes out taken for
    // those two domains and free for all others.
    layers.offline = availability::OfflineRegistry::FromText("taken.com\nabc.net\n");
    return std::make_unique<Engine>(std::move(layers));
}

// A layer that answers "held.*" domains only once released (and every other
// domain at once), counting what it was asked.
class HeldLayer {
  public:
    // The returned check records each domain and wakes waiters; a domain starting with "held" then
    // blocks until Release, a stop request or the deadline, and any other domain is answered Taken
    // by DNS at once.
    availability::LayerCheck Check() {
        return [this](std::string_view domain, std::string_view, Clock::time_point deadline,
                      std::stop_token stop) {
            std::unique_lock lock(mutex_);
            asked_.emplace(domain);
            changed_.notify_all();
            if (domain.starts_with("held")) {
                changed_.wait_until(lock, deadline,
                                    [&] { return released_ || stop.stop_requested(); });
                // A passed deadline and a stop request both end here, so anything not released
                // gets Unknown with reason Stopped.
                if (!released_) {
                    return availability::UnknownEvidence(availability::Layer::Dns,
                                                         availability::Reason::Stopped);
                }
            }
            Evidence e;
            e.verdict = availability::Verdict::Taken;
            e.layer = availability::Layer::Dns;
            e.reason = availability::Reason::Delegated;
            return e;
        };
    }
    // After ten seconds without the domain this returns false, and the callers turn that into an
    // ASSERT failure.
    bool WaitAsked(const std::string& domain) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, 10s, [&] { return asked_.count(domain) != 0; });
    }
    // The set keeps each domain once, so this counts distinct domains, not calls.
    std::size_t Asked() {
        std::lock_guard lock(mutex_);
        return asked_.size();
    }
    void Release() {
        std::lock_guard lock(mutex_);
        released_ = true;
        changed_.notify_all();
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    // std::less<> makes the set transparent, and emplace builds a std::string from the string_view
    // it is given.
    std::set<std::string, std::less<>> asked_;
    bool released_ = false;
};

std::unique_ptr<Engine> HeldEngine(HeldLayer& layer, std::size_t workers, std::size_t queue) {
    EngineLayers layers;
    layers.dns = availability::WaitingStart(layer.Check());
    EngineSettings settings;
    settings.workers = workers;
    settings.queueLimit = queue;
    // This 7 s reappears as the "7" in the Retry-After header of the busy test.
    settings.busyRetryAfter = 7s;
    return std::make_unique<Engine>(std::move(layers), settings);
}

struct ApiServer {
    // The default budget of 10000 names a minute keeps the rate limit out of tests that do not
    // exercise it; port 0 lets the system pick a free port, which Address() reports.
    explicit ApiServer(Engine& engine, std::size_t budget = 10'000) {
        ServerConfig config;
        config.port = 0;
        config.engine = &engine;
        config.clientNamesPerMinute = budget;
        // Connection threads call this, so each line is appended under the lock, and WaitLog is
        // woken by the notify.
        config.log = [this](const std::string& line) {
            std::lock_guard lock(logMutex);
            log += line + "\n";
            logged.notify_all();
        };
        // forms is declared before server, so it is constructed first and destroyed after the
        // server that refers to it.
        server = std::make_unique<CheckServer>(forms, config);
        std::string error;
        // A constructor cannot ASSERT, so the result is kept in started, and every test asserts on
        // it before going on.
        started = server->Start(&error);
        EXPECT_TRUE(started) << error;
    }
    std::string Url(const std::string& path) const { return "http://" + server->Address() + path; }
    testing::Reply Post(const std::string& path, const std::string& body) const {
        return testing::Send("POST", Url(path), body, {"Content-Type: application/json"});
    }
    // Waits until the log holds text; the log then.
    std::string WaitLog(const std::string& text) {
        std::unique_lock lock(logMutex);
        // The log is returned even on a timeout, so the caller's own EXPECT shows what was logged.
        logged.wait_for(lock, 10s, [&] { return log.find(text) != std::string::npos; });
        return log;
    }

    // The log is declared first so that it outlives the server, whose
    // connection threads may still write to it while the server stops.
    std::mutex logMutex;
    std::condition_variable logged;
    std::string log;
    NoForms forms;
    std::unique_ptr<CheckServer> server;
    bool started = false;
};

// This builds {"names": ["n0", ... ], "tlds": ["com"]}: 10001 names exceed the list limit, and 4
// names exceed a budget of 3; both are expected to get 413.
std::string ManyNames(std::size_t n) {
    json names = json::array();
    for (std::size_t i = 0; i < n; ++i) {
        names.push_back("n" + std::to_string(i));
    }
    return json{{"names", names}, {"tlds", {"com"}}}.dump();
}

// For a non-200 case, expected holds only the error's field name, and an empty string stands for a
// null field.
struct Case {
    const char* what;
    std::string body;
    long status;
    // 200: each result as "domain verdict source reason" in order; else the field named.
    std::vector<std::string> expected;
};

std::string Described(const json& r) {
    return r["domain"].get<std::string>() + " " + r["verdict"].get<std::string>() + " " +
           r["source"].get<std::string>() + " " + r["reason"].get<std::string>();
}

// A list is counted with its gen: lines before anything is generated: one
// that spells more than the limit is refused at once, however many it spells.
TEST(JsonApi, PatternLinesCountTowardsTheLimitBeforeAnyNameIsMade) {
    std::unique_ptr<Engine> engine = OfflineEngine();
    ApiServer api(*engine, 1'000'000);
    ASSERT_TRUE(api.started);
    // With kMaxApiNames at 10000, as the "not 10001" message below expects, the loop adds 9325
    // plain names, so the pattern's 676 names and the plain ones make 10001.
    json near = json::array({"gen:{L}{L}"});  // 676 names
    for (std::size_t i = 0; near.size() - 1 + 676 < kMaxApiNames + 1; ++i) {
        near.push_back("n" + std::to_string(i));
    }
    struct Limit {
        const char* what;
        json names;
        std::string says;
    };
    // Worked totals: "abc" plus 26 to the third (17576) gives 17577. Each of the last two patterns
    // spells 26 to the 14th names, too many for a 64-bit count, so only "more than" is looked for.
    const Limit limits[] = {
        {"one pattern over the limit", json::array({"abc", "gen:{L}{L}{L}"}), "not 17577"},
        {"a pattern and names together one over", near, "not 10001"},
        {"more names than a number holds",
         json::array({"gen:{L}{L}{L}{L}{L}{L}{L}{L}{L}{L}{L}{L}{L}{L}",
                      "gen:{L}{L}{L}{L}{L}{L}{L}{L}{L}{L}{L}{L}{L}{L}"}),
         "more than"},
    };
    for (const Limit& limit : limits) {
        SCOPED_TRACE(limit.what);
        testing::Reply reply =
            api.Post("/api/check", json{{"names", limit.names}, {"tlds", {"com"}}}.dump());
        ASSERT_EQ(reply.status, 413) << reply.body;
        json error = json::parse(reply.body)["error"];
        EXPECT_EQ(error["field"], "names");
        EXPECT_NE(error["message"].get<std::string>().find(limit.says), std::string::npos)
            << error.dump();
    }
    // One under the limit is checked, every name it spells.
    near.erase(near.size() - 1);
    testing::Reply reply = api.Post("/api/check", json{{"names", near}, {"tlds", {"com"}}}.dump());
    ASSERT_EQ(reply.status, 200) << reply.body.substr(0, 200);
    EXPECT_EQ(json::parse(reply.body)["results"].size(), kMaxApiNames);
}

// The refusal names the line and the fault, so the page can show which one.
TEST(JsonApi, RefusedPatternLineIsNamed) {
    std::unique_ptr<Engine> engine = OfflineEngine();
    ApiServer api(*engine, 1'000'000);
    ASSERT_TRUE(api.started);
    testing::Reply reply = api.Post(
        "/api/check", R"({"names": ["abc", "# x", "gen:get{W:/etc/passwd}"], "tlds": ["com"]})");
    ASSERT_EQ(reply.status, 400) << reply.body;
    std::string message = json::parse(reply.body)["error"]["message"];
    EXPECT_NE(message.find("line 3 (gen:get{W:/etc/passwd})"), std::string::npos) << message;
    EXPECT_NE(message.find("word files are not allowed here"), std::string::npos) << message;
}

TEST(JsonApi, AnswersEachCaseWithItsStatusAndResults) {
    // The first case traces as follows: each plain name goes under net, then .com (the leading dot
    // is accepted). "Taken.com" already holds a dot, so it is checked once, lowercased, as
    // taken.com. The gen: case spells taken, take-, Taken, Take-, baken and bake-; labels that end
    // in "-" are dropped without a result, so the output is taken.com twice and baken.com once.
    const Case cases[] = {
        {"names under each suffix in input order, full domains as checked (letters folded)",
         R"({"names": ["abc", "Taken.com", "vorquel"], "tlds": ["net", ".com"]})",
         200,
         {"abc.net taken offline listed", "abc.com free offline not listed",
          "taken.com taken offline listed", "vorquel.net free offline not listed",
          "vorquel.com free offline not listed"}},
        {"the command line's default suffixes when none are named",
         R"({"names": ["taken"]})",
         200,
         {"taken.com taken offline listed", "taken.net free offline not listed",
          "taken.org free offline not listed", "taken.cn free offline not listed",
          "taken.com.cn free offline not listed", "taken.net.cn free offline not listed",
          "taken.org.cn free offline not listed"}},
        {"a name that is no label is invalid and never sent",
         R"({"names": ["-bad-", "<b>x</b>"], "tlds": ["com"]})",
         200,
         {"-bad-.com invalid none", "<b>x</b>.com invalid none"}},
        {"not JSON", "names=abc", 400, {""}},
        {"not an object", R"(["abc"])", 400, {""}},
        {"names missing", R"({"tlds": ["com"]})", 400, {"names"}},
        {"names not an array", R"({"names": "abc"})", 400, {"names"}},
        {"a name that is not a string", R"({"names": ["abc", 5]})", 400, {"names"}},
        {"no names", R"({"names": []})", 400, {"names"}},
        {"tlds not an array", R"({"names": ["abc"], "tlds": "com"})", 400, {"tlds"}},
        {"an unknown suffix", R"({"names": ["abc"], "tlds": ["com", "nosuch"]})", 400, {"tlds"}},
        {"a private suffix", R"({"names": ["abc"], "tlds": ["us.com"]})", 400, {"tlds"}},
        {"every covered suffix", R"({"names": ["abc"], "tlds": ["all"]})", 400, {"tlds"}},
        {"an unknown field", R"({"names": ["abc"], "tld": ["com"]})", 400, {"tld"}},
        {"too many names", ManyNames(10'001), 413, {"names"}},
        {"a suffix the list names is that suffix, though a preset shares its name",
         R"({"names": ["taken"], "tlds": ["cn"]})",
         200,
         {"taken.cn free offline not listed"}},
        {"a gen: line spells its valid names where it stands, mapped as names are",
         R"({"names": ["abc", "gen:{t|T|b}ake{n|-}", "zz"], "tlds": ["com"]})",
         200,
         {"abc.com free offline not listed", "taken.com taken offline listed",
          "taken.com taken offline listed", "baken.com free offline not listed",
          "zz.com free offline not listed"}},
        {"a gen: line that is no pattern", R"({"names": ["abc", "gen:{L"]})", 400, {"names"}},
        {"a gen: line naming a word file",
         R"({"names": ["gen:{W:/etc/hostname}"]})",
         400,
         {"names"}},
    };
    std::unique_ptr<Engine> engine = OfflineEngine();
    ApiServer api(*engine, 1'000'000);
    ASSERT_TRUE(api.started);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testing::Reply reply = api.Post("/api/check", c.body);
        ASSERT_EQ(reply.status, c.status) << reply.body;
        EXPECT_EQ(reply.contentType, "application/json");
        json answer = json::parse(reply.body);
        // On an error the body repeats the HTTP status, and field is null when the case expects an
        // empty name.
        if (c.status != 200) {
            EXPECT_EQ(answer["error"]["status"], c.status);
            EXPECT_EQ(answer["error"]["field"],
                      c.expected[0].empty() ? json(nullptr) : json(c.expected[0]));
            EXPECT_FALSE(answer["error"]["message"].get<std::string>().empty());
            continue;
        }
        std::vector<std::string> got;
        for (const json& r : answer["results"]) {
            std::string line = Described(r);
            // Invalid results carry no reason to compare, and their ascii form must be null.
            if (r["verdict"] == "invalid") {
                line =
                    r["domain"].get<std::string>() + " invalid " + r["source"].get<std::string>();
                EXPECT_TRUE(r["ascii"].is_null());
            }
            got.push_back(line);
        }
        EXPECT_EQ(got, c.expected);
    }
}

TEST(JsonApi, RefusesAClientOverItsShareUntilItRefills) {
    std::unique_ptr<Engine> engine = OfflineEngine();
    ApiServer api(*engine, /*budget=*/3);
    ASSERT_TRUE(api.started);
    const std::string two = R"({"names": ["a1", "a2"], "tlds": ["com"]})";
    // With a budget of 3 names a minute, this request spends 2, so the next one, which needs 2, is
    // refused.
    EXPECT_EQ(api.Post("/api/check", two).status, 200);
    testing::Reply refused = api.Post("/api/check", two);
    EXPECT_EQ(refused.status, 429);
    EXPECT_EQ(json::parse(refused.body)["error"]["field"], "names");
    // One name is missing from the share of three a minute: back in 20 s.
    EXPECT_EQ(refused.headers["retry-after"], "20");
    // One name still fits; a list over the whole share never can (413, not 429).
    EXPECT_EQ(api.Post("/api/check", R"({"names": ["a3"], "tlds": ["com"]})").status, 200);
    // Four names exceed the whole budget of three, so waiting could never help, and the answer is
    // 413 rather than 429.
    EXPECT_EQ(api.Post("/api/check", ManyNames(4)).status, 413);
}

TEST(JsonApi, AnswersBusyWhileTheEnginesQueueIsFull) {
    HeldLayer layer;
    // With one worker and a queue of one, held.com occupies the worker and next.com fills the
    // queue, so any further domain finds the engine full.
    std::unique_ptr<Engine> engine = HeldEngine(layer, /*workers=*/1, /*queue=*/1);
    ApiServer api(*engine);
    ASSERT_TRUE(api.started);
    auto first = std::async(std::launch::async, [&] {
        return api.Post("/api/check", R"({"names": ["held", "next"], "tlds": ["com"]})");
    });
    ASSERT_TRUE(layer.WaitAsked("held.com"));  // the worker is held, next.com waits in the queue
    testing::Reply busy = api.Post("/api/check", R"({"names": ["other"], "tlds": ["com"]})");
    EXPECT_EQ(busy.status, 503);
    EXPECT_EQ(busy.headers["retry-after"], "7");
    EXPECT_EQ(json::parse(busy.body)["error"]["status"], 503);
    layer.Release();
    testing::Reply done = first.get();
    ASSERT_EQ(done.status, 200);
    EXPECT_EQ(json::parse(done.body)["results"].size(), 2u);
    // The refused request cost its client nothing: the share is whole again.
    EXPECT_EQ(api.Post("/api/check", R"({"names": ["other"], "tlds": ["com"]})").status, 200);
}

// Reads a streamed answer line by line as it arrives.
class StreamReader {
  public:
    // The thread starts in the constructor body, after every member it uses has been constructed.
    StreamReader(const std::string& url, const std::string& body) : body_(body) {
        thread_ = std::thread([this, url] { Run(url); });
    }
    ~StreamReader() {
        // Aborting first makes the progress callback fail the transfer, so the join does not wait
        // for the 20-second timeout.
        Abort();
        thread_.join();
    }
    // Waits until n lines are in; the lines so far.
    std::vector<json> WaitLines(std::size_t n) {
        std::unique_lock lock(mutex_);
        // This also returns early when the transfer has ended, so callers check the size they get
        // back.
        changed_.wait_for(lock, 10s, [&] { return lines_.size() >= n || ended_; });
        return lines_;
    }
    bool WaitEnd() {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, 10s, [&] { return ended_; });
    }
    void Abort() { abort_ = true; }
    std::string Header(const std::string& name) {
        std::lock_guard lock(mutex_);
        auto found = headers_.find(name);
        return found == headers_.end() ? "" : found->second;
    }

  private:
    // Each chunk is appended to pending_, every complete line is parsed as one JSON value, and any
    // partial line stays for the next chunk; returning the full size tells curl that all of it was
    // taken.
    static size_t OnData(char* data, size_t size, size_t count, void* self) {
        auto& reader = *static_cast<StreamReader*>(self);
        std::lock_guard lock(reader.mutex_);
        reader.pending_.append(data, size * count);
        for (std::size_t nl; (nl = reader.pending_.find('\n')) != std::string::npos;) {
            reader.lines_.push_back(json::parse(reader.pending_.substr(0, nl)));
            reader.pending_.erase(0, nl + 1);
        }
        reader.changed_.notify_all();
        return size * count;
    }
    static size_t OnHeader(char* data, size_t size, size_t count, void* self) {
        auto& reader = *static_cast<StreamReader*>(self);
        std::lock_guard lock(reader.mutex_);
        // Tests look headers up by lowercase name, so ReadHeaderLine is relied on to store them
        // that way.
        testing::ReadHeaderLine(std::string_view(data, size * count), &reader.headers_);
        return size * count;
    }
    static int OnProgress(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
        // A non-zero return from the transfer-info callback makes libcurl abort the transfer,
        // which is how Abort reaches a running request.
        return static_cast<StreamReader*>(self)->abort_.load() ? 1 : 0;
    }
    void Run(const std::string& url) {
        CURL* curl = curl_easy_init();
        curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
        curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
        // NOSIGNAL keeps libcurl from using signals, which matters because it runs on a thread of
        // its own here; the timeout caps a hung stream at 20 s.
        curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(curl, CURLOPT_TIMEOUT, 20L);
        curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
        // libcurl does not copy CURLOPT_POSTFIELDS, so the pointer must stay valid for the whole
        // perform; body_ is a member that outlives it.
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body_.c_str());
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &OnData);
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, this);
        curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &OnHeader);
        curl_easy_setopt(curl, CURLOPT_HEADERDATA, this);
        // Progress callbacks stay off unless NOPROGRESS is cleared, and without them Abort would
        // have no effect.
        curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &OnProgress);
        curl_easy_setopt(curl, CURLOPT_XFERINFODATA, this);
        // The result is ignored: ended_ is set whether the transfer succeeds, times out or is
        // aborted.
        curl_easy_perform(curl);
        curl_slist_free_all(headers);
        curl_easy_cleanup(curl);
        std::lock_guard lock(mutex_);
        ended_ = true;
        changed_.notify_all();
    }

    std::string body_;
    std::thread thread_;
    std::atomic<bool> abort_{false};
    std::mutex mutex_;
    std::condition_variable changed_;
    std::string pending_;
    std::vector<json> lines_;
    std::map<std::string, std::string> headers_;
    bool ended_ = false;
};

TEST(JsonApiStream, SendsEachResultAsDecidedWithItsPlaceInTheInput) {
    HeldLayer layer;
    // Two workers let fast.com be answered while held.com still occupies the other worker, and the
    // invalid name needs no worker at all.
    std::unique_ptr<Engine> engine = HeldEngine(layer, /*workers=*/2, /*queue=*/64);
    ApiServer api(*engine);
    ASSERT_TRUE(api.started);
    StreamReader stream(api.Url("/api/check/stream"),
                        R"({"names": ["held", "fast", "-x-"], "tlds": ["com"]})");
    // fast.com and the invalid name arrive while held.com is still held.
    std::vector<json> early = stream.WaitLines(2);
    ASSERT_EQ(early.size(), 2u);
    EXPECT_EQ(stream.Header("content-type"), "application/x-ndjson");
    // The header announces the domain count (three names under one suffix) before any result line
    // arrives.
    EXPECT_EQ(stream.Header("vorquel-domains"), "3");
    std::set<std::string> seen;
    for (const json& line : early) {
        seen.insert(line["domain"].get<std::string>() + "@" +
                    std::to_string(line["index"].get<int>()));
    }
    EXPECT_EQ(seen, (std::set<std::string>{"fast.com@1", "-x-.com@2"}));
    layer.Release();
    ASSERT_TRUE(stream.WaitEnd());
    std::vector<json> all = stream.WaitLines(3);
    ASSERT_EQ(all.size(), 3u);
    // Lines arrive in the order they are decided, but each keeps its input index, so the released
    // held.com comes last with index 0.
    EXPECT_EQ(all[2]["index"], 0);
    EXPECT_EQ(all[2]["domain"], "held.com");
    EXPECT_EQ(all[2]["verdict"], "taken");
    EXPECT_EQ(all[2]["reason"], "delegated");
}

TEST(JsonApiStream, AClientThatLeavesStopsItsChecks) {
    HeldLayer layer;
    // With one worker, held.com blocks it while q1 to q3 wait in the queue.
    std::unique_ptr<Engine> engine = HeldEngine(layer, /*workers=*/1, /*queue=*/64);
    ApiServer api(*engine);
    ASSERT_TRUE(api.started);
    {
        StreamReader stream(api.Url("/api/check/stream"),
                            R"({"names": ["held", "q1", "q2", "q3"], "tlds": ["com"]})");
        ASSERT_TRUE(layer.WaitAsked("held.com"));
        stream.Abort();
        ASSERT_TRUE(stream.WaitEnd());
    }
    // The queued domains are answered "not checked" without being asked.
    const std::string stopped =
        "domain=\"q3.com\" verdict=unknown layer=none reason=\"not checked\"";
    // The server is expected to log a queued domain as not checked once its client has gone; the
    // wait returns as soon as q3's line appears.
    std::string log = api.WaitLog(stopped);
    EXPECT_NE(log.find(stopped), std::string::npos) << log;
    layer.Release();
    // Checked after the release, the count shows that only held.com ever reached the layer, so the
    // queued domains were dropped without being asked.
    EXPECT_EQ(layer.Asked(), 1u);
}

TEST(WebPage, ServedFromTheProgramWithItsGuardsInTheLanguageAsked) {
    std::unique_ptr<Engine> engine = OfflineEngine();
    ApiServer api(*engine);
    ASSERT_TRUE(api.started);
    testing::Reply zh = testing::Send("GET", api.Url("/"), "", {"Accept-Language: zh-CN,en;q=0.5"});
    ASSERT_EQ(zh.status, 200);
    EXPECT_EQ(zh.contentType, "text/html; charset=utf-8");
    EXPECT_NE(zh.body.find("<html lang=\"zh-CN\">"), std::string::npos);
    // The window's seven suffixes, ticked, from the one table of them.
    EXPECT_NE(zh.body.find("<input type=\"checkbox\" name=\"tld\" value=\"com.cn\" checked>"),
              std::string::npos);
    // A button for each fixed preset of the command line, naming its suffixes.
    for (const cli::SuffixPreset& preset : cli::SuffixPresets()) {
        // A preset with no fixed suffix list must have no button, and every other preset must list
        // its suffixes without leading dots, joined by commas.
        std::optional<std::vector<std::string>> suffixes = cli::PresetSuffixes(preset.name);
        std::string button = "data-preset=\"" + std::string(preset.name) + "\"";
        if (!suffixes) {
            EXPECT_EQ(zh.body.find(button), std::string::npos) << preset.name;
            continue;
        }
        std::string list;
        for (const std::string& suffix : *suffixes) {
            list += (list.empty() ? "" : ",") + suffix.substr(1);
        }
        EXPECT_NE(zh.body.find(button + " data-tlds=\"" + list + "\""), std::string::npos)
            << preset.name;
    }
    // Both positions must match, so the first script-src directive in the policy is the one that
    // allows only 'self'.
    EXPECT_EQ(zh.headers["content-security-policy"].find("script-src 'self';"),
              zh.headers["content-security-policy"].find("script-src"));
    EXPECT_EQ(zh.headers["content-security-policy"].find("unsafe-inline"), std::string::npos);
    EXPECT_EQ(zh.headers.count("access-control-allow-origin"), 0u);
    // Only the service's own files: nothing on the page names another place.
    EXPECT_EQ(zh.body.find("//"), std::string::npos);
    EXPECT_EQ(zh.body.find("<script>"), std::string::npos);

    testing::Reply en = testing::Send("GET", api.Url("/"), "", {"Accept-Language: en-GB,en"});
    EXPECT_NE(en.body.find("<html lang=\"en\">"), std::string::npos);
    testing::Reply script = testing::Send("GET", api.Url("/app.js"), "");
    EXPECT_EQ(script.contentType, "text/javascript; charset=utf-8");
    EXPECT_EQ(script.body.find("innerHTML"), std::string::npos);
    EXPECT_EQ(testing::Send("GET", api.Url("/app.css"), "").status, 200);
    EXPECT_EQ(testing::Send("POST", api.Url("/"), "x").status, 405);

    // A foreign site's page cannot post, nor reach the service through a
    // name of its own that leads to this machine.
    const std::string body = R"({"names": ["abc"], "tlds": ["com"]})";
    // A cross-site Origin is refused, while the server's own address as Origin is accepted.
    EXPECT_EQ(
        testing::Send("POST", api.Url("/api/check"), body, {"Origin: http://elsewhere.example"})
            .status,
        403);
    EXPECT_EQ(testing::Send("POST", api.Url("/api/check"), body,
                            {"Origin: http://" + api.server->Address()})
                  .status,
              200);
    // A Host header naming some other site is refused even for the plain page, and a GET on the
    // API path is answered with 405.
    EXPECT_EQ(testing::Send("GET", api.Url("/"), "", {"Host: rebound.example:8043"}).status, 403);
    EXPECT_EQ(testing::Send("GET", api.Url("/api/check"), "").status, 405);
}

}  // namespace
}  // namespace vorquel::checkd
