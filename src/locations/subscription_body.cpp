/*
 * Turns a subscription body into location entries and reports what was lost on the way.
 * parseSubscriptionBody tries core JSON first and falls back to parseVlessRows, which splits the
 * text with bodyLines and reads each link through parseVlessUri, splitUrl and queryParameters.
 * Malformed escapes travel as exceptions up to parseVlessRows, which turns them into issue texts,
 * so one bad row does not cost the others. The last three functions work on the finished result,
 * capping the entries and writing warnings to the app log. Nothing is kept between calls.
 */
#include "locations/subscription_body.h"

#include "core/config/values/ip_address.h"
#include "locations/xray_json_body.h"
#include "platform/crypto/crypto.h"
#include "platform/text/text.h"
#include "shell/log/app_log.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>

#include <map>

namespace qv {

namespace {

// Takes both base64 alphabets and the padding sign; whether a "=" stands in a legal place is left
// to the decoder.
bool isBase64BodyChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/' ||
         c == '_' || c == '=' || c == '-';
}

// A negative result marks a character that is no hex digit; percentDecode relies on it.
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Percent-escapes decoded (and "+" as a blank for form data); the result must be UTF-8.
std::string percentDecode(std::string_view text, bool plusIsBlank, std::string_view what) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '%') {
      // A missing digit counts as a wrong one, so a text ending in "%4" fails just as "%G1" does.
      // For "%D0" the digits are 13 and 0, giving the byte 208.
      const int hi = i + 1 < text.size() ? hexValue(text[i + 1]) : -1;
      const int lo = i + 2 < text.size() ? hexValue(text[i + 2]) : -1;
      if (hi < 0 || lo < 0) throw MalformedTextError(fmt::format("{}: malformed percent-escape", what));
      out += static_cast<char>(hi * 16 + lo);
      i += 2;
    } else if (c == '+' && plusIsBlank) {
      out += ' ';
    } else {
      out += c;
    }
  }
  // Checked on the whole result, since one character may span several escapes: "%D0%9F" is one
  // letter, while "%D0" alone is refused.
  if (!text::isValidUtf8(out)) throw MalformedTextError(fmt::format("{}: not UTF-8", what));
  return out;
}

bool isSchemeChar(char c, bool first) {
  const bool alpha = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
  if (first) return alpha;
  return alpha || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

// Characters a host of a URL may hold as written (RFC 3986 reg-name, plus non-ASCII bytes).
bool isRegNameChar(unsigned char c) {
  // Bytes of non-ASCII characters pass one by one here; parseVlessUri checks later that together
  // they are valid UTF-8.
  if (c >= 0x80) return true;
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("-._~!$&'()*+,;=%").find(static_cast<char>(c)) != std::string_view::npos;
}

// The query and fragment are still percent-encoded views into the row, so they are valid only as
// long as the row's text; the other parts are copies.
struct SplitUrl {
  std::string scheme;
  std::string userInfo;
  std::string host;
  std::optional<std::int64_t> port;
  std::string_view query;
  std::string_view fragment;
};

// The generic URL syntax: scheme "://" [userinfo "@"] host [":" port] path ["?" query]
// ["#" fragment]. Nothing when the text is not such a URL.
std::optional<SplitUrl> splitUrl(std::string_view row) {
  SplitUrl url;
  const auto colon = row.find(':');
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  for (std::size_t i = 0; i < colon; ++i) {
    if (!isSchemeChar(row[i], i == 0)) return std::nullopt;
  }
  url.scheme = text::toLowerAscii(row.substr(0, colon));
  std::string_view rest = row.substr(colon + 1);
  if (!rest.starts_with("//")) return std::nullopt;
  rest.remove_prefix(2);

  // The fragment has to go before the query is looked for, as a "?" after the "#" belongs to the
  // name. Both go before the authority is cut, so a "/" or "@" inside them cannot shift its end.
  if (const auto hash = rest.find('#'); hash != std::string_view::npos) {
    url.fragment = rest.substr(hash + 1);
    rest = rest.substr(0, hash);
  }
  if (const auto question = rest.find('?'); question != std::string_view::npos) {
    url.query = rest.substr(question + 1);
    rest = rest.substr(0, question);
  }
  std::string_view authority = rest.substr(0, rest.find('/'));

  // Split at the last "@", so a user id may itself contain one.
  if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
    url.userInfo = std::string(authority.substr(0, at));
    authority.remove_prefix(at + 1);
  }
  std::string_view portText;
  bool hasPortPart = false;
  // An IPv6 host holds colons of its own and so needs the brackets to tell its end from the port.
  // It is stored without them: "[::1]:443" gives the host "::1".
  if (authority.starts_with("[")) {
    const auto close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    const auto literal = authority.substr(1, close - 1);
    const auto bytes = parseIpAddress(literal);
    // Sixteen bytes means IPv6; an IPv4 address in brackets is turned down.
    if (!bytes || bytes->size() != 16) return std::nullopt;
    url.host = text::toLowerAscii(literal);
    const auto after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return std::nullopt;
      hasPortPart = true;
      portText = after.substr(1);
    }
  } else {
    const auto portColon = authority.find(':');
    const auto hostText = authority.substr(0, portColon);
    for (unsigned char c : hostText) {
      if (!isRegNameChar(c)) return std::nullopt;
    }
    url.host = text::toLowerAscii(hostText);
    if (portColon != std::string_view::npos) {
      hasPortPart = true;
      portText = authority.substr(portColon + 1);
    }
  }
  // A bare colon, as in "h.example:", leaves the port unset just as no colon does; it is the
  // caller that then refuses the row.
  if (hasPortPart && !portText.empty()) {
    // Nine digits stay below one billion, so the sum below cannot overflow. The range of real
    // ports is checked by parseVlessUri.
    if (portText.size() > 9) return std::nullopt;
    std::int64_t port = 0;
    for (char c : portText) {
      if (c < '0' || c > '9') return std::nullopt;
      port = port * 10 + (c - '0');
    }
    url.port = port;
  }
  return url;
}

