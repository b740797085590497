/*
 * Masks secrets and personal data in text meant for logs, exports and crash reports.
 * applyRedaction runs one ordered list of regex rules with a replacement per level;
 * redactForExport follows it with UserPathMatcher, which hides the home folder and login name
 * found in the environment. HostRedactor works apart from these: it swaps host names and public
 * addresses for short keyed tags, so a reader can still see which lines concern the same host.
 */
#include "shell/log/redaction.h"

#include <arpa/inet.h>

#include <functional>
#include <vector>

#include "platform/crypto/crypto.h"
#include "platform/text/text.h"

#ifndef QV_SERVICE_HOST_NAMES
// A comma-separated list; the #ifndef lets the build supply its own.
#define QV_SERVICE_HOST_NAMES "quorvane.com"
#endif

namespace qv {
namespace {

// A rule runs only when the level has a replacement and the guard, a cheap test that can spare the
// regex, agrees; a rule with a null guard skips that test. The guard gets the current text and an
// ASCII lowercase copy of it.
struct Rule {
  regex::Regex pattern;
  std::function<bool(std::string_view text, std::string_view lower)> guard;
  // Replacement templates per level; none means the rule does not run at that level.
  std::array<std::optional<std::string>, 3> replacement;
};

regex::Options anyCase() {
  regex::Options o;
  o.caseInsensitive = true;
  return o;
}

bool has(std::string_view text, std::string_view what) { return text.find(what) != std::string_view::npos; }

std::string serviceHostPattern() {
  const auto& hosts = serviceHostNames();
  // (?!) fails at every position, so with no names the rule matches nothing instead of working
  // with an empty alternation.
  if (hosts.empty()) return "(?!)";
  std::string alternatives;
  for (const auto& h : hosts) {
    if (!alternatives.empty()) alternatives += "|";
    alternatives += regex::escape(h);
  }
  // Group 1 holds scheme, host and port and stays; the path and query after it go. The lookahead
  // passes over a path that is already masked, so a second run does not mask it again.
  return "(https?://(?:[^\\s/?#@]+@)?(?:[a-z0-9-]+\\.)*(?:" + alternatives +
         ")(?::\\d+)?)/(?![\\[<](?:REDACTED|redacted))[^\\s\"'<>\\])}]+";
}

// The secret key names of JSON fields. Beyond the generic names, the location fields that
// carry secrets in camelCase (obfsPassword, publicKey, shortId, password) are listed, so a
// serialised location never reaches a log with its credentials.
constexpr const char* kJsonSecretKeys =
    "short[_-]?ids?|public[_-]?key|private[_-]?key|obfs[_-]?password|password|passwd|pass|secret|token|"
    "access[_-]?token|refresh[_-]?token|id[_-]?token|authorization|cookie|set-cookie|auth|pbk|sid|psk|seed|key|"
    "api[_-]?key";

// Key words of key=value secrets; "pass", "publickey", "shortid(s)" and "obfspassword" cover
// the camelCase location fields and the short pass= form.
constexpr const char* kKeyValueWords =
    "key|secret|token|password|passwd|pass|pbk|sid|uuid|auth|subscription|publickey|shortids?|obfspassword";

// The order matters, since each rule sees what the earlier ones left. A share link is replaced
// whole before rule 5 could mask just its user part; rule 5 masks the part before the @ before
// rule 14 could take it and the host for an e-mail address; and a UUID, 36 characters long, gets
// its own marker before the export rule for runs of 24 or more could take it. The list is built
// once, on the first call.
const std::vector<Rule>& rules() {
  static const std::vector<Rule> list = [] {
    std::vector<Rule> r;
    // The last three arguments become the array that applyRedaction indexes by the level's numeric
    // value, so their order has to match the enum. std::nullopt turns the rule off for that level:
    // user folders, for instance, stay as they are at rest.
    auto add = [&r](std::string pattern, regex::Options options, decltype(Rule::guard) guard,
                    std::optional<std::string> atRest, std::optional<std::string> exportText,
                    std::optional<std::string> crash) {
      r.push_back(Rule{regex::Regex(pattern, options), std::move(guard),
                       {std::move(atRest), std::move(exportText), std::move(crash)}});
    };
    const auto scheme = [](std::string_view t, std::string_view) { return has(t, "://"); };
    // 1. User folders in paths.
    add(R"X(((?:\b[a-z]:(?:\\{1,2}|/)users|(?<![\w./-])(?:/var)?/(?:home|users))(?:\\{1,2}|/))([^\\/\r\n"<>|:*?]+(?=\\|/)|[^\s\\/"<>|:*?\x27]+))X",
        anyCase(), [](std::string_view, std::string_view l) { return has(l, "users") || has(l, "home"); },
        std::nullopt, "$1<user>", "$1[REDACTED]");
    // 2. Proxy share links.
    add(R"X(\b(?:vless|vmess|trojan|ss|ssr|hysteria2?|hy2|tuic)://\S+)X", anyCase(), scheme,
        "[REDACTED-PROXY-URI]", "<proxy-uri redacted>", "[REDACTED]");
    // 3. Paths of links to the service's own hosts.
    add(serviceHostPattern(), anyCase(), scheme, "$1/[REDACTED]", "$1/<redacted>", "$1/[REDACTED]");
    // 4. Web links naming a subscription or a secret.
    add(R"X(https?://\S*(?:sub|subscription|token|key|secret)\S*)X", anyCase(), scheme, std::nullopt,
        std::nullopt, "[REDACTED]");
    // 5. User information inside links.
    add(R"X(\b([a-z][a-z0-9+.-]*://)[^\s/?#@"'<>]+@)X", anyCase(),
        [](std::string_view t, std::string_view) { return has(t, "@") && has(t, "://"); }, "$1[REDACTED]@",
        "$1<redacted>@", "$1[REDACTED]@");
    // 6. Signed tokens.
    add(R"X(eyJ[A-Za-z0-9_-]{6,}\.[A-Za-z0-9_-]{6,}\.[A-Za-z0-9_-]+)X", {},
        [](std::string_view t, std::string_view) { return has(t, "eyJ"); }, "[REDACTED-JWT]", "<redacted>",
        "[REDACTED]");
    // 7. Authorization headers and fields.
    add(R"X(((?:proxy-)?authorization)("?\s*[=:]\s*"?)(?:(?:bearer|basic|digest)\s+)?(?![\[<](?:REDACTED|redacted))[^\s",}\]]+)X",
        anyCase(), [](std::string_view, std::string_view l) { return has(l, "authorization"); },
        "$1$2[REDACTED]", "$1$2<redacted>", "$1$2[REDACTED]");
    // 8. Bearer tokens.
    add(R"X(\bbearer\s+[A-Za-z0-9._~+/=-]+)X", anyCase(),
        [](std::string_view, std::string_view l) { return has(l, "bearer"); }, "Bearer [REDACTED]",
        "Bearer <redacted>", "[REDACTED]");
    // 9. Cookie headers.
    add(R"X(\b((?:set-)?cookie)\s*:\s*[^\r\n]+)X", anyCase(),
        [](std::string_view, std::string_view l) { return has(l, "cookie"); }, "$1: [REDACTED]", "$1: <redacted>",
        "$1: [REDACTED]");
    // 10. Secret fields of JSON documents.
    add(std::string(R"X("()X") + kJsonSecretKeys + R"X()"\s*:\s*("(?:[^"\\]|\\.)*"|\[[^\]]*\]))X", anyCase(),
        [](std::string_view t, std::string_view) { return has(t, "\""); }, "\"$1\":\"[REDACTED]\"",
        "\"$1\":\"<redacted>\"", "\"$1\":\"[REDACTED]\"");
    // 11. key=value and key: value secrets; masked values and durations stay. The probe
    // sweep's "config pass: N of M" is a count, not a password.
    add(std::string(R"X((?<![A-Za-z0-9])(?!(?<=config )pass\s*:)((?:[A-Za-z0-9]+[_-])*(?:)X") + kKeyValueWords +
            R"X()(?:[_-][A-Za-z0-9]+)*)\s*[=:]\s*"?(?![\[<](?:REDACTED|redacted))(?!\d+(?:\.\d+)?(?:ms|s)(?![A-Za-z0-9]))([^\s",}\]]+))X",
        anyCase(),
        [](std::string_view t, std::string_view l) {
          // The pattern needs one of these separators, so without them the regex is not tried. The
          // text my_token: abc passes and comes out as my_token=[REDACTED]: the whole key stays
          // and the colon becomes an equals sign.
          if (!has(t, "=") && !has(t, ":")) return false;
          for (auto w : {"key", "secret", "token", "pass", "pbk", "sid", "uuid", "auth", "subscription"})
            if (has(l, w)) return true;
          return false;
        },
        "$1=[REDACTED]", "$1=<redacted>", "$1=[REDACTED]");
    // 12. UUIDs.
    add(R"X(\b[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12}\b)X", {},
        [](std::string_view t, std::string_view) { return has(t, "-"); }, "[REDACTED-UUID]", "<uuid>", "[REDACTED]");
    // 13. MAC addresses.
    add(R"X((?<![0-9a-f:-])(?:[0-9a-f]{2}[:-]){5}[0-9a-f]{2}(?![0-9a-f:-])|(?<=\.\.\.)(?:[0-9a-f]{2} ){5}[0-9a-f]{2}(?= \.))X",
        anyCase(), nullptr, "[REDACTED-MAC]", "<mac>", "[REDACTED]");
    // 14. E-mail addresses.
    add(R"X([A-Za-z0-9._%+-]+@(?:[A-Za-z0-9-]+\.)+[A-Za-z]{2,}\b)X", {},
        [](std::string_view t, std::string_view) { return has(t, "@"); }, "[REDACTED-EMAIL]", "<email>",
        "[REDACTED]");
    // 15. Long base64-like runs, at export only.
    add(R"X(\b[A-Za-z0-9+/_-]{24,}={0,2}\b)X", {}, nullptr, std::nullopt, "<redacted>", std::nullopt);
    return r;
  }();
  return list;
}

std::optional<std::string> ipText(std::string_view host) {
  // inet_pton takes no brackets, so [::1] has to be tried as ::1.
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  return std::string(host);
}

}  // namespace

