#pragma once
// The core outbound objects for one location, the fragment dialer and the helpers that decide
// what each outbound carries. Shared by the session document, the probe configurations and the
// core's test document.

#include "core/config/values/core_tweaks.h"
#include "locations/model/location_entry.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qv {

// An empty object with room for `fields` members. An ordered object keeps its members in a
// vector whose keys are const, so each growth of an unreserved one copies every key.
nlohmann::ordered_json objectWithRoom(std::size_t fields);

nlohmann::ordered_json buildVlessOutbound(std::string_view tag, const LocationEntry& entry, const CoreTweaks& tweaks);
nlohmann::ordered_json buildHysteria2Outbound(std::string_view tag, const LocationEntry& entry);
nlohmann::ordered_json buildFragmentOutbound(const CoreTweaks& tweaks);

// UDP of this entry rides inside the tunnel's own stream (vision flow or XUDP over mux), so
// tunnelled QUIC would be carried twice.
bool udpOverXudp(const LocationEntry& entry, const CoreTweaks& tweaks);

// Host header of the HTTP-like transports.
std::string transportHost(const LocationEntry& entry);
std::vector<std::string> filterAlpn(const std::vector<std::string>& alpn);
std::string fingerprintFor(const LocationEntry& entry);
bool validSpiderX(std::string_view text);
bool isKnownFingerprint(std::string_view lowerCaseName);

// "VLESS / XHTTP / Reality", "Hysteria2 / TLS".
std::string connectionLabel(const LocationEntry& entry);
bool isPlainVlessToPublicAddress(const LocationEntry& entry);
std::optional<std::string> vlessParameterProblem(const LocationEntry& entry);
// "extra" for a vless xhttp/splithttp entry with a non-empty XHTTP extra.
std::optional<std::string> xhttpExtraProblem(const LocationEntry& entry);

// The host and, when set, the XHTTP extra's download address: every host the entry dials.
std::vector<std::string> entryDialHosts(const LocationEntry& entry);

}  // namespace qv
