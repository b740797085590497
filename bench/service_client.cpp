// What the service client adds to a call: ten concurrent GETs whose stored access token is due
// (one refresh, then ten requests with the new token), and the per-request cost of a GET with a
// current token, each beside bare libsoup GETs of the same endpoint of the same fake service
// (the floor: one TLS session, no headers, no token, no interceptors), and one refresh alone
// (the floor of the ten: one refresh, then ten bare GETs). The client's pair lives in a real
// keyring on a private bus, as in the app: read once, then kept; written on every change.
//
//   build/bench/service_client          medians of 15 runs
//   build/bench/service_client 40       medians of 40 runs

#include <fmt/format.h>
#include <libsoup/soup.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <vector>

#include "platform/async/async.h"
#include "service/api/api_client.h"
#include "support/fake_service/fake_service.h"
#include "support/fake_service/session_keyring.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

double msSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Bare GETs through one libsoup session that trusts the fake's CA.
class BareClient {
 public:
  explicit BareClient(const std::string& caFile) {
    GError* error = nullptr;
    GTlsDatabase* db = g_tls_file_database_new(caFile.c_str(), &error);
    if (!db) throw std::runtime_error(error ? error->message : "no CA");
    session_ = soup_session_new_with_options("tls-database", db, nullptr);
    g_object_unref(db);
  }
  ~BareClient() { g_object_unref(session_); }

  // Sends `count` GETs at once and returns when all have answered.
  void getAll(const std::string& url, int count) {
    int pending = count;
    for (int i = 0; i < count; ++i) {
      SoupMessage* msg = soup_message_new("GET", url.c_str());
      soup_session_send_and_read_async(
          session_, msg, G_PRIORITY_DEFAULT, nullptr,
          [](GObject* source, GAsyncResult* res, gpointer data) {
            GBytes* body = soup_session_send_and_read_finish(SOUP_SESSION(source), res, nullptr);
            if (body) g_bytes_unref(body);
            --*static_cast<int*>(data);
          },
          &pending);
      g_object_unref(msg);
    }
    while (pending > 0) g_main_context_iteration(nullptr, TRUE);
  }

 private:
  SoupSession* session_;
};

std::int64_t nowSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(3, std::atoi(argv[1])) : 15;
  qv::test::SessionKeyring::forProcess();
  qv::test::FakeService service;
  service.on("GET", "/api/ping", qv::test::Reply::json(200, R"({"ok":true})"));
  service.setNextAccessExpiry(nowSeconds() + 3600);

  auto tokens = std::make_shared<qv::TokenStore>(std::make_shared<qv::KeyringSecureStorage>(), nullptr);
  qv::ApiClient::Config config;
  config.endpoint = {service.baseUrl(), service.baseUrl(), {service.caFile()}};
  config.userAgent = "Quorvane/1.0.0+1 (Linux)";
  config.identity = "Quorvane-Linux/1.0.0+1 (Debian GNU/Linux; Linux 12; install:BENCH0000001)";
  config.tokens = tokens;
  auto client = qv::ApiClient::make(std::move(config));
  BareClient bare(service.caFile());
  const std::string url = service.url("/api/ping");

  // Warm both: TLS sessions are set up once per client.
  bare.getAll(url, 10);
  qv::async::runUntil(tokens->saveTokens({"warm", "warm"}));
  qv::async::runUntil(client->http().get("/api/ping"), 20s);

  std::vector<double> bareTen, clientTen, bareOne, clientOne, refreshOne, keyringWrite;
  for (int run = 0; run < runs; ++run) {
    // Ten at once, the stored token due: the first requests wait for one refresh.
    const auto session = service.startSession(nowSeconds() + 10);
    qv::async::runUntil(tokens->saveTokens({session.access, session.refresh}));
    auto start = Clock::now();
    std::vector<qv::async::Future<qv::http::Response>> calls;
    for (int i = 0; i < 10; ++i) calls.push_back(client->http().get("/api/ping"));
    for (auto& c : calls) qv::async::runUntil(c, 20s);
    clientTen.push_back(msSince(start));

    start = Clock::now();
    bare.getAll(url, 10);
    bareTen.push_back(msSince(start));

    // One GET with a current token.
    start = Clock::now();
    qv::async::runUntil(client->http().get("/api/ping"), 20s);
    clientOne.push_back(msSince(start));

    start = Clock::now();
    bare.getAll(url, 1);
    bareOne.push_back(msSince(start));

    // One refresh on its own (the POST and the keyring's write of the new pair), and the write.
    const auto lone = service.startSession(nowSeconds() + 10);
    qv::async::runUntil(tokens->saveTokens({lone.access, lone.refresh}));
    start = Clock::now();
    qv::async::runUntil(client->refreshSingleFlight(), 20s);
    refreshOne.push_back(msSince(start));
    start = Clock::now();
    qv::async::runUntil(tokens->saveTokens({lone.access, lone.refresh}));
    keyringWrite.push_back(msSince(start));
  }
  const std::size_t refreshes = service.refreshesAnswered() - static_cast<std::size_t>(runs);
  double load[3] = {0, 0, 0};
  getloadavg(load, 3);

  const double tenGoal = 2 * (median(refreshOne) + median(bareTen));
  const double oneGoal = 1.5 * median(bareOne) + 1.0;
  fmt::print("service client against the fake service (HTTPS on 127.0.0.1), medians of {} runs, load average {:.1f} "
             "{:.1f} {:.1f}\n",
             runs, load[0], load[1], load[2]);
  fmt::print("  ten concurrent GETs, due token: {:8.2f} ms   bare libsoup: {:8.2f} ms   ({} refreshes in {} runs)\n",
             median(clientTen), median(bareTen), refreshes, runs);
  fmt::print("    goal <= 2 x (one refresh {:.2f} ms + ten bare {:.2f} ms) = {:.2f} ms: {}\n", median(refreshOne),
             median(bareTen), tenGoal, median(clientTen) <= tenGoal ? "met" : "not met");
  fmt::print("    of the refresh, the keyring's write of the new pair: {:.2f} ms\n", median(keyringWrite));
  fmt::print("  one GET, current token:         {:8.2f} ms   bare libsoup: {:8.2f} ms\n", median(clientOne),
             median(bareOne));
  fmt::print("    goal <= 1.5 x bare + 1 ms = {:.2f} ms: {}\n", oneGoal, median(clientOne) <= oneGoal ? "met" : "not met");
  fmt::print("  per-request overhead:           {:8.2f} ms   (headers, interceptors; the pair is read from memory)\n",
             median(clientOne) - median(bareOne));
  return 0;
}
