// The scripts (JSON):
//
// "stats" in the fake core's own script: the replies to QueryStats calls, one per call, first
// those of "replies" in order (a reply with "times": n serves n calls), then the "stats" object
// itself for every further call. A reply:
//   "mode":        "answer" (default), "stall" (never answer: a wedged core), "close" (drop the
//                  connection), "refuse" (drop it and stop listening: later connects are refused)
//   "counters":    {name: value} of the reply
//   "perCall":     {name: step}: the counter grows by step with every call this reply served before
//   "delayMs":     answer this long after the request
//   "grpcStatus":  the status sent in the trailers (default "0"); "grpcMessage" beside it
// The byte counters of the outbounds that carried traffic are added to every answer.
// "listen": false on the "stats" object: no listener at all. "callLog": a file to which every
// call appends the mode of its reply as one line, so a test knows a call has arrived.
//
// QV_FAKE_STATSQUERY (JSON, or "@" and a file that holds it, read at each run):
//   "mode":     "answer" (default), "fail" (exit with "exitCode", default 1, after printing
//               "stderr"), "stall" (sleep until killed)
//   "counters": {name: value}; "perRun": {name: step} grows them with every earlier run (as
//               counted in "log")
//   "form":     "json" (default, as the core prints it) or "lines" ("name<blanks>value")
//   "log":      a file to which every run appends its arguments as one JSON line

#include "fake_core_stats.h"
#include "fake_core_traffic.h"

#include "support/grpc_stats_peer.h"
#include "support/h2c_server_core.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <memory>
#include <sstream>
#include <vector>

namespace qv::fake_core {

namespace {

using Json = nlohmann::json;
using Clock = std::chrono::steady_clock;

// name -> value of a reply, grown by its per-call steps.
std::vector<std::pair<std::string, std::int64_t>> countersOf(const Json& reply, const char* stepKey,
                                                             std::int64_t served) {
  std::vector<std::pair<std::string, std::int64_t>> out;
  auto objectAt = [&](const char* key) {
    return reply.contains(key) && reply[key].is_object() ? reply[key] : Json::object();
  };
  const Json counters = objectAt("counters");
  const Json steps = objectAt(stepKey);
  for (auto it = counters.begin(); it != counters.end(); ++it) {
    std::int64_t value = it.value().is_number() ? it.value().get<std::int64_t>() : 0;
    if (steps.contains(it.key()) && steps[it.key()].is_number()) value += steps[it.key()].get<std::int64_t>() * served;
    out.emplace_back(it.key(), value);
  }
  for (auto it = steps.begin(); it != steps.end(); ++it) {
    if (!counters.contains(it.key()) && it.value().is_number()) {
      out.emplace_back(it.key(), it.value().get<std::int64_t>() * served);
    }
  }
  return out;
}

// Which reply the next call gets, and how many calls each reply has served.
class ReplyScript {
 public:
  explicit ReplyScript(const Json& stats) : stats_(stats) {
    for (const auto& r : stats.value("replies", Json::array())) {
      if (!r.is_object()) continue;
      const int times = std::max(1, r.value("times", 1));
      queue_.push_back({r, times});
    }
  }
  // The reply and the number of calls it served before this one.
  std::pair<Json, std::int64_t> next() {
    while (index_ < queue_.size() && queue_[index_].left == 0) ++index_;
    if (index_ < queue_.size()) {
      auto& e = queue_[index_];
      const std::int64_t served = e.served++;
      --e.left;
      return {e.reply, served};
    }
    return {stats_, defaultServed_++};
  }

 private:
  struct Entry {
    Json reply;
    int left;
    std::int64_t served = 0;
  };
  Json stats_;
  std::vector<Entry> queue_;
  std::size_t index_ = 0;
  std::int64_t defaultServed_ = 0;
};

struct Deferred {
  Clock::time_point due;
  test::H2cServerCore::StreamRef at;
  Json reply;
  std::int64_t served;
};

struct Server {
  int listenFd = -1;
  ReplyScript script;
  std::vector<Deferred> deferred;
  bool stopListening = false;
  std::string callLog;
  test::H2cServerCore core{[this](test::H2cServerCore::StreamRef at, test::H2cRequest) { request(at); }};

  explicit Server(const Json& stats) : script(stats), callLog(stats.value("callLog", std::string())) {}

  // The client's side of the stream has ended: this call gets the script's next reply.
  void request(test::H2cServerCore::StreamRef at) {
    auto [reply, served] = script.next();
    const std::string mode = reply.value("mode", "answer");
    if (!callLog.empty()) std::ofstream(callLog, std::ios::app) << mode << "\n";
    if (mode == "stall") return;
    if (mode == "close") {
      core.closeConnection(at.connection);
      return;
    }
    if (mode == "refuse") {
      // The listener goes before the connection does, so the client's next connect is refused.
      if (listenFd >= 0) ::close(listenFd);
      listenFd = -1;
      core.closeConnection(at.connection);
      stopListening = true;
      return;
    }
    const int delayMs = reply.value("delayMs", 0);
    if (delayMs > 0) {
      deferred.push_back({Clock::now() + std::chrono::milliseconds(delayMs), at, reply, served});
      return;
    }
    answer(at, reply, served);
  }

