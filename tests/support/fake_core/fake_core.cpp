// A stand-in for the proxy core in tests. It reads its configuration from standard input until
// end of file, like the real core does with "-c stdin:", then follows the script it finds in
// the configuration's "fake" object (or in the QV_FAKE_CORE_SCRIPT environment variable when
// the configuration has none):
//   "report":     a file to write {argv, env, cwd, config, pid} to, as JSON
//   "reportDir":  a folder to write the same report into, a file of its own for each run
//                 ("<start time in ns>-<pid>.json"), so that the runs of a session stay apart
//   "stdout":     lines to print on standard output; "stderr": lines for standard error
//   "errorLog":   lines appended to the configuration's "log"."error" file, as the core
//                 writes its warnings (dial errors among them)
//   "ignoreTerm": ignore SIGINT and SIGTERM
//   "stay":       keep running until a signal ends it
//   "exitCode":   the status to exit with (default 0)
//   "stats":      answer QueryStats on the configuration's API inbound as scripted there, until
//                 a signal ends the process (fake_core_stats.cpp describes the script)
//   "timeline":   lines printed and outbound behaviours changed at given times after start
//                 (fake_core_traffic.h)
//   "traffic":    how the "mixed" inbounds of the configuration carry traffic; a core with an
//                 open inbound keeps running until a signal ends it, unless "exitCode" is given (fake_core_traffic.h)
// Run as "<core> api statsquery ...", it answers like the core's own statistics command line
// instead, from the QV_FAKE_STATSQUERY script, without reading standard input.
// The lines are printed only after the signal dispositions are in place, so a test that saw
// them knows the script is in force.

#include <signal.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>

#include "fake_core_stats.h"
#include "fake_core_traffic.h"

extern char** environ;

int main(int argc, char** argv) {
  if (argc >= 3 && std::string(argv[1]) == "api" && std::string(argv[2]) == "statsquery") {
    return qv::fake_core::runStatsqueryCommand(argc, argv);
  }
  std::string config((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
  nlohmann::json script = nlohmann::json::object();
  auto parsed = nlohmann::json::parse(config, nullptr, false);
  if (parsed.is_object() && parsed.contains("fake") && parsed["fake"].is_object()) {
    script = parsed["fake"];
  } else if (const char* env = std::getenv("QV_FAKE_CORE_SCRIPT")) {
    auto fromEnv = nlohmann::json::parse(env, nullptr, false);
    if (fromEnv.is_object()) script = fromEnv;
  }

  if (script.value("ignoreTerm", false)) {
    ::signal(SIGTERM, SIG_IGN);
    ::signal(SIGINT, SIG_IGN);
  }

  const auto writeReport = [&](const std::string& path) {
    nlohmann::json report;
    report["argv"] = nlohmann::json::array();
    for (int i = 0; i < argc; ++i) report["argv"].push_back(argv[i]);
    report["env"] = nlohmann::json::object();
    for (char** e = environ; *e; ++e) {
      const std::string entry(*e);
      const auto eq = entry.find('=');
      if (eq != std::string::npos) report["env"][entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    char cwd[4096];
    report["cwd"] = ::getcwd(cwd, sizeof cwd) ? cwd : "";
    report["config"] = config;
    report["pid"] = static_cast<long long>(::getpid());
    {
      std::ofstream out(path + ".tmp");
      out << report.dump();
    }
    std::rename((path + ".tmp").c_str(), path.c_str());
  };
  if (script.contains("report") && script["report"].is_string()) writeReport(script["report"].get<std::string>());
  if (script.contains("reportDir") && script["reportDir"].is_string()) {
    // The wall clock orders the runs of one session; the pid keeps two started alike apart.
    const auto started = std::chrono::duration_cast<std::chrono::nanoseconds>(
                             std::chrono::system_clock::now().time_since_epoch())
                             .count();
    writeReport(script["reportDir"].get<std::string>() + "/" + std::to_string(started) + "-" +
                std::to_string(::getpid()) + ".json");
  }

  for (const auto& line : script.value("stdout", nlohmann::json::array())) {
    if (line.is_string()) std::cout << line.get<std::string>() << "\n";
  }
  std::cout.flush();
  for (const auto& line : script.value("stderr", nlohmann::json::array())) {
    if (line.is_string()) std::cerr << line.get<std::string>() << "\n";
  }
  std::cerr.flush();

  if (script.contains("errorLog") && parsed.is_object() && parsed.contains("log") && parsed["log"].is_object() &&
      parsed["log"].contains("error") && parsed["log"]["error"].is_string()) {
    std::ofstream log(parsed["log"]["error"].get<std::string>(), std::ios::app);
    for (const auto& line : script["errorLog"]) {
      if (line.is_string()) log << line.get<std::string>() << "\n";
    }
  }

  const bool carriesTraffic = qv::fake_core::startTraffic(parsed, script);
  qv::fake_core::startTimeline(script);
  if (script.contains("stats") && script["stats"].is_object()) {
    if (const int port = qv::fake_core::apiPortOf(parsed); port > 0) qv::fake_core::serveStats(port, script["stats"]);
  }

  if (script.value("stay", false) || ((carriesTraffic || script.contains("timeline")) && !script.contains("exitCode"))) {
    for (;;) ::pause();
  }
  return script.value("exitCode", 0);
}
