/*
 * Fetches the text behind a subscription link over HTTPS and reads the hints in the answer's
 * headers. fetchSubscription checks the link, then sends one request per hop and puts each
 * redirect target through the same check before following it. One deadline covers the whole chain,
 * through a cancel token shared by the requests and the timer. The body is read under a size cap,
 * and the headers are parsed once it is complete. A failed exchange becomes a
 * SubscriptionFetchError whose text is stripped of the link and of UUIDs; the URL and header
 * helpers keep no state.
 */
#include "locations/fetch/subscription_fetch.h"

#include <glib.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <exception>
#include <map>
#include <utility>

#include <fmt/format.h>

#include "platform/async/errors.h"
#include "platform/async/timer.h"
#include "platform/http/http_error.h"
#include "platform/regex/regex.h"
#include "platform/text/text.h"
#include "service/errors/api_error.h"
#include "shell/log/app_log.h"
#include "shell/log/redaction.h"

namespace qv {

namespace {

// Counted in UTF-16 units, like the title limit; the "…" added after a cut comes on top.
constexpr std::size_t kLogTextLimit = 160;
constexpr std::size_t kTitleLimit = 64;
// Tells seconds from milliseconds in an expiry. Read as seconds this value lies in the year 2286,
// read as milliseconds in April 1970, so real expiry times fall clearly on one side.
constexpr std::int64_t kSecondsUpTo = 10000000000;

std::string lower(std::string_view s) { return text::toLowerAscii(s); }

// Takes over the caller's reference to uri and releases it, so the caller must not use it
// afterwards. Null, the result of a failed parse, gives none. A missing host comes out as an empty
// one and is left for checkSubscriptionUrl to refuse.
std::optional<SubscriptionUrl> fromGUri(GUri* uri) {
  if (uri == nullptr) return std::nullopt;
  SubscriptionUrl out;
  char* whole = g_uri_to_string(uri);
  out.text = whole ? whole : "";
  g_free(whole);
  out.scheme = lower(g_uri_get_scheme(uri) ? g_uri_get_scheme(uri) : "");
  out.host = lower(g_uri_get_host(uri) ? g_uri_get_host(uri) : "");
  g_uri_unref(uri);
  // A host with blanks, controls or delimiters is no host name, whatever the parser let by.
  for (unsigned char ch : out.host) {
    if (ch <= 0x20 || ch == 0x7f || std::string_view("<>\"{}|\\^`/?#@").find(static_cast<char>(ch)) != std::string_view::npos) {
      return std::nullopt;
    }
  }
  return out;
}

// Keeps percent escapes as they were written. Decoding them would change the address when a
// redirect target is put back together as text.
constexpr auto kUriFlags = G_URI_FLAGS_ENCODED;

bool isRedirectStatus(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Redirects count as accepted so that they arrive as responses with a Location to check. Other
// statuses, such as 404, come back as an HttpError.
bool acceptedStatus(int status) { return (status >= 200 && status <= 299) || isRedirectStatus(status); }

// Whole seconds are written as seconds and the rest as milliseconds: 60000 ms gives
// "deadline(60s)", 1500 ms gives "deadline(1500ms)".
std::string deadlineKind(async::Duration deadline) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(deadline).count();
  if (ms % 1000 == 0) return fmt::format("deadline({}s)", ms / 1000);
  return fmt::format("deadline({}ms)", ms);
}

// A kind not listed is reported as "unknown". That includes a cancel; the one caused by the
// deadline is named by the caller before it gets here.
std::string_view exchangeKind(http::HttpErrorKind kind) {
  switch (kind) {
    case http::HttpErrorKind::connectionTimeout:
    case http::HttpErrorKind::sendTimeout:
    case http::HttpErrorKind::receiveTimeout:
    case http::HttpErrorKind::badCertificate:
    case http::HttpErrorKind::badResponse:
    case http::HttpErrorKind::connectionError:
      return http::httpErrorKindName(kind);
    default:
      return "unknown";
  }
}

// Percent-decoding that fails on a malformed escape or a result that is not UTF-8.
std::optional<std::string> percentDecodeUtf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') {
      out += s[i];
      continue;
    }
    // Both digits must be there: "%4" at the end or "%zz" fails the whole text instead of passing
    // through half decoded.
    if (i + 2 >= s.size() || !g_ascii_isxdigit(s[i + 1]) || !g_ascii_isxdigit(s[i + 2])) return std::nullopt;
    out += static_cast<char>(g_ascii_xdigit_value(s[i + 1]) * 16 + g_ascii_xdigit_value(s[i + 2]));
    i += 2;
  }
  // Checked on the whole result, because one character can span several escapes: "%C3%A9" is a
  // single é.
  if (!text::isValidUtf8(out)) return std::nullopt;
  return out;
}