  void answer(test::H2cServerCore::StreamRef at, const Json& reply, std::int64_t served) {
    test::H2cResponse response;
    response.headers = {{":status", "200"}, {"content-type", "application/grpc"}};
    auto counters = countersOf(reply, "perCall", served);
    // The bytes the inbounds really carried come on top of what the script says.
    for (const auto& [name, value] : trafficCounters()) {
      auto same = std::find_if(counters.begin(), counters.end(), [&](const auto& c) { return c.first == name; });
      if (same == counters.end()) {
        counters.emplace_back(name, value);
      } else {
        same->second += value;
      }
    }
    response.body = test::GrpcStatsPeer::framedResponse(counters);
    response.trailers = {{"grpc-status", reply.value("grpcStatus", std::string("0"))}};
    if (reply.contains("grpcMessage") && reply["grpcMessage"].is_string()) {
      response.trailers.emplace_back("grpc-message", reply["grpcMessage"].get<std::string>());
    }
    core.respond(at, response);  // nothing when the client reset the stream or left meanwhile
  }

  void run() {
    for (;;) {
      if (stopListening) {
        if (listenFd >= 0) ::close(listenFd);
        listenFd = -1;
        core.dropAll();
        deferred.clear();
        stopListening = false;
      }
      std::vector<pollfd> fds;
      if (listenFd >= 0) fds.push_back({listenFd, POLLIN, 0});
      const std::size_t first = fds.size();
      const auto entries = core.pollEntries();
      for (const auto& e : entries) fds.push_back(e);
      int waitMs = -1;
      const auto now = Clock::now();
      for (const auto& d : deferred) {
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(d.due - now).count();
        const int m = static_cast<int>(std::max<std::int64_t>(0, ms));
        waitMs = waitMs < 0 ? m : std::min(waitMs, m);
      }
      if (fds.empty() && waitMs < 0) {
        for (;;) ::pause();
      }
      if (::poll(fds.data(), fds.size(), waitMs) < 0) continue;

      // Answers whose delay is over.
      const auto later = Clock::now();
      std::vector<Deferred> due;
      std::erase_if(deferred, [&](const Deferred& d) {
        if (d.due > later) return false;
        due.push_back(d);
        return true;
      });
      for (auto& d : due) answer(d.at, d.reply, d.served);

      for (std::size_t i = 0; i < entries.size() && !stopListening; ++i) {
        if (fds[first + i].revents & (POLLIN | POLLHUP | POLLERR)) core.onReadable(i);
      }
      core.dropClosed();
      if (first == 1 && listenFd >= 0 && (fds[0].revents & POLLIN)) {
        const int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0) core.accept(fd);
      }
    }
  }
};

Json loadStatsqueryScript() {
  const char* env = std::getenv("QV_FAKE_STATSQUERY");
  if (!env) return Json::object();
  std::string text = env;
  if (!text.empty() && text[0] == '@') {
    std::ifstream in(text.substr(1));
    text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  auto parsed = Json::parse(text, nullptr, false);
  return parsed.is_object() ? parsed : Json::object();
}

std::int64_t linesIn(const std::string& path) {
  std::ifstream in(path);
  return std::count(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>(), '\n');
}

}  // namespace

int apiPortOf(const Json& config) {
  if (!config.is_object()) return 0;
  std::string tag = "api";
  if (config.contains("api") && config["api"].is_object() && config["api"].contains("tag") &&
      config["api"]["tag"].is_string()) {
    tag = config["api"]["tag"].get<std::string>();
  }
  for (const auto& inbound : config.value("inbounds", Json::array())) {
    if (!inbound.is_object() || inbound.value("tag", std::string()) != tag) continue;
    const auto& port = inbound.value("port", Json());
    if (port.is_number_integer()) return port.get<int>();
    if (port.is_string()) return std::atoi(port.get<std::string>().c_str());
  }
  return 0;
}

void serveStats(int port, const Json& stats) {
  Server server(stats);
  if (stats.value("listen", true)) {
    server.listenFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    ::setsockopt(server.listenFd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    if (server.listenFd < 0 || ::bind(server.listenFd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(server.listenFd, 16) != 0) {
      if (server.listenFd >= 0) ::close(server.listenFd);
      std::cerr << "fake core: cannot listen on 127.0.0.1:" << port << "\n";
      return;
    }
  }
  server.run();
}

int runStatsqueryCommand(int argc, char** argv) {
  const Json script = loadStatsqueryScript();
  std::int64_t runs = 0;
  if (script.contains("log") && script["log"].is_string()) {
    const auto path = script["log"].get<std::string>();
    runs = linesIn(path);
    Json args = Json::array();
    for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
    std::ofstream(path, std::ios::app) << args.dump() << "\n";
  }
  const std::string mode = script.value("mode", "answer");
  if (mode == "stall") {
    for (;;) ::pause();
  }
  if (mode == "fail") {
    std::cerr << script.value("stderr", std::string("failed to dial 127.0.0.1: connection refused")) << "\n";
    return script.value("exitCode", 1);
  }
  const auto counters = countersOf(script, "perRun", runs);
  if (script.value("form", std::string("json")) == "lines") {
    for (const auto& [name, value] : counters) std::cout << name << "   " << value << "\n";
  } else {
    Json out = {{"stat", Json::array()}};
    for (const auto& [name, value] : counters) out["stat"].push_back({{"name", name}, {"value", value}});
    std::cout << out.dump(2) << "\n";
  }
  std::cout.flush();
  return 0;
}

}  // namespace qv::fake_core