std::string toString(RedactionLevel level) {
  switch (level) {
    case RedactionLevel::atRest: return "RedactionLevel.atRest";
    case RedactionLevel::export_: return "RedactionLevel.export";
    case RedactionLevel::crash: return "RedactionLevel.crash";
  }
  return "RedactionLevel.atRest";
}

const std::vector<std::string>& serviceHostNames() {
  static const std::vector<std::string> names = [] {
    std::vector<std::string> out;
    for (auto part : text::split(QV_SERVICE_HOST_NAMES, ',')) {
      // Blank items, as from a trailing comma, are dropped; one would put an empty alternative
      // into the host pattern.
      auto name = text::toLowerAscii(text::trim(part));
      if (!name.empty()) out.push_back(std::move(name));
    }
    return out;
  }();
  return names;
}

std::string applyRedaction(std::string_view input, RedactionLevel level) {
  std::string current(input);
  std::optional<std::string> lower;
  const auto index = static_cast<std::size_t>(level);
  for (const auto& rule : rules()) {
    const auto& replacement = rule.replacement[index];
    if (!replacement) continue;
    try {
      if (rule.guard) {
        // The lowercase copy is made when a guard first needs it and dropped after a change,
        // because the next guard must judge the new text. One copy serves a run of rules that
        // change nothing.
        if (!lower) lower = text::toLowerAscii(current);
        if (!rule.guard(current, *lower)) continue;
      }
      auto next = rule.pattern.replaceAll(current, *replacement);
      if (next != current) {
        current = std::move(next);
        lower.reset();
      }
    } catch (const std::exception&) {
      // A subject that exhausts the match budget keeps its text from this rule; the other
      // rules still run, and redaction never fails its caller.
    }
  }
  return current;
}

