/*
 * Turns the core's output lines into an account of a failed start or a crash: how far the core
 * got, which error code applies and what the user is told. The lines first go through
 * detectTunFault, which tries the Windows wordings and then the Linux ones. Its verdict is handed
 * to both coreFailureCode and the text builders, so code and explanation rest on the same finding.
 * Where the verdict explains nothing, the general phrases are tried, and after those the start-up
 * stage. Nothing is kept between calls; only failCoreStart has an outside effect, a log entry.
 */
#include "core/runner/explain/core_failure.h"

#include <fmt/format.h>

#include <algorithm>

#include "core/runner/explain/core_failure_phrases.h"
#include "platform/text/text.h"
#include "shell/log/app_log.h"

namespace qv {
namespace {

bool has(std::string_view haystack, std::string_view needle) { return haystack.find(needle) != std::string_view::npos; }

// True as soon as one needle is found; the rest are then not searched.
template <class... N>
bool hasAny(std::string_view haystack, N... needles) {
  return (has(haystack, needles) || ...);
}

// Matching below is done on these copies, so every phrase compared with them must be written in
// lower case. The caller's lines stay as they were for reporting.
std::vector<std::string> lowered(const std::vector<std::string>& lines) {
  std::vector<std::string> out;
  out.reserve(lines.size());
  for (const auto& line : lines) out.push_back(text::toLowerAscii(line));
  return out;
}

// Either sign is enough, but the second needs both of its parts on the same line: "started" alone
// could come from any component, and "core: xray" alone does not say that the start finished.
bool saysReady(std::string_view lower) { return has(lower, "-tun up") || (has(lower, "core: xray") && has(lower, "started")); }

// Without a detail the head stands alone, with no dangling dash.
std::string withDetail(std::string head, const std::optional<std::string>& detail) {
  if (detail) head += " — " + *detail;
  return head;
}

}  // namespace

const std::string_view kTunNameTakenWarning =
    "an interface name only we create is already taken — re-arming the stale-core sweep for the next connect (it was "
    "skipped this time as \"nothing to reap\")";

std::string_view toString(CoreStartupStage stage) {
  switch (stage) {
    case CoreStartupStage::silent: return "silent";
    case CoreStartupStage::loading: return "loading";
    case CoreStartupStage::tunBringUp: return "tunBringUp";
    case CoreStartupStage::ready: return "ready";
  }
  return "unknown";
}

std::string_view toString(LinuxTunFault fault) {
  switch (fault) {
    case LinuxTunFault::none: return "none";
    case LinuxTunFault::interfaceBusy: return "interfaceBusy";
    case LinuxTunFault::addressTaken: return "addressTaken";
    case LinuxTunFault::routeSetup: return "routeSetup";
    case LinuxTunFault::deviceUnavailable: return "deviceUnavailable";
  }
  return "unknown";
}

std::string_view toString(WintunFault fault) {
  switch (fault) {
    case WintunFault::none: return "none";
    case WintunFault::nameCollision: return "nameCollision";
    case WintunFault::driverStart: return "driverStart";
    case WintunFault::routeSetup: return "routeSetup";
  }
  return "unknown";
}

std::size_t TunFaultVerdict::hash() const {
  return hashFields<TunFaultVerdict>(detected, driverFailed, explanation, nameTaken, definite);
}

std::string TunFaultVerdict::toString() const {
  return DataString("TunFaultVerdict")
      .field("detected", detected)
      .field("driverFailed", driverFailed)
      .field("explanation", explanation)
      .field("nameTaken", nameTaken)
      .field("definite", definite)
      .str();
}

// A ready line wins wherever it stands, so a bring-up line is only remembered and the scan goes
// on: "creating adapter" followed by "core: xray started" is ready, not tunBringUp. Blank lines do
// not count as output, so a core that printed only those is still silent.
CoreStartupStage classifyStartupStage(const std::vector<std::string>& lines) {
  bool seen = false;
  bool bringUp = false;
  for (const auto& lower : lowered(lines)) {
    if (text::trim(lower).empty()) continue;
    if (saysReady(lower)) return CoreStartupStage::ready;
    seen = true;
    if (hasAny(lower, "creating adapter", "creating network adapter", "using existing driver")) bringUp = true;
  }
  if (bringUp) return CoreStartupStage::tunBringUp;
  return seen ? CoreStartupStage::loading : CoreStartupStage::silent;
}

// Driver and route messages name their cause and end the scan at once. Signs of a name collision
// are only collected, because a later line may be more exact: "cannot create a file when that file
// already exists" followed by "failed to setup adapter" gives driverStart.
WintunFault detectWintunFault(const std::vector<std::string>& lines) {
  bool collision = false;
  bool startFailed = false;
  bool creatingAdapter = false;
  for (const auto& line : lines) {
    const auto lower = text::toLowerAscii(line);
    if (hasAny(lower, "failed to setup adapter", "timed out waiting for device query", "problem code:")) {
      return WintunFault::driverStart;
    }
    if (hasAny(lower, "unable to set routes", "unable to set ips")) return WintunFault::routeSetup;
    bool matches183 = false;
    try {
      // The pattern is given the line in its original case, unlike the phrase checks around it. If
      // the match throws, the flag keeps its false and the text checks still decide.
      matches183 = windowsErrorPattern(183).contains(line);
    } catch (const regex::MatchLimitError&) {
      // Past the regex's match limit: the line is judged by its text alone.
    }
    // 0xB7 is 183 in hex, the same Windows error. The bare code can turn up in messages about
    // other objects, so it counts only when the line also mentions an adapter, an interface or the
    // tunnel.
    if (has(lower, "cannot create a file when that file already exists") || matches183 ||
        (has(lower, "0x000000b7") && hasAny(lower, "adapter", "interface", "wintun", "tun device"))) {
      collision = true;
    }
    if (has(lower, "failed to start proxy")) startFailed = true;
    if (has(lower, "creating adapter")) creatingAdapter = true;
  }
  // The weaker route to a collision: the proxy failed to start and an adapter was being created,
  // possibly on different lines, with no clearer cause anywhere in the output.
  return (collision || (startFailed && creatingAdapter)) ? WintunFault::nameCollision : WintunFault::none;
}

// The first line that matches decides, and both halves of a pair must be on that same line. "file
// exists" alone would not tell an address from a route, so it is read together with the operation
// that failed.
LinuxTunFault detectLinuxTunFault(const std::vector<std::string>& lines) {
  for (const auto& lower : lowered(lines)) {
    if (has(lower, "failed to add interface address") && has(lower, "file exists")) return LinuxTunFault::addressTaken;
    if (has(lower, "failed to add system route") && has(lower, "file exists")) return LinuxTunFault::routeSetup;
    // Other devices can be busy too, so the phrase counts only beside a mention of the tunnel or
    // of the proxy failing to start.
    if (has(lower, "device or resource busy") && hasAny(lower, "tun", "quorvane-tun", "failed to start proxy")) {
      return LinuxTunFault::interfaceBusy;
    }
    if (has(lower, "failed to start proxy") && hasAny(lower, "no such device", "no such file or directory")) {
      return LinuxTunFault::deviceUnavailable;
    }
  }
  return LinuxTunFault::none;
}

// The views point at string literals and stay valid for the whole run. No fault gives an empty
// view, so callers test for none before using the text.
std::string_view tunFaultExplanation(LinuxTunFault fault) {
  switch (fault) {
    case LinuxTunFault::none: return {};
    case LinuxTunFault::interfaceBusy:
      return "the tunnel interface name is already taken by a running process (`device or resource busy`), so the "
             "kernel would not create a new one — unlike Windows, Linux keeps a TUN alive as long as its owner is. If "
             "the holder is our own core from a force-killed session, reconnect: the sweep before each connect reaps "
             "it and the kernel then releases the device. If it survives a reconnect, the holder is out of this user's "
             "reach — the name is host-wide, so usually another user's Quorvane session on this machine is connected "
             "(the Core log says so after the sweep). Disconnect it there; `ip link delete quorvane-tun` as root also "
             "clears it, but drops that session's tunnel.";
    case LinuxTunFault::addressTaken:
      return "the address the tunnel interface wanted is already on this machine (`file exists`), so the device came "
             "up and could not be given an IP. The usual holder is a `quorvane-tun` left behind by a force-killed "
             "session. Reconnect to let the sweep reap it. If the holder is something else, `ip -brief addr` names it, "
             "and the picker will move to its next candidate once that interface is not ours.";
    case LinuxTunFault::routeSetup:
      return "the tunnel interface was created and the kernel then refused its default routes (`failed to add system "
             "route`). The adapter exists; the routing table would not take `0.0.0.0/0` / `::/0` for it, normally "
             "because an identical route at the same metric is already installed — our own, from a run whose device "
             "outlived it. Reconnect so the sweep clears the holder; `ip route show default` and `ip -6 route show "
             "default` name whatever else is claiming it. Proxy mode needs no routes and works right now.";
    case LinuxTunFault::deviceUnavailable:
      return "the kernel has no tunnel device to give (`/dev/net/tun` could not be opened: no such file or device). "
             "Either the `tun` module cannot be loaded — most often the kernel package was upgraded and the machine has "
             "not been rebooted since, so the modules of the RUNNING kernel are gone (`sudo modprobe tun` says so) — or "
             "this is a container without the device. Reboot, or load the module; Proxy mode needs no device and works "
             "right now.";
  }
  return {};
}

std::string_view tunFaultExplanation(WintunFault fault) {
  switch (fault) {
    case WintunFault::none: return {};
    case WintunFault::nameCollision:
      return "an adapter under our own interface name is still registered, so a new one could not be created. A "
             "previous session was force-killed while it owned the adapter: reconnect — the sweep before each connect "
             "kills the holder — or reboot if it survives that.";
    case WintunFault::driverStart:
      return "the wintun driver failed to start the adapter (problem code 0x1F: the device is present but its driver "
             "did not load). That is a fault of this machine's driver setup — not another VPN and not missing rights. "
             "Reboot first; if it persists, remove the left-over wintun driver package (`pnputil /enum-drivers`, then "
             "`pnputil /delete-driver <oemNN.inf> /uninstall`) and reconnect. Proxy mode needs no adapter and works "
             "right now.";
    case WintunFault::routeSetup:
      return "Windows created the TUN device and then refused its routes (\"unable to set routes\"). The usual cause "
             "is an IPv6 stack that is not bound to the adapter: check the IPv6 interfaces (`netsh interface ipv6 show "
             "interfaces`) and the route dump in the Core log. Proxy mode needs no routes and works right now.";
  }
  return {};
}

// Windows wording is checked first and, when found, settles the verdict; the Linux check runs only
// after it found nothing. With neither, the default verdict goes back without an explanation,
// which lets later steps look for one elsewhere.
TunFaultVerdict detectTunFault(const std::vector<std::string>& lines) {
  TunFaultVerdict verdict;
  if (const auto windows = detectWintunFault(lines); windows != WintunFault::none) {
    verdict.detected = true;
    verdict.driverFailed = windows == WintunFault::driverStart;
    verdict.nameTaken = windows == WintunFault::nameCollision;
    // A collision is left out because it can be inferred from two loose signs, while the driver
    // and route faults are each read from an explicit message.
    verdict.definite = windows == WintunFault::driverStart || windows == WintunFault::routeSetup;
    verdict.explanation = std::string(tunFaultExplanation(windows));
    return verdict;
  }
  const auto onLinux = detectLinuxTunFault(lines);
  if (onLinux == LinuxTunFault::none) return verdict;
  verdict.detected = true;
  verdict.definite = true;
  // On Linux a busy interface, a taken address and a refused route all count as something of ours
  // still being held. Only a missing tunnel device does not.
  verdict.nameTaken = onLinux != LinuxTunFault::deviceUnavailable;
  verdict.explanation = std::string(tunFaultExplanation(onLinux));
  return verdict;
}

// The checks run from the most specific to the least. Access, permission and wintun findings count
// only for a TUN start; in proxy mode they fall through, so an access-denied line without a stage
// ends as coreExited. An absent stage stands for a core that exited, a present one for a core that
// did not answer.
VpnErrorCode coreFailureCode(const std::vector<std::string>& lines, const TunFaultVerdict& verdict, bool isTun,
                             std::optional<CoreStartupStage> stage) {
  // Has to come before the next check, since a driver failure also sets detected and would
  // otherwise be reported as the general bring-up error.
  if (verdict.driverFailed) return VpnErrorCode::tunDriverFailed;
  if (verdict.detected) return VpnErrorCode::tunBringUp;
  const auto kind = coreFailureKindOf(lines);
  if (kind == CoreFailureKind::accessDenied && isTun) return VpnErrorCode::tunAccessDenied;
  if (kind == CoreFailureKind::notPermitted && isTun) return VpnErrorCode::tunNoCapability;
  if (kind == CoreFailureKind::wintun && isTun) return VpnErrorCode::tunBringUp;
  if (kind == CoreFailureKind::bundledFileMissing) return VpnErrorCode::coreMissing;
  if (kind == CoreFailureKind::configRejected) return VpnErrorCode::configRejected;
  if (kind == CoreFailureKind::portTaken) return VpnErrorCode::portInUse;
  if (!stage) return VpnErrorCode::coreExited;
  // Only a TUN start that stopped while creating its adapter is blamed on the bring-up; a silent
  // or loading core is reported as not responding.
  if (*stage != CoreStartupStage::tunBringUp || !isTun) return VpnErrorCode::coreNoResponse;
  return VpnErrorCode::tunBringUp;
}

// The tunnel explanation goes first because it is tied to a recognised fault. The general phrases
// are consulted only without one, and the result may still be empty.
std::optional<std::string> coreFailureDetail(const std::vector<std::string>& lines, const TunFaultVerdict& verdict) {
  if (verdict.explanation) return verdict.explanation;
  return coreFailureExplanation(lines);
}

// A last resort for when the output names no cause: the stage alone has to suggest one. A ready
// core has nothing to explain, so it yields no text. The adapter list matters only for the
// bring-up stage.
std::optional<std::string> startupStageText(CoreStartupStage stage, const std::vector<std::string>& otherAdapters) {
  switch (stage) {
    case CoreStartupStage::silent:
      return "the core produced no output at all — it was most likely blocked or quarantined by antivirus. Check that "
             "the install directory is excluded and reinstall if the core binary is missing.";
    case CoreStartupStage::loading:
      return "the core was still loading its config and never finished starting. Please send a bug report with the "
             "Core log attached.";
    case CoreStartupStage::tunBringUp: {
      if (otherAdapters.empty()) {
        return "xray asked Windows for its TUN adapter and never got it, and said nothing about why. Another VPN "
               "client holding the same wintun driver is the usual cause — quit any that are running and reconnect. If "
               "there are none, reboot: a device wedged mid-creation survives until then. Proxy mode connects without "
               "a TUN adapter if you need a way through right now.";
      }
      // Keeps the sentence grammatical: one adapter A gives "A is running" and "Quit it", while A
      // and B give "A, B are running" and "Quit them".
      const bool one = otherAdapters.size() == 1;
      return fmt::format(
          "xray asked Windows for its TUN adapter and never got it, and {} {} running on the same wintun driver. Quit "
          "{} and reconnect — or switch to Proxy mode, which needs no TUN adapter and can share the machine with {}.",
          fmt::join(otherAdapters, ", "), one ? "is" : "are", one ? "it" : "them", one ? "it" : "them");
    }
    case CoreStartupStage::ready: return std::nullopt;
  }
  return std::nullopt;
}

// What the core said outranks what its stage suggests, so the stage text is used only if the lines
// explain nothing. The stage still picks the opening: bring-up names the TUN adapter, any other
// stage the API that did not respond.
std::string apiFailureText(const std::vector<std::string>& lines, const TunFaultVerdict& verdict,
                           CoreStartupStage stage, std::int64_t elapsedSeconds,
                           const std::vector<std::string>& otherAdapters) {
  auto detail = coreFailureDetail(lines, verdict);
  if (!detail) detail = startupStageText(stage, otherAdapters);
  std::string head = stage == CoreStartupStage::tunBringUp
                         ? fmt::format("xray could not bring up the TUN adapter in {}s", elapsedSeconds)
                         : fmt::format("xray gRPC API did not respond in {}s", elapsedSeconds);
  return withDetail(std::move(head), detail);
}

std::string coreCrashLogText(int exitCode) {
  return fmt::format("process crash: xray exited unexpectedly (exitCode={})", exitCode);
}

std::string coreCrashText(int exitCode, const std::vector<std::string>& lines, const TunFaultVerdict& verdict) {
  return withDetail(fmt::format("xray exited unexpectedly (code {})", exitCode), coreFailureDetail(lines, verdict));
}

// Carries the full crash text along, so the cause can still be read even though the session's new
// status is left alone.
std::string crashNotReportedText(ConnectionStatus statusNow, std::string_view crashText) {
  return fmt::format("not reported: the session moved on to {} while the crashed core's output drained — {}",
                     toString(statusNow), crashText);
}

std::string crashOfLiveSessionText(std::string_view crashText) {
  return fmt::format(
      "{} — the session had been up; stopping what is left of it and reporting the death so the session can recover",
      crashText);
}

// The helper's status words take the place of an exit code here, and the reason drawn from the
// output follows them as in the other failure texts.
std::string coreExitedUnderHelperText(std::string_view helperStatusText, const std::vector<std::string>& lines,
                                      const TunFaultVerdict& verdict) {
  return withDetail(fmt::format("xray exited during start-up under the helper: {}", helperStatusText),
                    coreFailureDetail(lines, verdict));
}

// Works in three steps: keep the lines about the tunnel device, cut them to the newest twelve,
// then drop repeats and those already reported. The set of reported lines is only read, so the
// caller has to add what it gets back or the same lines return next time.
std::vector<std::string> tunBringUpLinesToReport(const std::vector<std::string>& lines,
                                                 const std::set<std::string>& reported) {
  std::vector<std::string> kept;
  for (const auto& raw : lines) {
    const auto line = std::string(text::trim(raw));
    if (line.empty()) continue;
    const auto lower = text::toLowerAscii(line);
    if (hasAny(lower, "wintun", "adapter", "device query", "problem code", "ntstatus", "driver",
               "failed to add interface address", "failed to add system route", "failed to delete system route",
               "device or resource busy", "/dev/net/tun", "tunsetiff", "-tun created")) {
      kept.push_back(line);
    }
  }
  // Removes from the front, so with 15 matches the oldest 3 go. The cut comes before the repeats
  // are dropped, so the result can be shorter than twelve and older lines do not fill the gaps.
  if (kept.size() > 12) kept.erase(kept.begin(), kept.end() - 12);
  std::vector<std::string> fresh;
  std::set<std::string> taken;
  for (auto& line : kept) {
    // The insert copies the line and so must happen before the move. Comparison is by the trimmed
    // text in its original case, which is the form returned, so returned lines can go into the
    // reported set unchanged.
    if (!reported.contains(line) && taken.insert(line).second) fresh.push_back(std::move(line));
  }
  return fresh;
}

// Puts each line indented under the heading. An empty list would leave the heading alone, so it is
// worth calling only with something to report.
std::string tunBringUpReportText(const std::vector<std::string>& lines) {
  std::string out = "TUN bring-up, as the core reported it:";
  for (const auto& line : lines) out += "\n  " + line;
  return out;
}

// Logs the failure and builds the matching disconnected status from the same text, so the log and
// the user see the same words. It only returns that status; making it current is up to the caller.
// The text is copied into the error, so the view need not outlive the call.
VpnStatus failCoreStart(VpnErrorCode code, std::string_view text) {
  appLogWrite("core-xray", text, AppLogLevel::error);
  return kDisconnectedStatus.withError(VpnError{code, std::string(text)});
}

}  // namespace qv
