#pragma once
// Fetching a subscription's answer from its link: one HTTPS GET per endpoint with this
// installation's identity headers, redirects followed by hand under the same checks as the
// link itself, a hard deadline, a cap on the body, and the panel's hint headers.
//
//   SubscriptionFetcher fetcher;                      // its own client, 60 s, the service hosts
//   auto fetching = fetcher.fetchSubscription(link, device, /*guest=*/id < 0);
//   SubscriptionFetchResult answer = co_await fetching;
//
// Failures: SubscriptionRefused (the URL or a redirect target was refused), SubscriptionFetchError
// (no answer, an error status, a body over the cap, a repeated hint header) and ApiServerException
// for an empty body. No failure text holds the link's path or query: a link is a bearer secret.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "features/subscriptions/state/subscription.h"
#include "locations/model/subscription_user_info.h"
#include "platform/async/future.h"
#include "platform/http/http_client.h"
#include "platform/json/data_class.h"
#include "service/device/device_identity.h"

namespace qv {

// The answer of one endpoint.
struct SubscriptionFetchResult {
  std::string body;  // never empty; UTF-8 with malformed sequences replaced
  bool hwidNotSupported = false;
  std::optional<std::string> title;                // at most 64 characters
  std::optional<std::chrono::hours> updateInterval;  // 1 to 24 hours
  std::optional<SubscriptionUserInfo> userinfo;

  bool operator==(const SubscriptionFetchResult&) const = default;
  std::size_t hash() const;
  std::string toString() const;
};

// A fetch failed; `unreachable` when no HTTP answer came back at all.
class SubscriptionFetchError : public std::runtime_error {
 public:
  SubscriptionFetchError(std::string message, bool unreachable)
      : SubscriptionFetchError("SubscriptionFetchError", std::move(message), unreachable) {}
  const std::string& message() const noexcept { return message_; }
  bool unreachable() const noexcept { return unreachable_; }

 protected:
  SubscriptionFetchError(std::string_view typeName, std::string message, bool unreachable);

 private:
  std::string message_;
  bool unreachable_;
};

// The URL or a redirect target was refused before (or instead of) being fetched.
class SubscriptionRefused : public SubscriptionFetchError {
 public:
  explicit SubscriptionRefused(std::string message) : SubscriptionFetchError("SubscriptionRefused", std::move(message), false) {}
};

// The parts of a URL the checks look at.
struct SubscriptionUrl {
  std::string text;    // the URL as it is requested
  std::string scheme;  // lower-cased
  std::string host;    // lower-cased; empty when the URL has none
  bool operator==(const SubscriptionUrl&) const = default;
};

// None when the text is not an absolute URL.
std::optional<SubscriptionUrl> parseSubscriptionUrl(std::string_view text);
// The reference resolved against `base` (relative references allowed); none when it does not.
std::optional<SubscriptionUrl> resolveSubscriptionUrl(const SubscriptionUrl& base, std::string_view reference);

// "not https", "no host", "host outside the guest link allowlist" (guests only), or none.
std::optional<std::string> checkSubscriptionUrl(const SubscriptionUrl& url, bool guest,
                                                const std::vector<std::string>& allowedHosts);
// The host equals one of the hosts or ends with "." and one of them.
bool isHostWithin(std::string_view host, const std::vector<std::string>& hosts);

// The link's "/json" endpoint: trailing slashes dropped, "/json" added before the query unless
// the path already ends in it (any case).
std::string subscriptionJsonUrl(std::string_view link);
// "Quorv/<version> (<os> <os version>; <model>)", each detail only when known.
std::string subscriptionUserAgent(const DeviceDetails& device);

std::optional<SubscriptionUserInfo> parseSubscriptionUserInfo(const std::optional<std::string>& value);
std::optional<std::chrono::hours> parseUpdateInterval(const std::optional<std::string>& value);
std::optional<std::string> parseContentDispositionTitle(const std::optional<std::string>& value);

// UUIDs as "<uuid>", cut to 160 characters with "…", white space runs as one blank, trimmed.
std::string maskUuids(std::string_view text);
// The text with the link's path and query (and the whole link) replaced by "…", so a failure
// text can name what went wrong without handing out the link's secret part.
std::string withoutLinkSecrets(std::string_view text, std::string_view link);

// The fields of a subscription a pull is tied to: two pulls with equal inputs ask the panel
// the same question.
struct PullInputs {
  std::optional<std::string> key;
  std::optional<std::int64_t> expiryTime;  // none for a guest subscription
  std::optional<std::int64_t> tariffId;
  std::optional<std::int64_t> pricingPlanId;
  std::optional<std::int64_t> devicesCount;
  std::optional<std::int64_t> trafficLimitGb;
  std::string serverId;
  bool isActive = false;
  std::string status;

  bool operator==(const PullInputs&) const = default;
  std::size_t hash() const;
  std::string toString() const;
};
PullInputs pullInputsOf(const Subscription& subscription);

inline constexpr std::uint64_t kSubscriptionBodyCap = 4194304;
inline constexpr std::size_t kErrorBodyPeekBytes = 2048;
inline constexpr int kMaxSubscriptionRedirects = 3;

struct SubscriptionFetcherOptions {
  // Null: a client of the fetcher's own (system CAs, system proxy settings).
  std::shared_ptr<http::Client> client;
  async::Duration deadline = std::chrono::seconds(60);
  // The guest allow-list; by default the service's own host names.
  std::optional<std::vector<std::string>> allowedHosts;
  async::Duration connectTimeout = std::chrono::seconds(15);
  async::Duration receiveTimeout = std::chrono::seconds(30);
};

class SubscriptionFetcher {
 public:
  explicit SubscriptionFetcher(SubscriptionFetcherOptions options = {});

  async::Future<SubscriptionFetchResult> fetchSubscription(std::string url, DeviceDetails device, bool guest);

  const std::vector<std::string>& allowedHosts() const { return allowedHosts_; }

 private:
  std::shared_ptr<http::Client> client_;
  async::Duration deadline_;
  async::Duration connectTimeout_;
  async::Duration receiveTimeout_;
  std::vector<std::string> allowedHosts_;
};

}  // namespace qv

QV_DATA_CLASS_HASH(qv::SubscriptionFetchResult);
QV_DATA_CLASS_HASH(qv::PullInputs);