std::string redactForExport(std::string_view text) {
  // The rules go first, so a folder under /home is normally masked there by its user part; the
  // matcher then handles a home folder elsewhere and the bare login name.
  return redactUserPaths(applyRedaction(text, RedactionLevel::export_));
}

std::string redactUserPaths(std::string_view text) {
  // Built on the first call, so later changes to the environment are not seen.
  static const UserPathMatcher matcher(files::processEnvironment());
  return matcher.apply(text);
}

std::string stripNulChars(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text)
    if (c != '\0') out.push_back(c);
  return out;
}

// Prepares a pattern for the home folder and one for the login name. A distinctive name of three
// or more UTF-16 units is masked wherever it stands as a word. A generic or two-letter name would
// hit ordinary text, so it is masked only after a key: with the name root, user=root becomes
// user=<user>, while root cause stays.
UserPathMatcher::UserPathMatcher(const files::EnvLookup& env) {
  static const std::vector<std::string_view> generic = {
      "admin", "administrator", "user", "users", "guest", "test", "tester", "demo", "root", "ubuntu",
      "debian", "fedora", "arch", "kali", "alpine", "centos", "linux", "deck", "steam", "pi",
      "live", "default", "owner", "dev", "tmp", "run", "home", "var", "etc", "opt",
      "srv", "mnt", "usr", "bin", "lib", "sys", "proc", "net", "tun", "local",
      "share", "data", "app", "core", "xray", "vpn", "quorvane", "proxy", "direct", "block",
      "dns", "info", "warning", "error", "debug", "config", "android", "windows"};
  try {
    std::string home(text::trim(env("HOME").value_or("")));
    while (home.size() >= 2 && home.back() == '/') home.pop_back();
    // A home of / alone gives no pattern, as it would hit ordinary paths. The lookarounds keep
    // /home/abc from matching inside /home/abcd.
    if (home.size() >= 2) homePattern_.emplace("(?<![\\w.-])" + regex::escape(home) + "(?![\\w.-])");
    auto userValue = env("USER");
    if (!userValue || text::trim(*userValue).empty()) userValue = env("LOGNAME");
    std::string user(text::trim(userValue.value_or("")));
    const auto lowered = text::toLowerAscii(user);
    bool plain = text::utf16Length(user) >= 3;
    for (auto g : generic)
      if (lowered == g) plain = false;
    if (plain) {
      // With < and > excluded on both sides, a login name such as email does not alter the marker
      // <email> left by an earlier rule.
      userPattern_.emplace("(?<![\\w<>])" + regex::escape(user) + "(?![\\w<>])");
    } else if (text::utf16Length(user) >= 2) {
      userKeyPattern_.emplace("(\\b(?:user|owner|logname|login)\\s*[=:]\\s*[\"']?|\\buid=\\d+\\()" +
                                  regex::escape(user) + "(?![\\w<>])",
                              anyCase());
    }
  } catch (const std::exception&) {
    // A name that cannot form a pattern simply leaves that pattern out.
  }
}

