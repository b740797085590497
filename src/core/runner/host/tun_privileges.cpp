/*
 * Gathers the facts that decide whether a TUN start can work on this machine and turns them into a
 * refusal, a log line and a warning level. collectTunPrivileges fills a TunPrivilegeFacts through
 * replaceable readers; tunRefusal, tunPrivilegesLine and tunPrivilegesWarn then only read that
 * value, so their order does not matter. A fact that could not be read stays an empty optional and
 * never causes a refusal. The default-route search supplies the uplink for the reverse-path check.
 * The core-group check stands apart, with its own readers and an answer kept for the whole run.
 */
#include "core/runner/host/tun_privileges.h"

#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <system_error>

#include "core/runner/host/core_launch.h"
#include "platform/files/files.h"
#include "platform/regex/regex.h"
#include "platform/text/text.h"
#include "shell/log/app_log.h"
#include "shell/log/best_effort.h"

namespace qv {

namespace fs = std::filesystem;

namespace {
constexpr auto kRouteLimit = std::chrono::seconds(3);
constexpr auto kStatLimit = std::chrono::seconds(2);

// Trims first because /proc files and command output end in a newline.
std::optional<std::int64_t> parseInt(std::string_view text) { return text::parseInt64(text::trim(text)); }

// Undoes the octal escapes of mountinfo, which writes a space in a path as \040: 0 * 64 + 4 * 8 +
// 0 = 32. A backslash without three octal digits after it is copied as it stands.
std::string unescapeOctal(std::string_view field) {
  const auto isOctal = [](char c) { return c >= '0' && c <= '7'; };
  std::string out;
  for (std::size_t i = 0; i < field.size(); ++i) {
    if (field[i] == '\\' && i + 3 < field.size() && isOctal(field[i + 1]) && isOctal(field[i + 2]) && isOctal(field[i + 3])) {
      out += static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0'));
      // Skips the three digits; the loop's own increment moves past the backslash.
      i += 3;
      continue;
    }
    out += field[i];
  }
  return out;
}

// True means missing. An empty attribute counts as missing just like ENODATA, while any other
// error, such as ENOENT for a path that does not exist, says nothing about the capability and
// gives unknown.
std::optional<bool> capabilityMissing(const TunPrivilegeReaders& readers, const std::string& path) {
  try {
    const auto [size, error] = readers.capabilitySize(path);
    if (size > 0) return false;
    if (size == 0) return true;
    if (error == ENODATA) return true;
    return std::nullopt;
  } catch (...) {
    return std::nullopt;
  }
}

// The multi-line option lets ^ match at the start of each status line, not just at the start of
// the text. Status text without the field gives unknown rather than false.
std::optional<bool> noNewPrivsOf(const std::optional<std::string>& status) {
  if (!status) return std::nullopt;
  static const regex::Regex line(R"(^NoNewPrivs:\s*(\d+))", regex::Options{.multiLine = true});
  auto match = line.search(*status);
  if (!match) return std::nullopt;
  return (*match)[1] != "0";
}

// One existing rule file is enough for true. False needs every parent folder to be listable,
// because a rule inside a folder this user cannot list would look absent too.
std::optional<bool> polkitRuleOf(const std::vector<fs::path>& rules) {
  bool unlistable = false;
  for (const auto& rule : rules) {
    if (files::existsNoThrow(rule)) return true;
    if (!files::tryListNames(rule.parent_path())) unlistable = true;
  }
  if (unlistable) return std::nullopt;
  return false;
}

std::string tri(const std::optional<bool>& value, const char* yes, const char* no) {
  if (!value) return "unknown";
  return *value ? yes : no;
}

std::string num(const std::optional<std::int64_t>& value) { return value ? std::to_string(*value) : "?"; }

// The kernel applies the higher of the "all" value and the interface's own, so a 2 on either side
// means loose. With all=0 and uplink=1 the result is strict; with all=2 and uplink=1 it is not;
// with 0 and 0 filtering is off. True also guarantees that both values are present, which
// tunRefusal relies on.
bool strictRp(const TunPrivilegeFacts& facts) {
  if (!facts.rpFilter || !facts.rpFilter->all || !facts.rpFilter->uplinkValue) return false;
  const auto all = *facts.rpFilter->all;
  const auto up = *facts.rpFilter->uplinkValue;
  return all != 2 && up != 2 && (all == 1 || up == 1);
}
}  // namespace

std::size_t RpFilterFacts::hash() const { return hashFields<RpFilterFacts>(all, uplink, uplinkValue); }
std::string RpFilterFacts::toString() const {
  return DataString("RpFilterFacts").field("all", all).field("uplink", uplink).field("uplinkValue", uplinkValue).str();
}
std::size_t TunPrivilegeFacts::hash() const {
  return hashFields<TunPrivilegeFacts>(noCapability, noNewPrivs, nosuidMount, polkitRule,
                                       rpFilter ? rpFilter->hash() : 0, runningAsRoot);
}
std::string TunPrivilegeFacts::toString() const {
  return DataString("TunPrivilegeFacts")
      .field("noCapability", noCapability)
      .field("noNewPrivs", noNewPrivs)
      .field("nosuidMount", nosuidMount)
      .field("polkitRule", polkitRule)
      .field("rpFilter", rpFilter ? rpFilter->toString() : std::string("null"))
      .field("runningAsRoot", runningAsRoot)
      .str();
}

// Picks the mount with the longest mount point that contains the path, then looks at its per-mount
// options. For /opt/app/xray with mounts on / and /opt, the options of /opt decide, even if / has
// nosuid. Both strings must be absolute paths for the prefix comparison to mean anything.
std::optional<bool> nosuidMountOf(const std::string& mountInfo, const std::string& path) {
  std::optional<std::string> bestPoint;
  std::string bestOptions;
  for (const auto line : text::split(mountInfo, '\n')) {
    const auto fields = text::split(line, ' ');
    // Field 4 (from zero) is the mount point and field 5 its options. The line left after a final
    // newline has too few fields and drops out here.
    if (fields.size() < 6) continue;
    const std::string point = unescapeOctal(fields[4]);
    bool matches = point == "/" || point == path;
    if (!matches && !point.empty()) {
      // The closing slash keeps a mount on /opt from claiming /optional/xray.
      const std::string prefix = point.back() == '/' ? point : point + "/";
      matches = path.compare(0, prefix.size(), prefix) == 0;
    }
    if (!matches) continue;
    // On equal length the later line wins, since a mount stacked on the same point hides the
    // earlier one.
    if (!bestPoint || point.size() >= bestPoint->size()) {
      bestPoint = point;
      bestOptions = std::string(fields[5]);
    }
  }
  if (!bestPoint) return std::nullopt;
  for (const auto option : text::split(bestOptions, ',')) {
    if (option == "nosuid") return true;
  }
  return false;
}

// Each fact is read under its own exception guard, so one failing reader leaves one fact unknown
// and the rest are still collected. Both parameters are taken by value because the coroutine can
// suspend at the uplink search and uses them afterwards.
async::Future<TunPrivilegeFacts> collectTunPrivileges(fs::path corePath, TunPrivilegeReaders readers) {
  if (!readers.capabilitySize) {
    readers.capabilitySize = [](const std::string& path) {
      errno = 0;
      // A zero-sized buffer makes getxattr return only the attribute's size. errno is read right
      // after the call, before anything else can change it.
      const long size = ::getxattr(path.c_str(), "security.capability", nullptr, 0);
      return std::pair<long, int>(size, size < 0 ? errno : 0);
    };
  }
  if (!readers.mountInfo) readers.mountInfo = [] { return files::tryReadFile("/proc/self/mountinfo"); };
  if (!readers.selfStatus) readers.selfStatus = [] { return files::tryReadFile("/proc/self/status"); };
  if (!readers.rpFilterValue) {
    readers.rpFilterValue = [](const std::string& name) {
      return files::tryReadFile(fs::path("/proc/sys/net/ipv4/conf") / name / "rp_filter");
    };
  }
  if (!readers.confInterfaces) {
    readers.confInterfaces = [] {
      return files::tryListNames("/proc/sys/net/ipv4/conf").value_or(std::vector<std::string>{});
    };
  }
  // These names must be lower case, because pickDefaultInterface lowers the route's interface name
  // before looking it up in the set.
  if (!readers.uplink) readers.uplink = [] { return physicalDefaultInterface({"quorvane-tun", "singbox-tun"}); };
  if (!readers.runningAsRoot) readers.runningAsRoot = [] { return ::geteuid() == 0; };

  // Symbolic links are resolved so that the mount comparison sees where the file really lives.
  // When that fails the path is used as given.
  std::error_code error;
  fs::path resolved = fs::canonical(corePath, error);
  const std::string path = (error ? corePath : resolved).string();

  TunPrivilegeFacts facts;
  facts.noCapability = capabilityMissing(readers, path);
  try {
    auto info = readers.mountInfo();
    if (info) facts.nosuidMount = nosuidMountOf(*info, path);
  } catch (...) {
    noteDropped("core-xray", "read the mount table", std::current_exception());
  }
  try {
    facts.polkitRule = polkitRuleOf(readers.polkitRules);
  } catch (...) {
    noteDropped("core-xray", "read the polkit rules", std::current_exception());
  }
  try {
    facts.noNewPrivs = noNewPrivsOf(readers.selfStatus());
  } catch (...) {
    noteDropped("core-xray", "read the no-new-privileges flag", std::current_exception());
  }
  try {
    // A file that cannot be read and text that is not a number both come back as an empty value.
    auto valueOf = [&](const std::string& name) -> std::optional<std::int64_t> {
      auto raw = readers.rpFilterValue(name);
      return raw ? parseInt(*raw) : std::nullopt;
    };
    RpFilterFacts rp;
    rp.all = valueOf("all");
    std::optional<std::string> uplink;
    // The inner guard turns a failed uplink search into "no uplink", so the comparison of all
    // interfaces below still runs instead of the whole fact being lost.
    try {
      auto finding = readers.uplink();
      uplink = co_await finding;
    } catch (...) {
      uplink.reset();
    }
    if (uplink) {
      rp.uplink = uplink;
      rp.uplinkValue = valueOf(*uplink);
    } else {
      // Without a known uplink, the value is accepted only when all remaining interfaces agree.
      // With eth0=1 and wlan0=1 it is 1; with eth0=1 and wlan0=2 it stays unknown. The uplink name
      // stays empty in either case.
      std::optional<std::int64_t> shared;
      bool differ = false;
      bool failed = false;
      for (const auto& name : readers.confInterfaces()) {
        const std::string lower = text::toLowerAscii(name);
        if (lower == "all" || lower == "default" || lower == "lo" || lower == "quorvane-tun" || lower == "singbox-tun")
          continue;
        auto value = valueOf(name);
        // One unreadable interface could be the uplink, so agreement among the others proves
        // nothing.
        if (!value) {
          failed = true;
          break;
        }
        if (shared && *shared != *value) differ = true;
        shared = value;
      }
      // If no interface was left to read, shared is empty and the value stays unknown.
      if (!failed && !differ) rp.uplinkValue = shared;
    }
    facts.rpFilter = rp;
  } catch (...) {
    facts.rpFilter.reset();
  }
  try {
    facts.runningAsRoot = readers.runningAsRoot();
  } catch (...) {
    // Assuming a normal user keeps the capability, mount and no_new_privs refusals in force.
    facts.runningAsRoot = false;
  }
  co_return facts;
}

// Returns the first cause that applies. The mount comes before the missing capability because
// setting a capability on a nosuid mount would change nothing. Root passes the first three checks,
// since it does not depend on the file capability, but strict reverse-path filtering stops root as
// well. Unknown facts count as no obstacle.
std::optional<TunRefusal> tunRefusal(const TunPrivilegeFacts& facts, const std::string& corePath) {
  if (!facts.runningAsRoot && facts.nosuidMount.value_or(false)) {
    return TunRefusal{VpnErrorCode::tunNoCapability,
                      fmt::format("the bundled xray ({}) sits on a nosuid mount, where the kernel ignores file capabilities "
                                  "at exec — it could not create the tunnel device. Install the .deb/.rpm package (it lives "
                                  "under /opt), or move the build off this mount (`findmnt -T <path>`).",
                                  corePath)};
  }
  if (!facts.runningAsRoot && facts.noCapability.value_or(false)) {
    return TunRefusal{VpnErrorCode::tunNoCapability,
                      fmt::format("the bundled xray ({}) has no file capability (no `security.capability` xattr), so it "
                                  "cannot create the tunnel device. Reinstall the .deb/.rpm package (it sets the "
                                  "capability), or in a dev build run `sudo setcap cap_net_admin+ep <path>` after every "
                                  "build.",
                                  corePath)};
  }
  if (!facts.runningAsRoot && facts.noNewPrivs.value_or(false)) {
    return TunRefusal{VpnErrorCode::tunBringUp,
                      fmt::format("this process runs with no_new_privs set (started from a sandbox: bwrap/firejail, a "
                                  "Flatpak or snap terminal, `setpriv --no-new-privs`, a hardened unit), so the kernel "
                                  "ignores the file capability of the bundled xray ({}) and it could not create the tunnel "
                                  "device. Start Quorvane from the applications menu or a regular terminal; Proxy mode "
                                  "works without the capability.",
                                  corePath)};
  }
  if (strictRp(facts)) {
    // strictRp has returned true, so the fact and both numbers hold a value. Only the uplink's
    // name can be absent, when the value came from interfaces that all agreed.
    const auto& rp = *facts.rpFilter;
    return TunRefusal{
        VpnErrorCode::strictRpFilter,
        fmt::format("strict reverse-path filtering is on (net.ipv4.conf.all.rp_filter={}, net.ipv4.conf.{}.rp_filter={}): "
                    "the kernel would drop every reply to the core, because its sockets leave by the uplink while the "
                    "route back to the server is the tunnel — the session would go green and carry nothing. Loosen it "
                    "with `sudo sysctl -w net.ipv4.conf.all.rp_filter=2` (the kernel takes the higher of the two knobs, "
                    "and 2 = loose is enough); to keep it across reboots put `net.ipv4.conf.all.rp_filter=2` in "
                    "/etc/sysctl.d/99-quorvane.conf. Proxy mode is unaffected.",
                    *rp.all, rp.uplink.value_or("<uplink>"), *rp.uplinkValue)};
  }
  return std::nullopt;
}

// Unknown numbers print as a question mark, so an unreadable uplink value can read "all:1 eth0:?".
std::string tunPrivilegesLine(const TunPrivilegeFacts& facts) {
  std::string rp = "unknown";
  if (facts.rpFilter) {
    rp = fmt::format("all:{} {}:{}", num(facts.rpFilter->all), facts.rpFilter->uplink.value_or("uplink"),
                     num(facts.rpFilter->uplinkValue));
  }
  return fmt::format("pre-connect privilege check: file capability={}, mount={}, no_new_privs={}, polkit rule={}, rp_filter={}{}",
                     tri(facts.noCapability, "missing", "present"), tri(facts.nosuidMount, "nosuid", "ok"),
                     tri(facts.noNewPrivs, "set", "clear"), tri(facts.polkitRule, "installed", "missing"), rp,
                     facts.runningAsRoot ? ", running as root" : "");
}

// Warns in every case that tunRefusal refuses, and also for a missing polkit rule, which does not
// block the start. The two conditions have to be changed together.
bool tunPrivilegesWarn(const TunPrivilegeFacts& facts) {
  const bool refusesPrivilege = !facts.runningAsRoot && (facts.noCapability.value_or(false) ||
                                                         facts.nosuidMount.value_or(false) || facts.noNewPrivs.value_or(false));
  // Comparing with an optional holding false leaves an unknown polkit rule out of the warning.
  return refusesPrivilege || strictRp(facts) || facts.polkitRule == std::optional<bool>(false);
}

void logTunPrivileges(const TunPrivilegeFacts& facts) {
  appLogWrite("core-xray", tunPrivilegesLine(facts), tunPrivilegesWarn(facts) ? AppLogLevel::warning : AppLogLevel::info);
}

// The patterns are anchored at both ends, so tun0 is skipped as another tunnel while tunnel0 is
// not.
const AdapterPatterns& defaultAdapterPatterns() {
  // Interface families other tunnels and VPN daemons create by default.
  static const AdapterPatterns patterns = {R"(^tun\d+$)", R"(^tap\d+$)", R"(^wg\d+$)", R"(^ppp\d+$)", R"(^utun\d+$)",
                                           R"(^ipsec\d+$)"};
  return patterns;
}

std::optional<std::string> pickDefaultInterface(const std::string& routes, const std::set<std::string>& excluded,
                                                const AdapterPatterns& patterns) {
  static const regex::Regex dev(R"(\bdev\s+(\S+))");
  static const regex::Regex metric(R"(\bmetric\s+(\d+))");
  std::vector<regex::Regex> adapters;
  for (const auto& pattern : patterns) {
    try {
      adapters.emplace_back(pattern, regex::Options{.caseInsensitive = true});
    } catch (const regex::RegexError&) {
      // A pattern that cannot compile matches nothing.
    }
  }
  std::optional<std::string> best;
  std::int64_t bestMetric = 0;
  for (const auto rawLine : text::split(routes, '\n')) {
    const std::string line(text::trim(rawLine));
    if (!line.starts_with("default")) continue;
    auto devMatch = dev.search(line);
    if (!devMatch) continue;
    const std::string name((*devMatch)[1]);
    if (name == "lo") continue;
    if (excluded.count(text::toLowerAscii(name))) continue;
    bool foreign = false;
    for (const auto& adapter : adapters) foreign = foreign || adapter.contains(name);
    if (foreign) continue;
    std::int64_t value = 0;
    // The ip command leaves out a metric of 0, so a route without one ranks as 0 and beats eth0
    // with metric 100.
    if (auto m = metric.search(line)) value = parseInt((*m)[1]).value_or(0);
    // The strict comparison keeps the earlier route when two metrics are equal.
    if (!best || value < bestMetric) {
      best = name;
      bestMetric = value;
    }
  }
  return best;
}

async::Future<std::optional<std::string>> physicalDefaultInterface(std::set<std::string> excluded, HostRunner runner,
                                                                   AdapterPatterns patterns) {
  auto asking = runner("ip", {"-4", "route", "show", "default"}, kRouteLimit);
  const std::optional<ProcessOutcome> outcome = co_await asking;
  // A command that gave no outcome or exited with an error looks to the caller the same as a
  // machine without a usable default route.
  if (!outcome || outcome->exitCode != 0) co_return std::nullopt;
  co_return pickDefaultInterface(outcome->stdoutText, excluded, patterns);
}

// Needs four data: the file's group, its mode, the id of the quorvane group and this process's
// supplementary groups. With a core file of group 985 and mode 0750, quorvane as 985 and "Groups:
// 27 1000", the answer is true; with 985 in that list it is false.
async::Future<bool> isBlockedByCoreGroup(std::string corePath, CoreGroupReaders readers) {
  try {
    if (!readers.readText) readers.readText = [](const std::string& path) { return files::tryReadFile(path); };
    if (!readers.groupIdOf) {
      readers.groupIdOf = [](const std::string& path) -> async::Future<std::optional<std::int64_t>> {
        // The -L option follows links, as ::stat does in modeOf, so group and mode describe the
        // same target file.
        auto asking = runProcessOutcome("stat", {"-L", "-c", "%g", path}, kStatLimit);
        const std::optional<ProcessOutcome> outcome = co_await asking;
        if (!outcome || outcome->exitCode != 0) co_return std::nullopt;
        co_return parseInt(outcome->stdoutText);
      };
    }
    if (!readers.modeOf) {
      readers.modeOf = [](const std::string& path) -> std::optional<mode_t> {
        struct stat st{};
        if (::stat(path.c_str(), &st) != 0) return std::nullopt;
        return st.st_mode;
      };
    }
    const auto groups = readers.readText("/etc/group");
    const auto status = readers.readText("/proc/self/status");
    if (!groups || !status) co_return false;
    auto asking = readers.groupIdOf(corePath);
    const std::optional<std::int64_t> fileGroup = co_await asking;
    const std::optional<mode_t> mode = readers.modeOf(corePath);
    std::optional<std::int64_t> groupId;
    for (const auto line : text::split(*groups, '\n')) {
      const auto fields = text::split(line, ':');
      // Lines of /etc/group read name:password:id:members, which puts the id in field 2.
      if (fields.size() >= 3 && fields[0] == "quorvane") {
        groupId = parseInt(fields[2]);
        break;
      }
    }
    // An absent Groups line leaves this empty and ends in false, whereas a line with no ids gives
    // an empty list, which is a valid answer: the process is in no supplementary group.
    std::optional<std::vector<std::int64_t>> memberOf;
    for (const auto line : text::split(*status, '\n')) {
      if (!line.starts_with("Groups:")) continue;
      memberOf.emplace();
      for (const auto word : text::splitWhiteSpace(line.substr(7))) {
        if (auto id = parseInt(word)) memberOf->push_back(*id);
      }
      break;
    }
    if (!fileGroup || !mode || !groupId || !memberOf) co_return false;
    // The mask drops the file type and the special bits, so a regular file's 0100750 compares as
    // 0750. Any other permission set does not count as the package's gate.
    if (*fileGroup != *groupId || (*mode & 0777) != 0750) co_return false;
    for (const auto id : *memberOf) {
      if (id == *groupId) co_return false;
    }
    co_return true;
  } catch (...) {
    co_return false;
  }
}

bool runningAsRootProvider() {
  static const bool root = ::geteuid() == 0;
  return root;
}

// The future itself is stored, not its result, so callers that arrive while the first check is
// still running share that check. Root skips it because permission bits do not shut root out.
async::Future<bool> coreGroupBlockedProvider() {
  static std::optional<async::Future<bool>> answer;
  if (!answer) {
    answer = runningAsRootProvider() ? async::makeReady(false) : isBlockedByCoreGroup(appDirFilePath("xray").string());
  }
  return *answer;
}

}  // namespace qv
