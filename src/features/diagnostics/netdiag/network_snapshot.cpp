/*
 * Describes the host's network in the log by running "ip" and "resolvectl" one after the other and
 * by reading the interface list. Both log functions work through the callables in
 * NetworkDiagnostics, and describe() turns each command's outcome, failures included, into one
 * line of text. The full snapshot writes an entry after each step and uses its interface list
 * again for the competing software scan, while the route snapshot gathers its results into a
 * single entry. Both keep a reference to the NetworkDiagnostics across their awaits, so the caller
 * must keep that object alive until the future is done.
 */
#include "features/diagnostics/netdiag/network_snapshot.h"

#include <algorithm>

#include <fmt/format.h>

#include "shell/log/app_log.h"
#include "shell/log/best_effort.h"
#include "shell/settings/error_type_name.h"

namespace qv {
namespace {

constexpr std::string_view kTag = "netdiag";

// Program and arguments stay apart for the run; label() joins them with blanks for the log only,
// as in "ip -6 route".
struct Command {
  std::string program;
  std::vector<std::string> args;
  std::string label() const {
    std::string out = program;
    for (const auto& a : args) out += " " + a;
    return out;
  }
};

// Puts multi-line output on one line: trailing blanks and carriage returns go, empty lines are
// skipped and the rest is joined with " | ". Indentation stays, so "a \r\n\n  b" becomes "a |
// b".
std::string trimmedLines(const std::string& text) {
  std::string out;
  std::size_t at = 0;
  while (at < text.size()) {
    auto end = text.find('\n', at);
    // A last line without a newline runs to the end of the text; `at` then passes the size and the
    // loop stops.
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
    if (!line.empty()) {
      if (!out.empty()) out += " | ";
      out += line;
    }
    at = end + 1;
  }
  return out;
}

// One command's output as one line; a program that is missing or fails is said so.
async::Future<std::string> describe(const NetworkDiagnostics& d, Command command) {
  try {
    auto running = d.run(command.program, command.args);
    const process::RunOutcome outcome = co_await running;
    // Tested before the exit code, so that a command stopped at its limit is not reported as a
    // failure by signal.
    if (outcome.timedOut) co_return command.label() + ": timed out";
    std::string text = trimmedLines(outcome.stdoutBytes);
    // An exitCode without a value also compares unequal to 0, which brings a process ended by a
    // signal into this branch. Exit code 2 with "bad" on stderr and no output gives "failed (exit
    // code 2: bad)"; output printed before the failure follows the bracket.
    if (outcome.exitCode != 0) {
      const std::string err = trimmedLines(outcome.stderrBytes);
      text = fmt::format("failed ({}{}){}{}",
                         outcome.exitCode ? "exit code " + std::to_string(*outcome.exitCode)
                                          : "signal " + std::to_string(outcome.signal.value_or(0)),
                         err.empty() ? "" : ": " + err, text.empty() ? "" : " ", text);
    } else if (text.empty()) {
      text = "(empty)";
    }
    co_return command.label() + ": " + text;
  } catch (const process::SpawnError& e) {
    co_return command.label() + ": not available on this machine (" + e.what() + ")";
  } catch (...) {
    co_return command.label() + ": could not be run (" + errorTypeName(std::current_exception()) + ")";
  }
}

// The list is static, so references into it stay valid while logRouteSnapshot is suspended between
// commands.
const std::vector<Command>& routeCommands() {
  static const std::vector<Command> list = {
      {"ip", {"route"}}, {"ip", {"-6", "route"}}, {"resolvectl", {"status"}}};
  return list;
}

}  // namespace

// ownInterfaces is left empty, so a caller has to fill it in for its own tunnel to be skipped by
// the scan.
NetworkDiagnostics systemNetworkDiagnostics() {
  NetworkDiagnostics d;
  d.run = [](std::string program, std::vector<std::string> args) {
    process::RunOptions options;
    options.timeLimit = std::chrono::seconds(5);
    return process::run(std::move(program), std::move(args), std::move(options));
  };
  d.interfaces = [] { return listInterfaceAddresses(); };
  return d;
}

// A prefix has to match at the start of the name: "wg0" is reported, "mytun" is not. Names in
// `own` are compared whole.
std::vector<std::string> competingInterfaces(const std::vector<InterfaceAddress>& interfaces,
                                             const std::vector<std::string>& own) {
  static const std::vector<std::string> prefixes = {"wg", "tun", "tap", "ppp", "tailscale", "zt", "nordlynx",
                                                    "proton", "mullvad", "utun", "ipsec", "vti", "gpd", "cscotun"};
  std::vector<std::string> out;
  for (const auto& i : interfaces) {
    const std::string& name = i.interfaceName;
    if (std::find(own.begin(), own.end(), name) != own.end()) continue;
    // An interface is listed once per address, so its name can come up repeatedly; the first one
    // is kept.
    if (std::find(out.begin(), out.end(), name) != out.end()) continue;
    for (const auto& p : prefixes) {
      if (name.rfind(p, 0) == 0) {
        out.push_back(name);
        break;
      }
    }
  }
  return out;
}

async::Future<void> logNetworkSnapshot(const NetworkDiagnostics& d) {
  try {
    // Declared outside the inner try because the scan at the end needs it. A standard exception
    // from the reader costs one warning and the commands still run.
    std::vector<InterfaceAddress> interfaces;
    try {
      if (d.interfaces) interfaces = d.interfaces();
      // One entry per interface, its addresses in the order listed.
      std::vector<std::pair<std::string, std::string>> grouped;
      for (const auto& i : interfaces) {
        auto it = std::find_if(grouped.begin(), grouped.end(), [&](const auto& g) { return g.first == i.interfaceName; });
        if (it == grouped.end()) it = grouped.insert(grouped.end(), {i.interfaceName, i.interfaceName});
        it->second += " " + i.address;
      }
      std::string listed;
      for (const auto& g : grouped) listed += (listed.empty() ? "" : "; ") + g.second;
      appLogWrite(kTag, "interfaces: " + (listed.empty() ? std::string("(none)") : listed));
    } catch (const std::exception& e) {
      appLogWrite(kTag, std::string("interfaces could not be read: ") + e.what(), AppLogLevel::warning);
    }
    if (d.run) {
      const std::vector<Command> commands = {{"ip", {"route"}},         {"ip", {"-6", "route"}},
                                             {"ip", {"rule"}},          {"ip", {"-brief", "addr"}},
                                             {"resolvectl", {"status"}}};
      for (const auto& c : commands) {
        auto describing = describe(d, c);
        const std::string line = co_await describing;
        // Written as soon as the command ends, so earlier results are already in the log while a
        // slow one runs.
        appLogWrite(kTag, line);
      }
    }
    const auto competing = competingInterfaces(interfaces, d.ownInterfaces);
    if (competing.empty()) {
      appLogWrite(kTag, "competing VPN/proxy software: none seen");
    } else {
      std::string names;
      for (const auto& n : competing) names += (names.empty() ? "" : ", ") + n;
      appLogWrite(kTag, "competing VPN/proxy software: tunnel interfaces " + names, AppLogLevel::warning);
    }
  } catch (...) {
    // A snapshot is a help for reading the log later, never a reason to fail.
  }
}

// The label is taken by value because the coroutine may outlive the caller's string.
async::Future<void> logRouteSnapshot(const NetworkDiagnostics& d, std::string label) {
  try {
    std::string text = "routes (" + label + "):";
    if (d.run) {
      for (const auto& c : routeCommands()) {
        auto describing = describe(d, c);
        const std::string line = co_await describing;
        text += "\n" + line;
      }
    }
    // Logged in one call after the last command, which keeps the heading and its results together;
    // without a runner only the heading is written.
    appLogWrite(kTag, text);
  } catch (...) {
    noteDropped(kTag, "describe the routes", std::current_exception());
  }
}

}  // namespace qv
