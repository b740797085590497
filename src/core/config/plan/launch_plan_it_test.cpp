// The launch plan built through real host inputs: loopback DNS-over-HTTPS answers behind a
// throwaway CA, the settings file on disk, the configs/ folder of a private directory.
#include "core/config/core_config_errors.h"
#include "core/config/plan/core_config_builder.h"
#include "core/config/plan/entry_host_resolver.h"
#include "locations/model/location_samples_testing.h"
#include "platform/async/async.h"
#include "platform/async/main_loop.h"
#include "platform/async/test_clock.h"
#include "platform/files/files.h"
#include "shell/log/app_log.h"
#include "shell/settings/settings_list.h"
#include "support/loopback_server.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <netinet/in.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include "support/app_log_lines.h"

namespace qv {
namespace {
using namespace std::chrono_literals;
namespace fs = std::filesystem;


// Four "resolvers" on one loopback HTTPS server, told apart by their paths.
struct DohFixture {
  // Members are destroyed in reverse order, so the preference store goes away before the temporary
  // folder that holds its file. The store takes its path from that folder, which is why the folder
  // has to be declared first.
  test::LoopbackServer server{test::LoopbackServer::Options{.https = true}};
  files::TempDir dir{"qv-plan-"};
  std::shared_ptr<prefs::PrefsStore> store = prefs::PrefsStore::openNow(dir.path() / "prefs.json", "qv");
  // Counts calls of the fake system lookup, so a test can assert that the system resolver was left
  // alone as well as that it was asked.
  std::atomic<int> systemCalls{0};
  std::map<std::string, std::vector<std::string>> systemAnswers;

