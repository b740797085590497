/*
 * Converts the core settings to and from JSON, applies partial edits and derives DNS server
 * addresses from them. Reading starts from a default-constructed value and overlays the keys
 * found, so an older or partial object still gives a complete result. Enums travel as names, and
 * an unknown name falls back to a default instead of failing. The DNS functions at the end share
 * one validity check for the custom address, so they agree on when to fall back to Cloudflare.
 */
#include "core/config/values/core_tweaks.h"

#include "core/config/values/cidr_prefix.h"
#include "platform/json/field_hash.h"
#include "platform/json/json.h"
#include "platform/text/text.h"

namespace qv {

using OJson = nlohmann::ordered_json;

std::string_view toString(DnsProvider provider) {
  switch (provider) {
    case DnsProvider::cloudflare: return "cloudflare";
    case DnsProvider::google: return "google";
    case DnsProvider::quad9: return "quad9";
    case DnsProvider::custom: return "custom";
  }
  return "cloudflare";
}

std::optional<DnsProvider> dnsProviderFromName(std::string_view name) {
  // Searches through toString, so the spelling lives in one place and matching is exact, case
  // included. A new enumerator must be added to this list by hand, or its stored name will read
  // back as unknown.
  for (auto p : {DnsProvider::cloudflare, DnsProvider::google, DnsProvider::quad9, DnsProvider::custom}) {
    if (toString(p) == name) return p;
  }
  return std::nullopt;
}

std::string_view toString(NoiseType type) {
  switch (type) {
    case NoiseType::rand: return "rand";
    case NoiseType::str: return "str";
    case NoiseType::base64: return "base64";
    case NoiseType::hex: return "hex";
  }
  return "rand";
}

std::optional<NoiseType> noiseTypeFromName(std::string_view name) {
  // The same reverse lookup as for providers, with the same need to extend the list by hand.
  for (auto t : {NoiseType::rand, NoiseType::str, NoiseType::base64, NoiseType::hex}) {
    if (toString(t) == name) return t;
  }
  return std::nullopt;
}

std::size_t NoiseEntry::hash() const { return hashOfFields(type, packet, delay); }

std::string NoiseEntry::toString() const {
  return DataString("NoiseEntry").field("type", type).field("packet", packet).field("delay", delay).str();
}

OJson NoiseEntry::toJson() const {
  OJson j = OJson::object();
  // The qualifier is required: inside the struct the plain name finds the member toString(), which
  // takes no argument and hides the free functions.
  j["type"] = qv::toString(type);
  j["packet"] = packet;
  j["delay"] = delay;
  return j;
}

std::size_t CoreTweaks::hash() const {
  // Equality is defaulted and picks up a new field by itself, but this list, the text form, both
  // JSON functions and coreTweaksCopyWith each need it added. A field missing from the JSON
  // functions would be lost on a save and reload.
  return hashOfFields(dnsProvider, customDns, fragmentEnabled, fragmentPackets, fragmentLength,
                                fragmentInterval, noises, muxEnabled, muxConcurrency, xudpConcurrency,
                                keepOriginalDestination, blockTunnelledQuic, memoryLimitEnabled, memoryLimitMb);
}

std::string CoreTweaks::toString() const {
  return DataString("CoreTweaks")
      .field("dnsProvider", dnsProvider)
      .field("customDns", customDns)
      .field("fragmentEnabled", fragmentEnabled)
      .field("fragmentPackets", fragmentPackets)
      .field("fragmentLength", fragmentLength)
      .field("fragmentInterval", fragmentInterval)
      .field("noises", noises)
      .field("muxEnabled", muxEnabled)
      .field("muxConcurrency", muxConcurrency)
      .field("xudpConcurrency", xudpConcurrency)
      .field("keepOriginalDestination", keepOriginalDestination)
      .field("blockTunnelledQuic", blockTunnelledQuic)
      .field("memoryLimitEnabled", memoryLimitEnabled)
      .field("memoryLimitMb", memoryLimitMb)
      .str();
}

OJson coreTweaksToJson(const CoreTweaks& t) {
  OJson noises = OJson::array();
  for (const auto& n : t.noises) noises.push_back(n.toJson());
  // ordered_json keeps insertion order, so the order of these assignments is the order of the
  // stored text.
  OJson j = OJson::object();
  j["dnsProvider"] = toString(t.dnsProvider);
  j["customDns"] = t.customDns;
  j["fragmentEnabled"] = t.fragmentEnabled;
  j["fragmentPackets"] = t.fragmentPackets;
  j["fragmentLength"] = t.fragmentLength;
  j["fragmentInterval"] = t.fragmentInterval;
  j["noises"] = std::move(noises);
  j["muxEnabled"] = t.muxEnabled;
  j["muxConcurrency"] = t.muxConcurrency;
  j["xudpConcurrency"] = t.xudpConcurrency;
  j["memoryLimitEnabled"] = t.memoryLimitEnabled;
  j["memoryLimitMb"] = t.memoryLimitMb;
  j["keepOriginalDestination"] = t.keepOriginalDestination;
  j["blockTunnelledQuic"] = t.blockTunnelledQuic;
  return j;
}

CoreTweaks coreTweaksFromJson(const OJson& object) {
  using json::IntMode;
  // Only the top level is checked here, with an empty path in the error; the values inside are
  // read through the json helpers.
  if (!object.is_object()) throw json::JsonTypeError("", "object", json::typeName(object));
  CoreTweaks t;
  // A name that matches no provider gives cloudflare, the same as the field's default.
  if (auto name = json::textOf(object, "dnsProvider")) t.dnsProvider = dnsProviderFromName(*name).value_or(DnsProvider::cloudflare);
  // The text fields pass their own current value as the fallback, so the defaults stay in the
  // struct, such as "100-200" for fragmentLength.
  t.customDns = json::stringOr(object, "customDns", t.customDns);
  t.fragmentPackets = json::stringOr(object, "fragmentPackets", t.fragmentPackets);
  t.fragmentLength = json::stringOr(object, "fragmentLength", t.fragmentLength);
  t.fragmentInterval = json::stringOr(object, "fragmentInterval", t.fragmentInterval);
  t.fragmentEnabled = json::boolOr(object, "fragmentEnabled", false);
  t.muxEnabled = json::boolOr(object, "muxEnabled", false);
  t.memoryLimitEnabled = json::boolOr(object, "memoryLimitEnabled", false);
  t.keepOriginalDestination = json::boolOr(object, "keepOriginalDestination", false);
  t.blockTunnelledQuic = json::boolOr(object, "blockTunnelledQuic", false);
  // These fallbacks repeat the struct's initialisers (8, 16 and 120) and must change together with
  // them, or a missing key would differ from a fresh CoreTweaks.
  t.muxConcurrency = json::intOr(object, "muxConcurrency", 8, IntMode::truncate);
  t.xudpConcurrency = json::intOr(object, "xudpConcurrency", 16, IntMode::truncate);
  t.memoryLimitMb = json::intOr(object, "memoryLimitMb", 120, IntMode::truncate);
  if (const OJson* list = json::optArray(object, "noises")) {
    for (const auto& item : *list) {
      // An element that is not an object fails the whole read instead of being skipped.
      if (!item.is_object()) throw json::JsonTypeError("noises", "object", json::typeName(item));
      NoiseEntry n;
      const auto type = json::stringOr(item, "type", "");
      // Surrounding spaces are tolerated, so " hex " reads as hex, while an unknown or missing
      // type becomes rand and the entry is kept.
      n.type = noiseTypeFromName(text::trim(type)).value_or(NoiseType::rand);
      n.packet = std::string(text::trim(json::stringOr(item, "packet", "")));
      n.delay = std::string(text::trim(json::stringOr(item, "delay", "")));
      t.noises.push_back(std::move(n));
    }
  }
  return t;
}

// Tests whether each optional is set, not what it holds: a customDns set to "" clears the stored
// text, and an empty noises list removes every entry. The input is copied first and stays
// unchanged.
CoreTweaks coreTweaksCopyWith(const CoreTweaks& tweaks, const CoreTweaksChanges& c) {
  CoreTweaks t = tweaks;
  if (c.dnsProvider) t.dnsProvider = *c.dnsProvider;
  if (c.customDns) t.customDns = *c.customDns;
  if (c.fragmentEnabled) t.fragmentEnabled = *c.fragmentEnabled;
  if (c.fragmentPackets) t.fragmentPackets = *c.fragmentPackets;
  if (c.fragmentLength) t.fragmentLength = *c.fragmentLength;
  if (c.fragmentInterval) t.fragmentInterval = *c.fragmentInterval;
  if (c.noises) t.noises = *c.noises;
  if (c.muxEnabled) t.muxEnabled = *c.muxEnabled;
  if (c.muxConcurrency) t.muxConcurrency = *c.muxConcurrency;
  if (c.xudpConcurrency) t.xudpConcurrency = *c.xudpConcurrency;
  if (c.keepOriginalDestination) t.keepOriginalDestination = *c.keepOriginalDestination;
  if (c.blockTunnelledQuic) t.blockTunnelledQuic = *c.blockTunnelledQuic;
  if (c.memoryLimitEnabled) t.memoryLimitEnabled = *c.memoryLimitEnabled;
  if (c.memoryLimitMb) t.memoryLimitMb = *c.memoryLimitMb;
  return t;
}

namespace {

struct ProviderAddresses {
  const char* ipv4;
  const char* ipv6;
};

// Custom shares the Cloudflare pair, though the callers below handle custom before they get here.
ProviderAddresses addressesOf(DnsProvider provider) {
  switch (provider) {
    case DnsProvider::google: return {"8.8.8.8", "2001:4860:4860::8888"};
    case DnsProvider::quad9: return {"9.9.9.9", "2620:fe::fe"};
    case DnsProvider::cloudflare:
    case DnsProvider::custom: break;
  }
  return {"1.1.1.1", "2606:4700:4700::1111"};
}

}  // namespace

std::string dnsServerAddress(const CoreTweaks& tweaks) {
  if (tweaks.dnsProvider == DnsProvider::custom) return customDnsAddress(tweaks.customDns).value_or("1.1.1.1");
  return addressesOf(tweaks.dnsProvider).ipv4;
}

std::string dnsServerIpv4(const CoreTweaks& tweaks) {
  auto address = dnsServerAddress(tweaks);
  return address.find(':') == std::string::npos ? address : "1.1.1.1";
}

std::optional<std::string> dnsServerIpv6(const CoreTweaks& tweaks) {
  if (tweaks.dnsProvider == DnsProvider::custom) {
    auto custom = customDnsAddress(tweaks.customDns);
    if (!custom) return "2606:4700:4700::1111";
    if (custom->find(':') != std::string::npos) return custom;
    return std::nullopt;
  }
  return addressesOf(tweaks.dnsProvider).ipv6;
}

}  // namespace qv