// An integer, else a decimal number cut toward zero; none for anything else.
std::optional<std::int64_t> quotaNumber(std::string_view value) {
  // Tried first because a double cannot hold every large 64-bit integer exactly. The way through
  // strtod is for values such as "1.9", which gives 1.
  if (auto n = text::parseInt64(value)) return n;
  if (value.empty()) return std::nullopt;
  const std::string owned(value);
  char* end = nullptr;
  const double d = std::strtod(owned.c_str(), &end);
  if (end != owned.c_str() + owned.size() || !std::isfinite(d)) return std::nullopt;
  // Only plain decimal notation counts; strtod would also take hexadecimal and "inf".
  if (owned.find_first_of("xXpP") != std::string::npos) return std::nullopt;
  // Casting a double outside the range of int64 is undefined behaviour, so the bounds stay a
  // little inside it.
  if (d >= 9.2e18 || d <= -9.2e18) return std::nullopt;
  return static_cast<std::int64_t>(d);
}

// The limit counts UTF-16 units, not bytes, so text outside ASCII is not cut shorter than its
// length suggests.
std::string cutToChars(std::string_view s, std::size_t limit) { return std::string(text::cutToUtf16(s, limit)); }

}  // namespace

// ---- Values -------------------------------------------------------------------------------------

SubscriptionFetchError::SubscriptionFetchError(std::string_view typeName, std::string message, bool unreachable)
    : std::runtime_error(fmt::format("{}: {}", typeName, message)),
      message_(std::move(message)),
      unreachable_(unreachable) {}

std::size_t SubscriptionFetchResult::hash() const {
  return hashFields<SubscriptionFetchResult>(body, hwidNotSupported, title, updateInterval, userinfo);
}

std::string SubscriptionFetchResult::toString() const {
  return DataString("SubscriptionFetchResult")
      .field("body", body)
      .field("hwidNotSupported", hwidNotSupported)
      .field("title", title)
      .field("updateInterval", updateInterval ? std::optional<std::int64_t>(updateInterval->count()) : std::nullopt)
      .field("userinfo", userinfo)
      .str();
}

// The fields are listed by hand here and in toString, so a field added to the struct has to be
// added in both places.
std::size_t PullInputs::hash() const {
  return hashFields<PullInputs>(key, expiryTime, tariffId, pricingPlanId, devicesCount, trafficLimitGb, serverId,
                                isActive, status);
}

std::string PullInputs::toString() const {
  // The link is a secret: the text form only says whether there is one.
  return DataString("PullInputs")
      .field("key", key ? std::optional<std::string>(key->empty() ? "" : "…") : std::nullopt)
      .field("expiryTime", expiryTime)
      .field("tariffId", tariffId)
      .field("pricingPlanId", pricingPlanId)
      .field("devicesCount", devicesCount)
      .field("trafficLimitGb", trafficLimitGb)
      .field("serverId", serverId)
      .field("isActive", isActive)
      .field("status", status)
      .str();
}

PullInputs pullInputsOf(const Subscription& s) {
  PullInputs in;
  in.key = s.key;
  // Ids below 0 are guest links. Their expiry is left out of the inputs, so a moved guest expiry
  // alone does not count as a change; the feed looks at it separately.
  if (s.id >= 0) in.expiryTime = s.expiryTime;
  in.tariffId = s.tariffId;
  in.pricingPlanId = s.pricingPlanId;
  in.devicesCount = s.devicesCount;
  in.trafficLimitGb = s.trafficLimitGb;
  in.serverId = s.serverId;
  in.isActive = s.isActive;
  in.status = s.status;
  return in;
}