  // The labels r1 to r4 are what shows up in log lines and in benchedLabels(), while the paths let
  // a test script each resolver on its own. The port is read from the running server, so the list
  // is built on demand.
  std::vector<DohResolver> resolvers() const {
    const std::string address = fmt::format("127.0.0.1:{}", server.port());
    return {{address, "r1", "/r1"}, {address, "r2", "/r2"}, {address, "r3", "/r3"}, {address, "r4", "/r4"}};
  }
  // Builds a new resolver over the same server and store. The lookup and store hooks capture this
  // fixture by pointer, so the fixture must outlive every resolver it hands out.
  std::shared_ptr<EntryHostResolver> make() {
    EntryHostResolverOptions o;
    o.resolvers = resolvers();
    // The client has to be given the server's own CA file, or the TLS handshake would not verify
    // and no scripted reply would reach the resolver.
    o.extraTrustedCaFiles = {server.caFile()};
    o.systemLookup = [this](std::string host) {
      ++systemCalls;
      async::Completer<std::vector<std::string>> c;
      // A host with no scripted entry yields an empty list through operator[]. The lookup then
      // completes normally with no addresses instead of failing with an error.
      c.complete(systemAnswers[host]);
      return c.future();
    };
    o.prefs = [this] {
      async::Completer<std::shared_ptr<prefs::PrefsStore>> c;
      c.complete(store);
      return c.future();
    };
    return std::make_shared<EntryHostResolver>(std::move(o));
  }
  // The doubled braces are fmt escapes for literal ones. A CNAME record (type 5) is placed before
  // the A record (type 1), so each test using this reply also checks that records of other types
  // are passed over.
  static std::string answer(const std::string& ip) {
    return fmt::format(R"({{"Status":0,"Answer":[{{"name":"x","type":5,"data":"alias."}},{{"type":1,"data":"{}"}}]}})", ip);
  }
};

class EntryResolutionTest : public testing::Test {
 protected:
  // The app log is shared by the whole process. Clearing it here means appLogHas() can only match
  // lines written by the current test.
  void SetUp() override { resetAppLogForTests(); }
  // Runs callbacks still queued on the main loop, so they do not fire in the middle of the next
  // test.
  void TearDown() override { async::runPending(); }
};

// Only r1 carries an address; the others send valid replies without an Answer. The second host is
// already an IP address and must come back unchanged. That is why the log reads doh=1/1: one name
// needed a lookup and one was answered, with the literal counted separately.
TEST_F(EntryResolutionTest, DohAnswerWinsAndIsRecordedAsLastGood) {
  DohFixture f;
  f.server.on("GET", "/r1", test::Reply::json(200, DohFixture::answer("203.0.113.7")));
  for (auto p : {"/r2", "/r3", "/r4"}) f.server.on("GET", p, test::Reply::json(200, R"({"Status":0})"));
  auto resolver = f.make();
  auto result = async::runUntil(resolveEntryHosts(resolver, {"a.example", "198.51.100.1"}, "vpn-config"), 20s);
  EXPECT_EQ(result["a.example"], std::vector<std::string>{"203.0.113.7"});
  EXPECT_EQ(result["198.51.100.1"], std::vector<std::string>{"198.51.100.1"});
  EXPECT_TRUE(test::appLogHas("doh=1/1 via r1"));
  EXPECT_TRUE(test::appLogHas("literal-ip=1 unresolved=0"));
  EXPECT_EQ(f.systemCalls, 0);
  EXPECT_TRUE(resolver->benchedLabels().empty());
  // The query is the JSON form of DoH, asked with the right parameters.
  auto req = f.server.requests().front();
  EXPECT_EQ(req.params["type"], "A");
  EXPECT_EQ(req.header("accept"), "application/dns-json");
  // The save runs asynchronously, so the test waits for it before reading the cache back. The
  // stored JSON maps each host to an object with an "ip" field.
  async::runUntil(f.store->whenPersisted());
  auto stored = nlohmann::json::parse(*f.store->getString(settings::entryIpCache.key));
  EXPECT_EQ(stored["a.example"]["ip"], "203.0.113.7");
}

// HTTP 503 from all four resolvers benches all four, and the system lookup supplies the address.
// The second call asks for a different host, so no remembered result for the first can explain the
// unchanged request count: the benched resolvers were really skipped.
TEST_F(EntryResolutionTest, FailingResolversAreBenchedAndSkippedNextTime) {
  DohFixture f;
  for (auto p : {"/r1", "/r2", "/r3", "/r4"}) f.server.on("GET", p, test::Reply::text(503, "busy"));
  f.systemAnswers["b.example"] = {"192.0.2.44"};
  auto resolver = f.make();
  auto first = async::runUntil(resolveEntryHosts(resolver, {"b.example"}, "ping"), 20s);
  EXPECT_EQ(first["b.example"], std::vector<std::string>{"192.0.2.44"});
  EXPECT_EQ(resolver->benchedLabels().size(), 4u);
  EXPECT_TRUE(test::appLogHas("every DoH resolver failed (r1, r2, r3, r4)"));
  const auto requests = f.server.requestCount();
  auto second = async::runUntil(resolveEntryHosts(resolver, {"c.example"}, "ping"), 20s);
  // c.example has no scripted system answer, so with every resolver benched the result is an empty
  // list rather than an error.
  EXPECT_TRUE(second["c.example"].empty());
  EXPECT_EQ(f.server.requestCount(), requests);
  EXPECT_TRUE(test::appLogHas("SKIPPED-all-benched"));
}

// Status 3 is the DNS code for a name that does not exist. The resolver did its job by saying so,
// which sets this case apart from the 503 replies above: the system lookup is still asked, exactly
// once, but nobody is benched.
TEST_F(EntryResolutionTest, WellFormedEmptyAnswerKeepsResolverUnbenched) {
  DohFixture f;
  for (auto p : {"/r1", "/r2", "/r3", "/r4"}) f.server.on("GET", p, test::Reply::json(200, R"({"Status":3})"));
  f.systemAnswers["d.example"] = {"192.0.2.9"};
  auto resolver = f.make();
  auto result = async::runUntil(resolveEntryHosts(resolver, {"d.example"}, "vpn-config"), 20s);
  EXPECT_EQ(result["d.example"], std::vector<std::string>{"192.0.2.9"});
  EXPECT_TRUE(resolver->benchedLabels().empty());
  EXPECT_EQ(f.systemCalls, 1);
}

// The last argument of resolveEntryHosts says the lookup runs through a live tunnel. Dropped
// connections may then be the tunnel's doing, so they bench no resolver, and a cached address is
// preferred to the system lookup.
TEST_F(EntryResolutionTest, ThroughLiveTunnelBenchesNothingAndPrefersLastGood) {
  DohFixture f;
  for (auto p : {"/r1", "/r2", "/r3", "/r4"}) f.server.on("GET", p, test::Reply::dropConnection());
  const auto nowMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                         std::chrono::system_clock::now().time_since_epoch()).count();
  // The entry is dated 5 x 3,600,000 = 18,000,000 ms back, which the log reports as "5h ago".
  // Cache and system lookup hold different addresses (.77 and .1), so the result shows which one
  // was used.
  async::runUntil(f.store->setString(settings::entryIpCache.key,
                                     fmt::format(R"({{"e.example":{{"ip":"192.0.2.77","at":{}}}}})", nowMs - 3'600'000 * 5)));
  f.systemAnswers["e.example"] = {"192.0.2.1"};
  auto resolver = f.make();
  auto result = async::runUntil(resolveEntryHosts(resolver, {"e.example"}, "vpn-config", true), 20s);
  EXPECT_EQ(result["e.example"], std::vector<std::string>{"192.0.2.77"});
  EXPECT_EQ(f.systemCalls, 0);
  EXPECT_TRUE(resolver->benchedLabels().empty());
  EXPECT_TRUE(test::appLogHas("(last seen 5h ago) rather than asking the system resolver"));
  EXPECT_TRUE(test::appLogHas("so no resolver was benched"));
}

// Neither host has a system answer, so both live paths come up empty. The older cache format maps
// a host straight to an address with no time beside it; f.example is served from there, while
// g.example holds text that is no address and stays unresolved.
TEST_F(EntryResolutionTest, LastGoodFallbackAfterFailureAndShortMemo) {
  DohFixture f;
  for (auto p : {"/r1", "/r2", "/r3", "/r4"}) f.server.on("GET", p, test::Reply::text(500, ""));
  async::runUntil(f.store->setString(settings::entryIpCacheV1.key, R"({"f.example":"192.0.2.88","g.example":"not-ip"})"));
  // The test clock is in place before the resolver is made, so the age of a remembered failure can
  // be moved forward without real waiting.
  async::TestClock clock(std::chrono::system_clock::now());
  auto resolver = f.make();
  auto first = async::runUntil(resolveEntryHosts(resolver, {"f.example", "g.example"}, "vpn-config"), 20s);
  EXPECT_EQ(first["f.example"], std::vector<std::string>{"192.0.2.88"});
  EXPECT_TRUE(first["g.example"].empty());
  EXPECT_TRUE(test::appLogHas("live resolution failed (DoH + system) — dialing the last-good cached IP 192.0.2.88"));
  // The first save after a legacy-only store moves it to the current key.
  async::runUntil(f.store->whenPersisted());
  EXPECT_TRUE(f.store->contains(settings::entryIpCache.key));
  EXPECT_FALSE(f.store->contains(settings::entryIpCacheV1.key));
  // A failure less than 15 s old answers from the memo without any lookup.
  const int calls = f.systemCalls;
  clock.advance(10s);
  auto again = async::runUntil(resolveEntryHosts(resolver, {"g.example"}, "vpn-config"), 20s);
  EXPECT_TRUE(again["g.example"].empty());
  EXPECT_EQ(f.systemCalls, calls);
  // A host answered from the memo is counted under memo even though its list is empty, hence
  // unresolved=0 here.
  EXPECT_TRUE(test::appLogHas("memo=1 system=0 cached=0 literal-ip=0 unresolved=0"));
}

// The limit of 2,592,000,000 ms is 30 days of 86,400,000 ms. An entry exactly that old is kept and
// one a single millisecond older is dropped. "bad" is brand new but goes too, because its value is
// not an IP address.
TEST(EntryIpCache, AgeLimitAndRewriteRules) {
  files::TempDir dir{"qv-cache-"};
  auto store = prefs::PrefsStore::openNow(dir.path() / "p.json", "qv");
  const auto now = std::chrono::system_clock::time_point(std::chrono::milliseconds(1'800'000'000'000));
  const std::int64_t nowMs = 1'800'000'000'000, limit = 2'592'000'000;
  async::runUntil(store->setString(settings::entryIpCache.key,
                                   fmt::format(R"({{"keep":{{"ip":"192.0.2.1","at":{}}},"old":{{"ip":"192.0.2.2","at":{}}},)"
                                               R"("bad":{{"ip":"nope","at":{}}}}})",
                                               nowMs - limit, nowMs - limit - 1, nowMs)));
  EntryIpCache cache = loadEntryIpCache(store.get(), now);
  EXPECT_TRUE(cache.entries.contains("keep"));
  EXPECT_FALSE(cache.entries.contains("old"));
  EXPECT_FALSE(cache.entries.contains("bad"));
  // Loading dropped two entries, so the cache differs from what is stored and is marked for
  // saving.
  EXPECT_TRUE(cache.dirty);

  // Seeing the same address again does not always cause a write. After 30 minutes the entry is
  // left as it is; after 91 minutes its time is refreshed and the cache becomes dirty. This spares
  // a disk write on every lookup.
  EntryIpCache fresh;
  noteLastGoodIp(fresh, "h", "192.0.2.5", now);
  fresh.dirty = false;
  noteLastGoodIp(fresh, "h", "192.0.2.5", now + 30min);
  EXPECT_FALSE(fresh.dirty);
  noteLastGoodIp(fresh, "h", "192.0.2.5", now + 91min);
  EXPECT_TRUE(fresh.dirty);
}

// A body that is not a JSON object fails the parse. An object without an Answer is a valid reply
// with no address list, which is distinct from a failure. In the last case the AAAA record (type
// 28), the A record with unusable data and the bare number are all skipped, leaving only 1.2.3.4.
TEST(DohAnswer, Parsing) {
  struct Case {
    const char* body;
    bool ok;
    std::optional<std::vector<std::string>> addresses;
  } cases[] = {
      {"[]", false, std::nullopt},
      {"{", false, std::nullopt},
      {R"({"Status":0})", true, std::nullopt},
      {R"({"Answer":[{"type":28,"data":"::1"},{"type":1,"data":"1.2.3.4"},{"type":1,"data":"x"},7]})", true,
       std::vector<std::string>{"1.2.3.4"}},
  };
  for (const auto& c : cases) {
    auto a = parseDohAnswer(c.body);
    EXPECT_EQ(a.ok, c.ok) << c.body;
    EXPECT_EQ(a.addresses, c.addresses) << c.body;
  }
}

// ---- the builder ----

LocationEntry location(std::string name, std::string host) {
  return testing_samples::realityLocation(std::move(name), std::move(host));
}

// Wraps a value in a future that is already complete, so a hook can answer without waiting.
template <class T>
async::Future<T> ready(T value) {
  async::Completer<T> c;
  c.complete(std::move(value));
  return c.future();
}

// Runs the real builder with a real resolver and subnet chooser, and replaces only what would
// depend on the machine or on a core binary. The hooks point back to this fixture, so it must
// outlive the builder and its copies.
struct BuilderFixture {
  files::TempDir dir{"qv-build-"};
  DohFixture doh;
  std::shared_ptr<EntryHostResolver> resolver;
  int vouchCalls = 0;
  int portCalls = 0;
  std::vector<InterfaceAddress> interfaces;