// Form data: "+" is a blank, escapes decoded, a repeated key keeps its last value.
std::map<std::string, std::string> queryParameters(std::string_view query) {
  std::map<std::string, std::string> params;
  for (auto part : text::split(query, '&')) {
    if (part.empty()) continue;
    // A part without "=" becomes a key with an empty value, which callers can tell from a missing
    // key.
    const auto eq = part.find('=');
    auto key = percentDecode(part.substr(0, eq), true, "query key");
    auto value = eq == std::string_view::npos ? std::string() : percentDecode(part.substr(eq + 1), true, "query value");
    // Assignment lets the later value win: "sni=a&sni=b" gives "b".
    params[std::move(key)] = std::move(value);
  }
  return params;
}

}  // namespace

std::optional<std::string> decodeBase64Body(std::string_view input) {
  std::string compact;
  compact.reserve(input.size());
  const auto points = text::toCodePoints(input);
  for (char32_t cp : points) {
    if (text::isWhiteSpace(cp)) continue;
    // The range test comes before the cast, which keeps only the low byte: U+0141 would otherwise
    // pass as the letter "A".
    if (cp >= 0x80 || !isBase64BodyChar(static_cast<char>(cp))) return std::nullopt;
    compact += static_cast<char>(cp);
  }
  // Stops blank input here; what is left is then padded to a multiple of four. "dmxlc3M6Ly8" has
  // 11 characters and gets one "=", while "abcde" would need three and is refused by the decoder.
  if (compact.empty()) return std::nullopt;
  while (compact.size() % 4 != 0) compact += '=';
  // Maps the URL-safe signs onto the standard alphabet, the one the decoder is asked for; a text
  // mixing both is read too.
  for (char& c : compact) {
    if (c == '-') c = '+';
    if (c == '_') c = '/';
  }
  const auto bytes = crypto::base64Decode(compact, crypto::Base64Alphabet::standard, false);
  if (!bytes) return std::nullopt;
  return text::decodeUtf8Lossy(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
}

std::vector<std::string> bodyLines(std::string_view body) {
  std::vector<std::string> lines;
  const auto trimmed = text::trim(body);
  if (trimmed.empty()) return lines;
  const auto decoded = decodeBase64Body(trimmed);
  // Many plain words are also valid base64, so the decoded text is used only when it holds a link:
  // "aGVsbG8=" stays as it is. The view may point into the decoded string, so the lines are copied
  // out before that string goes.
  const std::string_view source =
      decoded && decoded->find("vless://") != std::string::npos ? std::string_view(*decoded) : trimmed;
  std::size_t start = 0;
  for (std::size_t i = 0; i < source.size(); ++i) {
    if (source[i] != '\n' && source[i] != '\r') continue;
    lines.emplace_back(source.substr(start, i - start));
    // Steps over the LF of a CRLF pair, which would otherwise add an empty line after each row.
    if (source[i] == '\r' && i + 1 < source.size() && source[i + 1] == '\n') ++i;
    start = i + 1;
  }
  // The text after the last line end. It is empty when a decoded body ends in a line end, and
  // parseVlessRows skips such lines.
  lines.emplace_back(source.substr(start));
  return lines;
}

SubscriptionParseResult parseVlessRows(std::string_view body) {
  SubscriptionParseResult result;
  int n = 0;
  for (const auto& line : bodyLines(body)) {
    const auto row = text::trim(line);
    if (row.empty() || !row.starts_with("vless://")) continue;
    // Counted before the row is read, so rows that are dropped or turned down keep their number
    // and an issue points at the right link of the body.
    ++n;
    const auto sink = [&](std::string issue) { result.issues.push_back(fmt::format("vless row {}: {}", n, issue)); };
    try {
      // A row that parseVlessUri turns down by returning nothing leaves no issue; only one that
      // throws does.
      if (auto entry = parseVlessUri(row, sink)) result.entries.push_back(std::move(*entry));
    } catch (const std::exception& error) {
      result.issues.push_back(fmt::format("vless row {} dropped: {}", n, readFailureReason(error)));
    }
  }
  return result;
}

std::optional<LocationEntry> parseVlessUri(std::string_view row, const IssueSink& issues) {
  const auto url = splitUrl(row);
  if (!url || url->scheme != "vless") return std::nullopt;
  if (url->userInfo.empty()) return std::nullopt;
  if (!isUsableHostText(url->host) || !text::isValidUtf8(url->host)) return std::nullopt;
  if (!text::isValidUtf8(url->userInfo)) throw MalformedTextError("user id: not UTF-8");
  // Port 1 is let through because panels send notice rows with it; 0 and 65536 are not.
  if (!url->port || *url->port < 1 || *url->port > 65535) return std::nullopt;

  // All parameters are decoded here, so a bad escape in one that is never read still throws.
  const auto params = queryParameters(url->query);
  const auto param = [&](const char* key) -> std::optional<std::string> {
    const auto it = params.find(key);
    if (it == params.end()) return std::nullopt;
    return it->second;
  };
  const auto trimmedParam = [&](const char* key) { return std::string(text::trim(param(key).value_or(""))); };
  // A missing parameter becomes null and an empty one an empty string, so the JSON helpers can
  // tell the two apart.
  const auto paramJson = [&](const char* key) {
    const auto value = param(key);
    return value ? OrderedJson(*value) : OrderedJson(nullptr);
  };

  LocationEntry e;
  e.uuid = url->userInfo;
  e.host = url->host;
  e.port = *url->port;
  e.protocol = "vless";
  e.security = text::toLowerAscii(param("security").value_or("none"));
  e.transport = text::toLowerAscii(param("type").value_or("tcp"));
  // Has to come before path, host and mode, which fall back to fields of this object. For other
  // transports it stays unset, so "extra" on a "ws" row has no effect.
  if (e.transport == "xhttp" || e.transport == "splithttp") e.xhttpExtra = normalizeXhttpExtra(paramJson("extra"));
  if (e.transport == "grpc") {
    const auto serviceName = trimmedParam("serviceName");
    // Blanks are trimmed first, so "serviceName=%20" counts as empty and the path is taken.
    e.path = serviceName.empty() ? trimmedParam("path") : serviceName;
  } else {
    e.path = textOrExtra(paramJson("path"), e.xhttpExtra, "path");
  }
  const auto sni = trimmedParam("sni");
  const auto serverName = trimmedParam("serverName");
  // First non-blank of sni and serverName, else the host: "serverName=b&sni=%20" gives "b".
  e.sni = !sni.empty() ? sni : !serverName.empty() ? serverName : e.host;
  const auto alpnList = param("alpn").value_or("");
  for (auto piece : text::split(alpnList, ',')) {
    const auto alpn = text::trim(piece);
    // Empty pieces are skipped, so ",,h2,," gives just "h2".
    if (!alpn.empty()) e.alpn.emplace_back(alpn);
  }
  // Unreadable masks cost only the masks: the problem goes to the sink and the row is kept.
  auto masks = sanitizeFinalmask(paramJson("fm"));
  for (auto& issue : masks.issues) issues(std::move(issue));
  e.tcpMasks = std::move(masks.masks);
  // Here "+" stays a plus sign, as a fragment is not form data. A row without a name is called by
  // its address, such as "host.example:8443".
  e.name = url->fragment.empty() ? fmt::format("{}:{}", e.host, e.port) : percentDecode(url->fragment, false, "name");
  e.flow = trimmedParam("flow");
  const auto fp = trimmedParam("fp");
  e.fingerprint = fp.empty() ? "chrome" : fp;
  e.publicKey = trimmedParam("pbk");
  e.shortId = trimmedParam("sid");
  e.spiderX = trimmedParam("spx");
  e.hostHeader = textOrExtra(paramJson("host"), e.xhttpExtra, "host");
  e.mode = textOrExtra(paramJson("mode"), e.xhttpExtra, "mode");
  return e;
}

SubscriptionParseResult parseSubscriptionBody(std::string_view rawBody) {
  // Rows keep texts of the body as they stand, so a body with broken UTF-8 would put broken
  // texts into the cache and the log; read it as text the way a fetch decodes it.
  std::string repaired;
  // Either the caller's text or the repaired copy; the copy is declared first so that it outlives
  // this view.
  std::string_view body = rawBody;
  if (!text::isValidUtf8(rawBody)) {
    repaired = text::decodeUtf8Lossy(rawBody);
    body = repaired;
  }
  auto fromJson = parseXrayJsonConfigs(jsonConfigsOf(body));
  // Decided by entries and not by issues: JSON that only produced issues still goes on to the link
  // reader, and its issues are kept in front.
  if (!fromJson.entries.empty()) return fromJson;
  auto fromLinks = parseVlessRows(body);
  SubscriptionParseResult result;
  result.issues = std::move(fromJson.issues);
  result.issues.insert(result.issues.end(), std::make_move_iterator(fromLinks.issues.begin()),
                       std::make_move_iterator(fromLinks.issues.end()));
  result.entries = std::move(fromLinks.entries);
  return result;
}

void logParseIssues(std::int64_t subscriptionId, std::string_view label, const std::vector<std::string>& issues) {
  const auto shown = std::min(issues.size(), kMaxLoggedIssues);
  for (std::size_t i = 0; i < shown; ++i) {
    appLogWrite("vpn", fmt::format("sub {} ({}): {}", subscriptionId, label, issues[i]), AppLogLevel::warning);
  }
  // With 25 issues, 20 are written and this line reports the other 5.
  if (issues.size() > kMaxLoggedIssues) {
    appLogWrite("vpn",
                fmt::format("sub {} ({}): {} more malformed entries not listed", subscriptionId, label,
                            issues.size() - kMaxLoggedIssues),
                AppLogLevel::warning);
  }
}

std::vector<LocationEntry> capPulledEntries(std::int64_t subscriptionId, std::string_view label,
                                            std::vector<LocationEntry> entries) {
  // The warning has to be written before the cut, as it quotes the full count.
  if (entries.size() > kMaxPulledLocations) {
    appLogWrite("vpn",
                fmt::format("sub {} ({}): the panel listed {} locations — keeping the first {}", subscriptionId, label,
                            entries.size(), kMaxPulledLocations),
                AppLogLevel::warning);
    entries.resize(kMaxPulledLocations);
  }
  return entries;
}

void warnIfOnlyPanelPlaceholders(std::int64_t subscriptionId, const std::vector<LocationEntry>& entries,
                                 bool hwidNotSupported) {
  // all_of is true for an empty list, so without the first test an empty answer would be reported
  // as all placeholders.
  if (entries.empty() || !std::all_of(entries.begin(), entries.end(), isPanelPlaceholder)) return;
  const auto notices = panelPlaceholderTexts(entries);
  std::string message = fmt::format("sub {}: no dialable locations — all {} rows are panel placeholders. Panel says: ",
                                    subscriptionId, entries.size());
  message += notices.empty() ? "(no text on the rows)" : fmt::format("{}", fmt::join(notices, " | "));
  if (hwidNotSupported) message += " [x-hwid-not-supported: the panel got no usable HWID from us]";
  appLogWrite("vpn", message, AppLogLevel::warning);
}

}  // namespace qv
