// What the offline subscription list costs for an account of 500 subscriptions: the list's
// encode into its 24-key records, the keyring text made of it, and the read-back of that text
// into subscriptions, each beside the bare floor of the same work (the JSON library's dump of
// the same records, and its parse of the same text).
//
//   build/bench/subscriptions_cache        every figure, medians of 15 runs
//   build/bench/subscriptions_cache 50     medians of 50 runs

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "bench_figures.h"
#include "features/subscriptions/state/subscriptions_cache.h"

using qv::bench::medianMicros;
using qv::bench::row;

namespace {

// Results land here so the compiler keeps the work.
std::size_t sink = 0;

// A record as the service sends it, every field filled as a busy account's would be.
qv::Subscription subscriptionNumber(int i) {
  nlohmann::json record = {
      {"id", 1000 + i},
      {"client_id", fmt::format("c{:08d}", i)},
      {"email", fmt::format("user{}@example.net", i)},
      {"created_at", 1767225600000 + i},
      {"expiry_time", 1798761600000 + i},
      {"key", fmt::format("https://panel.example.net/sub/{:032x}", 0x5eedULL * (i + 1))},
      {"server_id", fmt::format("srv-{}", i % 17)},
      {"tariff_id", 3},
      {"tariff_name", "Standard"},
      {"tariff_type", i % 5 == 0 ? "traffic_based" : "standard"},
      {"pricing_plan_id", 12},
      {"devices_count", 3},
      {"pending_devices_count", nullptr},
      {"traffic_limit_gb", i % 5 == 0 ? nlohmann::json(100) : nlohmann::json(nullptr)},
      {"traffic_used_gb", 12.75},
      {"is_active", i % 7 != 0},
      {"auto_renew", i % 2 == 0},
      {"note", fmt::format("Laptop {}", i)},
      {"days_left", 365},
      {"status", "active"},
      {"role", "owner"},
      {"is_owner", true},
      {"can_manage", true},
  };
  return qv::Subscription::fromJson(record);
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 15;
  std::vector<qv::Subscription> list;
  for (int i = 0; i < 500; ++i) list.push_back(subscriptionNumber(i));

  const std::string encoded = qv::encodeSubscriptionsList(list);
  const std::string text = qv::subscriptionsCacheText(1767225600000, "7", encoded);
  const auto back = qv::decodeSubscriptionsCache(text, "7");
  if (!back || back->subscriptions != list) {
    std::fprintf(stderr, "the keyring text does not read back as the list it was made of\n");
    return 1;
  }
  std::printf("500 subscriptions: %zu bytes of keyring text (medians of %d runs)\n", text.size(), runs);

  nlohmann::ordered_json records = nlohmann::ordered_json::array();
  for (const auto& s : list) records.push_back(s.toJson());
  row("encode (24-key records)", medianMicros(runs, [&] { sink += qv::encodeSubscriptionsList(list).size(); }),
      "bare JSON dump", medianMicros(runs, [&] { sink += records.dump().size(); }));
  row("keyring text (encode + frame)", medianMicros(runs, [&] {
        sink += qv::subscriptionsCacheText(1767225600000, "7", qv::encodeSubscriptionsList(list)).size();
      }),
      "bare JSON dump", medianMicros(runs, [&] { sink += records.dump().size(); }));
  row("read-back (decode, 500 records)", medianMicros(runs, [&] {
        sink += qv::decodeSubscriptionsCache(text, "7")->subscriptions.size();
      }),
      "bare JSON parse of the text", medianMicros(runs, [&] { sink += nlohmann::json::parse(text).size(); }));
  return sink == 0 ? 1 : 0;
}