std::string UserPathMatcher::apply(std::string_view input) const {
  std::string out(input);
  try {
    // The home folder goes first: if the login name inside it were masked before, the path would
    // no longer match.
    if (homePattern_) out = homePattern_->replaceAll(out, "~");
    if (userPattern_) out = userPattern_->replaceAll(out, "<user>");
    if (userKeyPattern_) out = userKeyPattern_->replaceAll(out, "$1<user>");
  } catch (const std::exception&) {
    // Redaction runs inside every log write: it cannot log its own failure, and the text stays as it was.
  }
  return out;
}

// Tells which hosts may stay readable: localhost, and address ranges that are local, private or
// otherwise not ordinary public hosts. Other names are not resolved and give false.
bool isLocalOrPrivateHost(std::string_view hostText) {
  const std::string host = *ipText(hostText);
  if (text::equalsIgnoreAsciiCase(host, "localhost")) return true;
  in_addr v4{};
  if (inet_pton(AF_INET, host.c_str(), &v4) == 1) {
    const std::uint32_t a = ntohl(v4.s_addr);
    const auto in = [a](std::uint32_t net, int bits) { return (a >> (32 - bits)) == (net >> (32 - bits)); };
    const std::uint32_t first = a >> 24;
    return first == 0 || first == 10 || first == 127 || first >= 224 || in(0x64400000u, 10) ||
           in(0xA9FE0000u, 16) || in(0xAC100000u, 12) || in(0xC0A80000u, 16) || in(0xC6120000u, 15);
  }
  in6_addr v6{};
  if (inet_pton(AF_INET6, host.c_str(), &v6) == 1) {
    const auto* b = v6.s6_addr;
    bool allZero = true;
    // With bytes 0 to 14 zero, a last byte of 0 or 1 means :: or ::1.
    for (int i = 0; i < 15; ++i) allZero = allZero && b[i] == 0;
    if (allZero && (b[15] == 0 || b[15] == 1)) return true;
    // The masks accept fe80 to febf (link-local), then a first byte of fc or fd (unique local),
    // then ff (multicast).
    return (b[0] == 0xfe && (b[1] & 0xc0) == 0x80) || (b[0] & 0xfe) == 0xfc || b[0] == 0xff;
  }
  return false;
}

// The key is drawn per instance, so tags agree within one redactor but cannot be compared between
// two.
HostRedactor::HostRedactor(bool passThrough) : passThrough_(passThrough) {
  const auto bytes = crypto::randomBytes(key_.size());
  std::copy(bytes.begin(), bytes.end(), key_.begin());
}

// Lowercasing first gives Host and host the same tag. The tag shows the first four digest bytes as
// eight hex digits, a byte 0xa7 as a7; the map spares the digest for a host met before.
std::string HostRedactor::tag(std::string_view host) {
  auto lowered = text::toLowerAscii(host);
  if (auto it = tags_.find(lowered); it != tags_.end()) return it->second;
  const auto digest = crypto::hmacSha256(crypto::ByteView(key_.data(), key_.size()),
                                         crypto::ByteView(reinterpret_cast<const std::uint8_t*>(lowered.data()),
                                                          lowered.size()));
  static constexpr char hex[] = "0123456789abcdef";
  std::string t = "<host#";
  for (int i = 0; i < 4; ++i) {
    t.push_back(hex[digest[i] >> 4]);
    t.push_back(hex[digest[i] & 0xf]);
  }
  t += ">";
  tags_.emplace(std::move(lowered), t);
  return t;
}