  CoreConfigBuilder builder() {
    resolver = doh.make();
    CoreBuildHooks hooks = defaultCoreBuildHooks();
    hooks.entryAddressLookup = [this](std::vector<std::string> hosts, bool tunnelUp) {
      return entryAddressMap(resolver, std::set<std::string>(hosts.begin(), hosts.end()), "vpn-config", tunnelUp);
    };
    // Pinned to false so that the number of tunnel addresses does not depend on the machine
    // running the test.
    hooks.hostHasIpv6 = [] { return ready(false); };
    hooks.tunSubnet = [this] {
      TunSubnetHooks h;
      // The list is read when the subnet is chosen, not when the builder is made, so a test may
      // fill it in at either point.
      h.interfaces = [this] { return interfaces; };
      return ready(chooseTunSubnet(h));
    };
    hooks.freeApiPort = [this] {
      ++portCalls;
      return freeLoopbackPort();
    };
    // Checking always fails here. A plan that still gets built therefore shows that this step
    // cannot stop a connection.
    hooks.vouch = [this](std::vector<LocationEntry>) {
      ++vouchCalls;
      async::Completer<void> c;
      c.completeError(std::make_exception_ptr(std::runtime_error("boom")));
      return c.future();
    };
    hooks.apiHost = [] { return std::string("api.test"); };
    const fs::path support = dir.path() / "support";
    return CoreConfigBuilder(CoreConfigFiles{[support] { return support; }}, hooks);
  }
  fs::path configFile(std::int64_t id) const { return dir.path() / "support" / "configs" / fmt::format("{}.xray-tun.json", id); }
};

class LaunchPlanTest : public EntryResolutionTest {};

// The failure must come before the port hook is reached, so portCalls stays at zero. The error is
// rethrown to read its message; an exception of another type would escape the catch and fail the
// test.
TEST_F(LaunchPlanTest, EmptyLocationListFailsBeforeAnyPortIsTaken) {
  BuilderFixture f;
  auto b = f.builder();
  CoreBuildRequest request;
  auto building = b.buildLaunchPlan(request, false, false, std::nullopt, std::nullopt);
  async::runPending();
  ASSERT_TRUE(building.hasError());
  try {
    std::rethrow_exception(building.error());
  } catch (const LocationPickError& e) {
    EXPECT_EQ(e.message(), "Cannot build config: subscription has no servers");
    EXPECT_FALSE(e.kind());
  }
  EXPECT_EQ(f.portCalls, 0);
}

TEST_F(LaunchPlanTest, TunPlanResolvesHostsSkipsBusyPairAndLeavesNoFile) {
  BuilderFixture f;
  f.doh.server.on("GET", "/r1", test::Reply::json(200, DohFixture::answer("203.0.113.50")));
  for (auto p : {"/r2", "/r3", "/r4"}) f.doh.server.on("GET", p, test::Reply::text(500, ""));
  // The first candidate pair is taken by some interface of the host.
  const auto firstPair = tunCandidatePairs().front();
  // Candidates are written as address/prefix, while an interface reports the bare address, so the
  // part from the slash on is cut off.
  f.interfaces = {{"other0", firstPair.ipv4.substr(0, firstPair.ipv4.find('/'))}};
  auto b = f.builder();
  fs::create_directories(f.configFile(42).parent_path());
  // A leftover file for the same subscription is planted, so the later check that it is gone means
  // something.
  std::ofstream(f.configFile(42)) << "stale";

  CoreBuildRequest request;
  request.subscriptionId = 42;
  request.locations = {location("Main", "entry.example")};
  request.transportMode = VpnTransportMode::tun;
  request.highPriority = true;
  auto plan = async::runUntil(b.buildLaunchPlan(request, false, false, std::nullopt, std::nullopt), 20s);

  EXPECT_TRUE(plan.tun);
  EXPECT_EQ(plan.subscriptionId, 42);
  // The request asked for high priority, yet the plain plan leaves the flag off. The session plan
  // built from the same request at the end of this test is the one that carries it.
  EXPECT_FALSE(plan.highPriority);
  ASSERT_TRUE(plan.tunAddresses);
  EXPECT_EQ(plan.tunAddresses->size(), 1u);  // no IPv6 on this host
  EXPECT_NE(plan.tunAddresses->front(), firstPair.ipv4);
  EXPECT_EQ(plan.tunAddresses->front(), tunCandidatePairs()[1].ipv4);
  ASSERT_TRUE(plan.dnsServer);
  EXPECT_EQ(plan.apiAddress.host, "127.0.0.1");
  EXPECT_GT(plan.apiAddress.port, 0);
  // The API port was free when the build took it.
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(plan.apiAddress.port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Binding the port succeeds only if nobody holds it, so this proves that the builder released
  // the port it picked.
  EXPECT_EQ(bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  close(s);
  // The document dials the resolved address, keeps the request's locations in the plan.
  auto doc = nlohmann::json::parse(plan.configJson);
  EXPECT_NE(plan.configJson.find("203.0.113.50"), std::string::npos);
  EXPECT_NE(plan.configJson.find("\n  \""), std::string::npos);  // two-blank indent
  EXPECT_EQ(plan.locations.front().host, "entry.example");
  EXPECT_EQ(plan.configPath, f.configFile(42).string());
  EXPECT_FALSE(fs::exists(f.configFile(42)));
  // Owner-only access (0700) is expected on the configs folder, with no bits for group or others.
  EXPECT_EQ(fs::status(f.configFile(42).parent_path()).permissions() & fs::perms::all, fs::perms::owner_all);
  // A vouching failure is logged and the build goes on.
  EXPECT_EQ(f.vouchCalls, 1);
  EXPECT_TRUE(test::appLogHas("checking locations against the core failed (runtime_error) — building with every row"));
  EXPECT_TRUE(test::appLogHas("building xray-tun for \"Main\": transport=tcp security=reality dial=203.0.113.50:443 (ip)"));
  EXPECT_TRUE(test::appLogHas("tun: iface=quorvane-tun"));

  auto session = async::runUntil(
      buildSessionLaunchPlan(std::make_shared<const CoreConfigBuilder>(b), request, false, std::nullopt, std::nullopt), 20s);
  EXPECT_TRUE(session.highPriority);
}

// In proxy mode the entry host stays a name: no DoH request is sent, and no tunnel addresses or
// DNS server are chosen. The two ports passed in must come back unchanged, 41001 for the local
// inbound and 41002 for the LAN one, so programs set up with them keep working after a reconnect.
TEST_F(LaunchPlanTest, ProxyPlanDoesNoHostWorkAndKeepsReconnectPorts) {
  BuilderFixture f;
  auto b = f.builder();
  CoreBuildRequest request;
  request.subscriptionId = 7;
  request.locations = {location("Main", "entry.example")};
  request.localProxy.enabled = true;
  request.localProxy.lan = true;
  request.localProxy.user = "u";
  request.localProxy.pass = "p";
  auto plan = async::runUntil(b.buildLaunchPlan(request, false, false, 41001, 41002), 20s);
  EXPECT_FALSE(plan.tun);
  EXPECT_FALSE(plan.tunAddresses);
  EXPECT_FALSE(plan.dnsServer);
  EXPECT_EQ(f.doh.server.requestCount(), 0u);
  EXPECT_EQ(plan.inboundPorts.at("mixed"), 41001);
  EXPECT_EQ(plan.inboundPorts.at("mixedLan"), 41002);
  EXPECT_EQ(plan.locations.front().host, "entry.example");
}

TEST_F(LaunchPlanTest, PurgeDeletesSelectedFilesOnly) {
  files::TempDir dir{"qv-purge-"};
  CoreConfigFiles files{[p = dir.path()] { return p; }};
  // The configs folder does not exist yet. That counts as nothing to do: the result is zero and no
  // line is logged.
  EXPECT_EQ(purgeConfigFiles(files, "deauth wipe", [](const std::string&) { return true; }), 0);
  EXPECT_TRUE(appLogLinesSnapshot().empty());
  const fs::path configs = configsDirectory(files);
  // These directories carry .json names and are not empty. The predicate accepts every name, so
  // only the check for regular files keeps them out of the purge.
  for (int i = 0; i < 7; ++i) fs::create_directories(configs / fmt::format("d{}.json", i) / "x");
  // Directories are not files: nothing selected, nothing failed.
  EXPECT_EQ(purgeConfigFiles(files, "disconnect cleanup", [](const std::string&) { return true; }), 0);
  std::ofstream(configs / "1.xray-tun.json") << "{}";
  std::ofstream(configs / "1.servers.json") << "{}";
  // The predicate sees bare file names. It picks 1.xray-tun.json and spares 1.servers.json,
  // although both end in .json.
  int n = purgeConfigFiles(files, "disconnect cleanup", [](const std::string& name) {
    return name.ends_with(".json") && !name.ends_with(".servers.json");
  });
  // One file was deleted and the result is still zero, so the return value must not be read as a
  // count of deletions.
  EXPECT_EQ(n, 0);
  EXPECT_FALSE(fs::exists(configs / "1.xray-tun.json"));
  EXPECT_TRUE(fs::exists(configs / "1.servers.json"));
}

}  // namespace
}  // namespace qv