// ---- URLs ---------------------------------------------------------------------------------------

std::optional<SubscriptionUrl> parseSubscriptionUrl(std::string_view text) {
  const std::string owned(text);
  // The C parser would stop at a NUL, so the address checked would be shorter than the text kept
  // for the request.
  if (owned.find('\0') != std::string::npos) return std::nullopt;
  auto url = fromGUri(g_uri_parse(owned.c_str(), kUriFlags, nullptr));
  if (url) url->text = owned;  // requested exactly as given
  return url;
}

std::optional<SubscriptionUrl> resolveSubscriptionUrl(const SubscriptionUrl& base, std::string_view reference) {
  const std::string owned(reference);
  if (owned.find('\0') != std::string::npos) return std::nullopt;
  GUri* b = g_uri_parse(base.text.c_str(), kUriFlags, nullptr);
  if (b == nullptr) return std::nullopt;
  GUri* resolved = g_uri_parse_relative(b, owned.c_str(), kUriFlags, nullptr);
  g_uri_unref(b);
  return fromGUri(resolved);
}

// Compares whole labels: with "example.com" in the list, "nl.example.com" matches and
// "badexample.com" does not, because a dot must stand before the match. Just the host is lowered
// here, so the entries have to be in lower case.
bool isHostWithin(std::string_view host, const std::vector<std::string>& hosts) {
  const std::string h = lower(host);
  for (const auto& allowed : hosts) {
    // Every host name ends with the empty string, so an empty entry is skipped before it is
    // compared.
    if (allowed.empty()) continue;
    if (h == allowed) return true;
    if (h.size() > allowed.size() + 1 && h.ends_with(allowed) && h[h.size() - allowed.size() - 1] == '.') return true;
  }
  return false;
}

// Returns the reason for a refusal, or none when the address may be asked. It runs on the link and
// again on each redirect target, so a redirect cannot lead to plain http or take a guest link off
// the list. The reasons are fixed texts without any part of the address, which lets them go into
// the log.
std::optional<std::string> checkSubscriptionUrl(const SubscriptionUrl& url, bool guest,
                                                const std::vector<std::string>& allowedHosts) {
  if (lower(url.scheme) != "https") return "not https";
  if (url.host.empty()) return "no host";
  if (guest && !isHostWithin(url.host, allowedHosts)) return "host outside the guest link allowlist";
  return std::nullopt;
}

std::string subscriptionJsonUrl(std::string_view link) {
  const auto q = link.find('?');
  std::string_view base = link.substr(0, q);
  const std::string_view query = q == std::string_view::npos ? std::string_view() : link.substr(q);
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  std::string out(base);
  if (!lower(base).ends_with("/json")) out += "/json";
  out += query;
  return out;
}

std::string subscriptionUserAgent(const DeviceDetails& device) {
  std::string out = "Quorv/" + device.appVersion.value_or("0");
  std::vector<std::string> details;
  // The version appears just behind a name; without a name it is left out. Name "Linux", version
  // "6" and model "X1" give "(Linux 6; X1)".
  if (device.osName) details.push_back(device.osVersion ? *device.osName + " " + *device.osVersion : *device.osName);
  if (device.model) details.push_back(*device.model);
  if (!details.empty()) out += " (" + fmt::format("{}", fmt::join(details, "; ")) + ")";
  return out;
}

// ---- Hint headers -------------------------------------------------------------------------------

std::optional<SubscriptionUserInfo> parseSubscriptionUserInfo(const std::optional<std::string>& value) {
  if (!value || text::trim(*value).empty()) return std::nullopt;
  std::map<std::string, std::int64_t> parts;
  for (auto part : text::split(*value, ';')) {
    const auto eq = part.find('=');
    if (eq == std::string_view::npos || eq == 0) continue;
    const std::string key = lower(text::trim(part.substr(0, eq)));
    const auto number = quotaNumber(text::trim(part.substr(eq + 1)));
    // A part that cannot be read is passed over, so one odd field does not cost the others.
    if (key.empty() || !number) continue;
    // When a key comes twice, the later value wins.
    parts[key] = *number;
  }
  if (parts.empty()) return std::nullopt;
  SubscriptionUserInfo info;
  // A header with readable parts but no positive "expire" still gives a result, just without an
  // expiry.
  if (auto it = parts.find("expire"); it != parts.end() && it->second > 0) {
    // 1767225600 is within the limit and is multiplied to 1767225600000; a value already in
    // milliseconds is above it and stays.
    info.expiresAt = it->second <= kSecondsUpTo ? it->second * 1000 : it->second;
  }
  return info;
}