std::string HostRedactor::hostOnly(std::string_view text) {
  if (isLocalOrPrivateHost(text)) return std::string(text);
  return tag(text);
}

// Masks the host and keeps the port: db:5432 becomes the tag of db followed by :5432. An IPv6
// address without brackets has several colons, so it does not fit the pattern and goes to hostOnly
// whole, as does text without a port.
std::string HostRedactor::hostPort(std::string_view text) {
  static const regex::Regex pattern(R"X(^(\[[0-9A-Fa-f:.]+\]|[^:\[\]]+):(\d{1,5})$)X");
  auto m = pattern.search(text);
  if (!m) return hostOnly(text);
  std::string host((*m)[1]);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  if (isLocalOrPrivateHost(host)) return std::string(text);
  return tag(host) + ":" + std::string((*m)[2]);
}

std::string HostRedactor::redactHosts(std::string_view input) {
  if (passThrough_) return std::string(input);
  static const regex::Regex destination(R"X((?<!via )\b(tcp|udp):(\[[0-9A-Fa-f:.]+\]|[A-Za-z0-9._-]+):(\d{1,5})\b)X");
  static const regex::Regex dnsName(
      R"X(((?:sniffed domain|got answer|querying(?: DNS for)?|fake dns got domain|exchange failed to start):[ \t]+|(?:query for|cache HIT|cache OPTIMISTE|failed to lookup ip for domain)[ \t]+|domain[ \t]+(?=[A-Za-z0-9._-]+[ \t]+will use DNS))([A-Za-z0-9._-]+))X",
      anyCase());
  static const regex::Regex endpoint(R"X((remote endpoint[ \t]+)(\[[0-9A-Fa-f:.]+\]:\d+|[0-9A-Fa-f:.]+))X");
  static const regex::Regex answers(R"X((got answer:[^\r\n]*?->[ \t]*)\[([^\]\r\n]*)\])X", anyCase());
  static const regex::Regex itemSplit(R"X([ \t,]+)X");
  static const regex::Regex hostUrl(R"X((Host \[)([^\]\r\n]*)(\] with URL \[)[^\]\r\n]*\])X");
  static const regex::Regex packets = [] {
    regex::Options o;
    // Lets ^ match at the start of each line, not just at the start of the text.
    o.multiLine = true;
    return regex::Regex(R"X((^[ \t]*-> )(\[[0-9A-Fa-f:]+\]:\d+|[0-9.]+:\d+)(?=: \d+ packets))X", o);
  }();
  std::string t(input);
  try {
    t = destination.replaceAll(t, [this](const regex::Match& m) {
      return std::string(m[1]) + ":" + hostOnly(m[2]) + ":" + std::string(m[3]);
    });
    t = dnsName.replaceAll(t, [this](const regex::Match& m) {
      std::string_view name = m[2];
      const bool dot = !name.empty() && name.back() == '.';
      // The trailing dot of a full DNS name is set aside and put back, so the name gets the same
      // tag with or without it.
      if (dot) name.remove_suffix(1);
      return std::string(m[1]) + hostOnly(name) + (dot ? "." : "");
    });
    t = endpoint.replaceAll(t, [this](const regex::Match& m) { return std::string(m[1]) + hostPort(m[2]); });
    t = answers.replaceAll(t, [this](const regex::Match& m) {
      std::string items;
      for (auto part : itemSplit.split(m[2])) {
        if (part.empty()) continue;
        if (!items.empty()) items += " ";
        std::string p(part);
        in_addr a4{};
        in6_addr a6{};
        // Only addresses are masked in an answer list; other items pass as they are. The list is
        // rebuilt with single spaces in place of its commas and tabs.
        const bool ip = inet_pton(AF_INET, p.c_str(), &a4) == 1 || inet_pton(AF_INET6, p.c_str(), &a6) == 1;
        items += ip ? hostOnly(p) : p;
      }
      return std::string(m[1]) + "[" + items + "]";
    });
    t = hostUrl.replaceAll(t, [this](const regex::Match& m) {
      // The URL goes whole, since it can name the host again.
      return std::string(m[1]) + hostPort(m[2]) + std::string(m[3]) + "<url hidden>]";
    });
    t = packets.replaceAll(t, [this](const regex::Match& m) { return std::string(m[1]) + hostPort(m[2]); });
  } catch (const std::exception&) {
    // Redaction runs inside every log write: it cannot log its own failure, and the text keeps what was masked so far.
  }
  return t;
}

}  // namespace qv
