/*
 * Publishes the tunnel's resolver by running resolvectl as a child process, and later reverts it.
 * publishWithOutcome clears the last failure and awaits publishResolver, which waits for the link,
 * runs three commands in order and, when one fails, goes through rollBack to revertTunnelDns.
 * Every command passes through runResolvectl, which picks the options and tells a time-out from a
 * failed start. What is learnt about the host, such as warnings given and the last failure, sits
 * in the shared linuxNetworkState() and outlives one object, while the published link belongs to
 * the object.
 */
#include "core/runner/tunnel/linux_tunnel_dns.h"

#include <fmt/format.h>

#include <chrono>

#include "core/runner/tunnel/linux_network_state.h"
#include "core/runner/tunnel/resolv_conf.h"
#include "platform/async/timer.h"
#include "platform/regex/regex.h"
#include "platform/text/text.h"
#include "shell/log/app_log.h"

namespace qv {

using namespace std::chrono_literals;

namespace {

// Bounds one child process, not a whole publish. The time-out text in runResolvectl spells out the
// 2 s, so change both together.
constexpr auto kResolvectlLimit = 2s;
constexpr const char* kTag = "linux-dns";

// For messages only: parts are not quoted, so the result is no command line to run.
std::string joined(const std::vector<std::string>& parts) {
  std::string out;
  for (const auto& p : parts) {
    if (!out.empty()) out += ' ';
    out += p;
  }
  return out;
}

// Kept out of the coroutine frame: g++ 12 misjudges string copies built inside one.
std::vector<std::string> resolvectlArguments(const std::vector<std::string>& args, bool noAskPassword) {
  std::vector<std::string> out;
  out.reserve(args.size() + 1);
  if (noAskPassword) out.emplace_back("--no-ask-password");
  out.insert(out.end(), args.begin(), args.end());
  return out;
}

// A run without an exit code, such as one ended by a signal, counts as failed.
bool succeeded(const process::RunOutcome& o) { return o.exitCode && *o.exitCode == 0; }

// Exit code 4 gives "4", a death by signal 9 gives "signal 9", and "?" means neither is known.
std::string exitText(const process::RunOutcome& o) {
  if (o.exitCode) return std::to_string(*o.exitCode);
  if (o.signal) return fmt::format("signal {}", *o.signal);
  return "?";
}

// The refusal is recognised by its wording on stderr, so a message worded otherwise is handled as
// an ordinary failure.
bool polkitRefused(const process::RunOutcome& o) {
  const auto err = text::trim(o.stderrText);
  return err.find("Interactive authentication required") != std::string_view::npos ||
         err.find("Access denied") != std::string_view::npos;
}

// Trimming comes first, or a final newline would make the last line empty: "a\nb\n" gives "b".
std::string lastLine(std::string_view s) {
  s = text::trim(s);
  const auto cut = s.find_last_of("\r\n");
  return std::string(text::trim(cut == std::string_view::npos ? s : s.substr(cut + 1)));
}

// stdout is used only when stderr is blank; with both blank the detail is empty.
std::string failureDetail(const process::RunOutcome& o) {
  if (!text::trim(o.stderrText).empty()) return lastLine(o.stderrText);
  if (!text::trim(o.stdoutText).empty()) return lastLine(o.stdoutText);
  return "";
}

}  // namespace

// The flag is shared state, so a refused publish and a refused revert, even from different
// objects, give one warning between them.
void warnPolkitRefusalOnce() {
  auto& state = linuxNetworkState();
  if (state.polkitWarningGiven) return;
  state.polkitWarningGiven = true;
  appLogWrite(kTag,
              "systemd-resolved refused to let us change DNS without a password — the polkit rule "
              "49-quorvane-resolved.rules is not installed or not in effect on this machine. DNS is NOT tunnelled: "
              "queries follow the host configuration, in cleartext past the tunnel if that is the LAN router. "
              "Installing the package (or the rule, in a dev loop) fixes it",
              AppLogLevel::warning);
}

// The private constructor rules out make_shared. Shared ownership is required, because the
// coroutines below call shared_from_this().
std::shared_ptr<LinuxTunnelDns> LinuxTunnelDns::create(TunnelHost host) {
  return std::shared_ptr<LinuxTunnelDns>(new LinuxTunnelDns(std::move(host)));
}

// Makes at most two attempts, the second only when the first shows that the option is unknown. A
// non-zero exit is returned as an outcome for the caller to judge, not thrown.
async::Future<std::optional<process::RunOutcome>> LinuxTunnelDns::runResolvectl(std::vector<std::string> args) {
  // Held in the coroutine frame, so the object stays alive while suspended even if the caller
  // drops its pointer.
  auto self = shared_from_this();
  auto& state = linuxNetworkState();
  const bool withOption = !state.resolvectlLacksNoAskPassword;
  for (int attempt = 0; attempt < 2; ++attempt) {
    const bool option = withOption && attempt == 0;
    const std::vector<std::string> full = resolvectlArguments(args, option);
    std::optional<process::RunOutcome> outcome;
    try {
      auto run = host_.run(host_.resolvectl, full, kResolvectlLimit);
      outcome = co_await run;
    } catch (...) {
      // Missing, not executable, or the runner itself failed: an unknown fact.
      co_return std::nullopt;
    }
    // Thrown outside the try block, since the catch-all above would turn the time-out into "could
    // not be started".
    if (outcome->timedOut) {
      throw ResolvectlTimeoutError(
          fmt::format("resolvectl {} did not answer within 2 s", joined(full)));
    }
    // Both conditions matter: a polkit refusal also fails with the option set, but does not name
    // the option, so it is returned at once instead of being retried.
    if (option && !succeeded(*outcome) && outcome->stderrText.find("--no-ask-password") != std::string::npos) {
      state.resolvectlLacksNoAskPassword = true;
      appLogWrite(kTag,
                  "this resolvectl has no --no-ask-password (systemd older than 257) — calling it without; such a "
                  "version never raises a password dialog",
                  AppLogLevel::info);
      continue;
    }
    co_return outcome;
  }
  co_return std::nullopt;  // not reached: the second attempt always answers
}

// `applied` counts the commands that succeeded. At 0 the link was not changed and no revert is
// run. The link is named explicitly because publishedLink_ is not set until all commands have
// worked.
async::Future<void> LinuxTunnelDns::rollBack(int applied) {
  auto self = shared_from_this();
  if (applied > 0 && revertOnFailure_) {
    auto revert = revertTunnelDns(std::string(kTunnelLinkName));
    co_await revert;
  }
}

// True only when all three commands exit with 0. Each path that returns false first records a
// reason in lastDnsFailure.
async::Future<bool> LinuxTunnelDns::publishResolver(std::string server) {
  auto self = shared_from_this();
  auto& state = linuxNetworkState();
  auto& clock = async::currentClock();
  // One start time serves both the wait for the link and the command budget: a link that shows up
  // after 1.9 s leaves about 1.1 s in which commands may start.
  const auto start = clock.monotonicNow();

  // The link is tested before the deadline, so one that is already there costs no delay.
  while (!host_.linkExists(kTunnelLinkName)) {
    if (clock.monotonicNow() - start >= 2s) {
      state.lastDnsFailure = LinuxDnsFailure::timedOut;
      appLogWrite(kTag,
                  "tunnel interface \"quorvane-tun\" never appeared — leaving system DNS alone (queries will follow "
                  "whatever resolved is already configured with, which may be off-tunnel)",
                  AppLogLevel::warning);
      co_return false;
    }
    auto wait = async::delay(100ms);
    co_await wait;
  }

  // "~." is a routing-only domain that matches every name, which steers lookups to this link's
  // server rather than to those of other links.
  const std::vector<std::vector<std::string>> commands = {
      {"dns", kTunnelLinkName, server},
      {"domain", kTunnelLinkName, "~."},
      {"default-route", kTunnelLinkName, "yes"},
  };
  // An error naming resolved's bus name or unit means the service is missing, which is recorded as
  // unavailable rather than other.
  static const regex::Regex resolvedMissing(
      R"(org\.freedesktop\.resolve1|dbus-org\.freedesktop\.resolve1\.service|systemd-resolved\.service)");
  int applied = 0;
  for (const auto& command : commands) {
    // Checked between commands only; one that is already running is bounded by its own limit in
    // runResolvectl.
    if (clock.monotonicNow() - start >= 3s) {
      appLogWrite(kTag,
                  "resolvectl did not finish within 3s — giving up on publishing the tunnel resolver rather than "
                  "holding the connect any longer",
                  AppLogLevel::warning);
      state.lastDnsFailure = LinuxDnsFailure::timedOut;
      auto rb = rollBack(applied);
      co_await rb;
      co_return false;
    }
    std::optional<process::RunOutcome> outcome;
    // Carries the time-out out of the handler, because co_await is not allowed inside a catch
    // block and the rollback has to be awaited.
    bool timedOut = false;
    try {
      auto run = runResolvectl(command);
      outcome = co_await run;
    } catch (const ResolvectlTimeoutError&) {
      timedOut = true;
    }
    if (timedOut) {
      state.lastDnsFailure = LinuxDnsFailure::timedOut;
      appLogWrite(kTag,
                  fmt::format("resolvectl {} did not answer in time — systemd-resolved looks wedged; giving up on "
                              "publishing the tunnel resolver for this connect (DNS follows the host configuration)",
                              command.front()),
                  AppLogLevel::warning);
      auto rb = rollBack(applied);
      co_await rb;
      co_return false;
    }
    // resolvectl could not be started. The failure is recorded each time, the warning is logged
    // once.
    if (!outcome) {
      state.lastDnsFailure = LinuxDnsFailure::unavailable;
      if (!state.missingResolvectlWarningGiven) {
        state.missingResolvectlWarningGiven = true;
        appLogWrite(kTag,
                    "resolvectl is not available on this machine, so the tunnel cannot publish its resolver. DNS will "
                    "follow the host configuration: tunnelled if its upstream is off-LAN, in cleartext past the "
                    "tunnel if it is the LAN router",
                    AppLogLevel::warning);
      }
      auto rb = rollBack(applied);
      co_await rb;
      co_return false;
    }
    if (!succeeded(*outcome)) {
      if (polkitRefused(*outcome)) {
        state.lastDnsFailure = LinuxDnsFailure::refused;
        warnPolkitRefusalOnce();
      } else {
        state.lastDnsFailure =
            resolvedMissing.contains(outcome->stderrText) ? LinuxDnsFailure::unavailable : LinuxDnsFailure::other;
        appLogWrite(kTag,
                    fmt::format("resolvectl {} failed (exit {}): {} — system DNS may still be leaving outside the "
                                "tunnel",
                                joined(command), exitText(*outcome), failureDetail(*outcome)),
                    AppLogLevel::warning);
      }
      auto rb = rollBack(applied);
      co_await rb;
      co_return false;
    }
    ++applied;
  }

  // Set only after the last command, so publishedLink() does not report a half-configured link.
  publishedLink_ = kTunnelLinkName;
  const auto check = checkResolvConf(host_.resolvConf);
  // A foreign resolv.conf changes the log line but not the result: the link itself is configured,
  // so this still returns true.
  if (check.mode == ResolvConfMode::foreign) {
    appLogWrite(
        kTag,
        fmt::format(
            "published {0} on \"quorvane-tun\", but /etc/resolv.conf ({1}) does not point at systemd-resolved — "
            "programs ask the servers listed in that file directly instead of {0}. A LAN or link-local server there "
            "(the router, 192.168.x.x, fe80::) gets those queries in cleartext outside the tunnel; a public one is "
            "reached through the tunnel but answers in place of the published resolver. Fix: link it to "
            "/run/systemd/resolve/stub-resolv.conf (NetworkManager: `dns=systemd-resolved`), or use Proxy mode",
            server, check.read.resolvedPath.value_or("/etc/resolv.conf")),
        AppLogLevel::warning);
  } else {
    appLogWrite(kTag,
                fmt::format("system DNS now goes to {} through \"quorvane-tun\" (routing domain \"~.\") — queries "
                            "enter the TUN and the core answers them over the tunnel instead of leaving in "
                            "cleartext{}",
                            server,
                            check.mode == ResolvConfMode::unknown
                                ? " (could not read /etc/resolv.conf to confirm programs ask resolved)"
                                : ""),
                AppLogLevel::info);
  }
  co_return true;
}

// Stores the rollback choice before publishing, as rollBack reads it from the member. After a
// success lastDnsFailure is empty, since it is cleared here first.
async::Future<bool> LinuxTunnelDns::publishWithOutcome(std::string server, bool revertOnFailure) {
  auto self = shared_from_this();
  revertOnFailure_ = revertOnFailure;
  auto& state = linuxNetworkState();
  state.lastDnsFailure.reset();
  auto publish = publishResolver(server);
  const bool ok = co_await publish;
  if (!ok) {
    if (!state.lastDnsFailure) state.lastDnsFailure = LinuxDnsFailure::other;
    // Called for its side effect: a failed publish returns before its own check, and the
    // resolv.conf facts in the shared state would otherwise be stale.
    checkResolvConf(host_.resolvConf);
  }
  co_return ok;
}

async::Future<std::optional<bool>> LinuxTunnelDns::linkDnsHas(std::string server) {
  auto self = shared_from_this();
  std::optional<process::RunOutcome> outcome;
  try {
    auto run = runResolvectl({"dns", kTunnelLinkName});
    outcome = co_await run;
  } catch (const ResolvectlTimeoutError&) {
    co_return std::nullopt;
  }
  if (!outcome || !succeeded(*outcome)) co_return std::nullopt;
  for (auto word : text::splitWhiteSpace(outcome->stdoutText)) {
    if (word == server) co_return true;
  }
  co_return false;
}

async::Future<void> LinuxTunnelDns::revertTunnelDns(std::optional<std::string> link) {
  auto self = shared_from_this();
  const auto target = link ? link : publishedLink_;
  if (!target) co_return;
  // Cleared before the command runs, so a second call without a link does nothing, even if this
  // revert is still pending or fails.
  publishedLink_.reset();
  std::optional<process::RunOutcome> outcome;
  bool timedOut = false;
  try {
    auto run = runResolvectl({"revert", kTunnelLinkName});
    outcome = co_await run;
  } catch (const ResolvectlTimeoutError&) {
    timedOut = true;
  }
  if (timedOut) {
    appLogWrite(kTag,
                fmt::format("resolvectl revert {} did not answer in time — resolved drops the link's settings with "
                            "the link itself",
                            *target),
                AppLogLevel::warning);
    co_return;
  }
  if (!outcome) co_return;
  if (!succeeded(*outcome)) {
    if (polkitRefused(*outcome)) {
      warnPolkitRefusalOnce();
    } else {
      appLogWrite(kTag,
                  fmt::format("resolvectl revert {} exited {} (usually just means the interface is already gone)",
                              *target, exitText(*outcome)),
                  AppLogLevel::info);
    }
    co_return;
  }
  appLogWrite(kTag, fmt::format("system DNS restored on \"{}\"", *target), AppLogLevel::info);
}

}  // namespace qv