std::optional<std::chrono::hours> parseUpdateInterval(const std::optional<std::string>& value) {
  if (!value) return std::nullopt;
  const auto digits = text::trim(*value);
  // Digits only, so a sign or a fraction such as "1.5" means no interval rather than a guess.
  if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  const auto n = text::parseInt64(digits);
  if (!n) return std::chrono::hours(24);  // too large to hold
  if (*n == 0) return std::nullopt;
  // Capped at a day: "6" gives 6 hours and "48" gives 24. A number too large for 64 bits was
  // treated as 24 above, and 0 as no interval.
  return std::chrono::hours(std::min<std::int64_t>(*n, 24));
}

std::optional<std::string> parseContentDispositionTitle(const std::optional<std::string>& value) {
  if (!value || text::trim(*value).empty()) return std::nullopt;
  static const regex::Regex extended(R"(filename\*\s*=\s*([^;]*))", {.caseInsensitive = true});
  static const regex::Regex plain(R"(filename\s*=\s*("[^"]*"|[^;]*))", {.caseInsensitive = true});
  std::optional<std::string> name;
  // The extended form goes first as it can carry any script: filename*=UTF-8''Home%20Net gives
  // "Home Net". If its escapes cannot be decoded, name stays empty and the plain form is tried.
  if (auto m = extended.search(*value)) {
    std::string_view v = text::trim((*m)[1]);
    if (const auto marks = v.find("''"); marks != std::string_view::npos) v = v.substr(marks + 2);
    name = percentDecodeUtf8(v);
  }
  if (!name) {
    // The plain pattern does not match "filename*=", since the star stands between the name and
    // the equals sign.
    if (auto m = plain.search(*value)) {
      std::string_view v = text::trim((*m)[1]);
      if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
      name = std::string(v);
    }
  }
  if (!name) return std::nullopt;
  std::string title(text::trim(*name));
  if (title.empty()) return std::nullopt;
  // Trimmed once more because the cut can leave a blank at the end.
  if (text::utf16Length(title) > kTitleLimit) title = std::string(text::trim(cutToChars(title, kTitleLimit)));
  if (title.empty()) return std::nullopt;
  return title;
}

std::string maskUuids(std::string_view input) {
  static const regex::Regex uuid("[0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{12}");
  static const regex::Regex blanks(R"(\s+)", {.unicodeClasses = true});
  // UUIDs are masked before the cut. The other way round, the limit could split one and leave its
  // first half readable.
  std::string out = uuid.replaceAll(input, "<uuid>");
  if (text::utf16Length(out) > kLogTextLimit) out = cutToChars(out, kLogTextLimit) + "…";
  // Line breaks become blanks as well, so the text fits on one log line.
  out = blanks.replaceAll(out, " ");
  return std::string(text::trim(out));
}

std::string withoutLinkSecrets(std::string_view input, std::string_view link) {
  std::string out(input);
  auto replaceEvery = [&out](std::string_view secret) {
    // A part of one character would turn ordinary text into dots, and an empty one would match
    // everywhere.
    if (secret.size() < 2) return;
    // "…" takes three bytes in UTF-8, so the search goes on right behind the replacement.
    for (auto at = out.find(secret); at != std::string::npos; at = out.find(secret, at + 3)) {
      out.replace(at, secret.size(), "…");
    }
  };
  replaceEvery(link);
  // The parts after the host: the path with its query, the query, the path (also decoded).
  const auto schemeEnd = link.find("://");
  const auto pathStart = schemeEnd == std::string_view::npos ? std::string_view::npos : link.find_first_of("/?#", schemeEnd + 3);
  if (pathStart == std::string_view::npos) return out;
  const std::string_view rest = link.substr(pathStart);
  replaceEvery(rest);
  const auto q = rest.find('?');
  if (q != std::string_view::npos) replaceEvery(rest.substr(q + 1));
  // With neither a query nor a fragment both positions are npos and the path runs to the end.
  std::string_view path = rest.substr(0, std::min(q, rest.find('#')));
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  replaceEvery(path);
  // A server may echo the path decoded, so that form is looked for too. A path with broken escapes
  // has none and is skipped.
  if (auto decoded = percentDecodeUtf8(path); decoded && *decoded != path) replaceEvery(*decoded);
  return out;
}

// ---- The fetch ----------------------------------------------------------------------------------

namespace {

// What one fetch shares with its deadline timer.
struct FetchRun {
  // Each request of the chain carries this token, so one cancel stops whichever is running.
  async::CancelToken token;
  bool pastDeadline = false;
  async::Timer deadline;
};

// Stops the deadline timer however the fetch ends.
struct DeadlineStop {
  // Holds the run alive until the timer is cancelled, whether the fetch returns or throws.
  std::shared_ptr<FetchRun> run;
  ~DeadlineStop() { run->deadline.cancel(); }
};

// The first bytes of an error answer, then the transfer is cut.
async::Future<std::string> peekErrorBody(std::shared_ptr<http::BodyStream> stream, std::shared_ptr<FetchRun> run) {
  std::string bytes;
  if (!stream) co_return bytes;
  try {
    // An empty chunk marks the end of the body. The last chunk can go past the limit, which is why
    // the text is cut again below.
    while (bytes.size() < kErrorBodyPeekBytes) {
      auto reading = stream->next();
      std::string chunk = co_await reading;
      if (chunk.empty()) break;
      bytes += chunk;
    }
  } catch (...) {
    // A read error only ends the peek early.
  }
  // The rest of the body is not wanted. A stream that has ended needs no cancel, and after the
  // deadline the token has already stopped the transfer.
  if (!stream->ended() && !run->token.isCancelled()) stream->cancel("error body peeked");
  if (bytes.size() > kErrorBodyPeekBytes) bytes.resize(kErrorBodyPeekBytes);
  co_return bytes;
}

// Collects the body up to the cap, checking the announced length first and then the bytes that
// really arrive. A read error is not caught here: it reaches fetchSubscription as an HttpError and
// is reported there with the status.
async::Future<std::string> readCappedBody(std::shared_ptr<http::BodyStream> stream, const http::Headers& headers) {
  if (auto length = headers.get("content-length")) {
    const auto digits = text::trim(*length);
    const bool numeric = !digits.empty() && std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
    if (numeric) {
      const auto n = text::parseInt64(digits);
      // A number too long for 64 bits is certainly over the cap. A length that is not made of
      // digits is ignored and left to the count below.
      if (!n || static_cast<std::uint64_t>(*n) > kSubscriptionBodyCap) {
        stream->cancel("subscription body over the cap");
        throw SubscriptionFetchError(fmt::format("Subscription body is {} bytes — over the 4 MiB cap", digits), false);
      }
    }
  }
  std::string bytes;
  for (;;) {
    auto reading = stream->next();
    std::string chunk = co_await reading;
    if (chunk.empty()) break;
    // Counts what arrives, for answers that announce no length or a wrong one. The check comes
    // before the append, so the buffer does not grow past the cap.
    if (bytes.size() + chunk.size() > kSubscriptionBodyCap) {
      stream->cancel("subscription body over the cap");
      throw SubscriptionFetchError(
          fmt::format("Subscription body is more than {} bytes — over the 4 MiB cap", kSubscriptionBodyCap), false);
    }
    bytes += chunk;
  }
  // Bytes that are not UTF-8 do not fail the fetch; the decoding is lossy.
  co_return text::decodeUtf8Lossy(bytes);
}

// The hint header when the answer carries it once; a repeated one fails the fetch.
std::optional<std::string> singleHint(const http::Headers& headers, std::string_view name) {
  // With two values there is no telling which one holds, so neither is used.
  if (headers.count(name) > 1) {
    throw SubscriptionFetchError(fmt::format("Subscription answer repeats the header \"{}\"", name), false);
  }
  return headers.get(name);
}

}  // namespace

// Without a client the fetcher makes its own, and without a host list it takes the service's
// names. An empty list that is given stays empty and lets no guest link through.
SubscriptionFetcher::SubscriptionFetcher(SubscriptionFetcherOptions options)
    : client_(options.client ? std::move(options.client) : std::make_shared<http::Client>()),
      deadline_(options.deadline),
      connectTimeout_(options.connectTimeout),
      receiveTimeout_(options.receiveTimeout),
      allowedHosts_(options.allowedHosts ? std::move(*options.allowedHosts) : serviceHostNames()) {}

// A coroutine, so the link and the device come by value: references could dangle once it is
// suspended. An address that is refused throws SubscriptionRefused before any request goes out.
async::Future<SubscriptionFetchResult> SubscriptionFetcher::fetchSubscription(std::string urlText, DeviceDetails device,
                                                                              bool guest) {
  auto parsed = parseSubscriptionUrl(urlText);
  // Checked ahead of the general rules so that the message can name the scheme; "?" stands for a
  // link that cannot be parsed. The link itself stays out of the text.
  if (!parsed || parsed->scheme != "https") {
    throw SubscriptionRefused(
        fmt::format("Subscription URL must use https:// (got scheme \"{}\")", parsed ? parsed->scheme : std::string("?")));
  }
  if (auto reason = checkSubscriptionUrl(*parsed, guest, allowedHosts_)) {
    throw SubscriptionRefused("Subscription URL refused: " + *reason);
  }
  const bool hasHwid = device.hwid && !device.hwid->empty();
  if (!hasHwid) {
    appLogWrite("hwid",
                "HWID is null/empty — this subscription fetch goes out without x-hwid; a device-limited subscription "
                "will answer with its \"not supported\" notice",
                AppLogLevel::error);
  }

  auto run = std::make_shared<FetchRun>();
  // The timer belongs to the run, so its callback holds the run weakly; a strong reference would
  // make the two keep each other alive.
  run->deadline = async::Timer::oneShot(deadline_, [weak = std::weak_ptr<FetchRun>(run)] {
    if (auto r = weak.lock()) {
      r->pastDeadline = true;
      r->token.cancel("subscription fetch deadline");
    }
  });
  // Set up right after the timer, so each way out from here on, by return or by exception, stops
  // it.
  DeadlineStop stop{run};

  // Copies: the fetch may outlive nothing of the fetcher it was started from.
  const std::string linkHost = parsed->host;
  const std::string userAgent = subscriptionUserAgent(device);
  const auto client = client_;
  const auto allowedHosts = allowedHosts_;
  const auto deadline = deadline_;
  const auto connectTimeout = connectTimeout_;
  const auto receiveTimeout = receiveTimeout_;
  SubscriptionUrl current = *parsed;
  int redirects = 0;

  // One turn per request. A redirect that passes the check starts the next turn; everything else
  // leaves by a return or an exception.
  for (;;) {
    http::Request request;
    request.method = "GET";
    request.path = current.text;
    request.headers.set("User-Agent", userAgent);
    // The identity goes only to the link's own host and the service's hosts: a redirect must
    // not hand this device's id to whatever host a panel points at.
    if (current.host == linkHost || isHostWithin(current.host, allowedHosts)) {
      if (hasHwid) request.headers.set("x-hwid", *device.hwid);
      if (device.osName) request.headers.set("x-device-os", *device.osName);
      if (device.osVersion) request.headers.set("x-ver-os", *device.osVersion);
      if (device.model) request.headers.set("x-device-model", *device.model);
      if (device.appVersion) request.headers.set("x-app-version", *device.appVersion);
    }
    // The client must not follow redirects by itself: each target has to be checked first, and the
    // identity headers are chosen anew for each host.
    request.followRedirects = false;
    // As a stream the body can be cut off at the cap, or after the first bytes of an error page,
    // instead of being loaded whole.
    request.responseType = http::ResponseType::stream;
    request.connectTimeout = connectTimeout;
    request.receiveTimeout = receiveTimeout;
    request.validateStatus = acceptedStatus;
    request.cancelToken = run->token;

    std::optional<http::Response> response;
    // The error is kept and dealt with after the try block, because co_await is not allowed inside
    // a catch handler and reading the error body needs it.
    std::optional<http::HttpError> failure;
    std::optional<int> bodyStatus;  // set while a success body is read
    std::string body;
    try {
      auto sending = client->fetch(std::move(request));
      response = co_await sending;
    } catch (const http::HttpError& e) {
      failure = e;
    }

    if (response && isRedirectStatus(response->status)) {
      // The body of a redirect is of no use, so its transfer is ended before the next request.
      if (response->stream) response->stream->cancel("redirect");
      std::optional<std::string> reason;
      std::optional<SubscriptionUrl> target;
      // The counter holds the redirects already followed, so the last one allowed is still taken
      // and the next one is refused.
      if (redirects >= kMaxSubscriptionRedirects) {
        reason = "more than 3 redirects";
      } else {
        const auto location = response->headers.get("location");
        // Trimmed before the test, so a Location of blanks counts as missing and does not resolve
        // to the current address.
        if (!location || text::trim(*location).empty()) {
          reason = "no Location";
        } else if (!(target = resolveSubscriptionUrl(current, text::trim(*location)))) {
          reason = "unparseable Location";
        } else {
          reason = checkSubscriptionUrl(*target, guest, allowedHosts);
        }
      }
      if (reason) {
        appLogWrite("vpn", fmt::format("subscription redirect ({}) not followed: {}", response->status, *reason),
                    AppLogLevel::warning);
        throw SubscriptionRefused(fmt::format("Subscription redirect ({}) refused: {}", response->status, *reason));
      }
      ++redirects;
      current = *target;
      continue;
    }

    if (response) {
      // Noted before the read, so a body that breaks off is still reported with its status and not
      // as an unreachable server.
      bodyStatus = response->status;
      try {
        auto reading = readCappedBody(response->stream, response->headers);
        // Just HttpError is caught below. The SubscriptionFetchError thrown for a body over the
        // cap passes through with its own message.
        body = co_await reading;
      } catch (const http::HttpError& e) {
        failure = e;
      }
    }

    if (failure) {
      const auto& e = *failure;
      // Any sign of an answer, an error status or a body that broke off, means the server was
      // reached. The exception carries the opposite as its unreachable flag.
      const bool answered = e.hasResponse() || bodyStatus.has_value();
      const std::optional<int> status = bodyStatus ? bodyStatus : e.status();
      std::string peek;
      if (!bodyStatus && e.hasResponse()) {
        auto peeking = peekErrorBody(e.response()->stream, run);
        peek = co_await peeking;
        // The link goes first: if the UUIDs were masked before it, a link that contains one would
        // no longer match and the rest of its path would stay in the text.
        peek = maskUuids(withoutLinkSecrets(text::decodeUtf8Lossy(peek), urlText));
      }
      // A cancel is put down to the deadline when this run's token was cancelled, which here is
      // done by the timer alone.
      const std::string kind = (e.kind() == http::HttpErrorKind::cancel && run->token.isCancelled())
                                   ? deadlineKind(deadline)
                                   : std::string(exchangeKind(e.kind()));
      std::string message = fmt::format("Subscription fetch failed: type={} status={}", kind,
                                        status ? std::to_string(*status) : std::string("\u2014"));
      if (!peek.empty()) message += " body=\"" + peek + "\"";
      throw SubscriptionFetchError(std::move(message), !answered);
    }

    // An empty body with a good status is a failure too, but of another type, without the status
    // text used above.
    if (body.empty()) throw ApiServerException("Subscription endpoint returned empty body");

    SubscriptionFetchResult result;
    const auto& headers = response->headers;
    // The hints come from the last answer; headers on the redirects before it are not looked at. A
    // hint sent twice fails the fetch even though the body has arrived.
    result.userinfo = parseSubscriptionUserInfo(singleHint(headers, "subscription-userinfo"));
    result.title = parseContentDispositionTitle(singleHint(headers, "content-disposition"));
    // Just the exact text "true" sets the flag; a missing header or another spelling leaves it
    // off.
    result.hwidNotSupported = singleHint(headers, "x-hwid-not-supported") == std::optional<std::string>("true");
    result.updateInterval = parseUpdateInterval(singleHint(headers, "profile-update-interval"));
    result.body = std::move(body);
    co_return result;
  }
}

}  // namespace qv
