#pragma once
// The fake core's traffic: the "mixed" inbounds of its configuration (SOCKS5, HTTP CONNECT and
// absolute-URL HTTP on one port, with the "accounts" when "auth" is "password"), routed by the
// rules' "inboundTag" to an outbound, which relays to the requested destination, but only to
// addresses of this machine, so a test can never reach beyond it. Each outbound counts its
// bytes, and the QueryStats answers carry them as "outbound>>><tag>>>>traffic>>>uplink" and
// "...>>>downlink". An outbound's "streamSettings"."sockopt"."interface" binds its dials to
// that device.
//
// Only a script with a "traffic" object opens inbounds. Its "listen": false opens no inbound (a core that never comes
// up); "outbounds": {tag: "relay" | "refuse" | "silent"} (default "relay", "blackhole"
// outbounds always refuse). A silent outbound takes the request, answers a tunnel as opened,
// counts what it is sent and never answers anything. "exitAfter": n with "exitCode": c ends the
// process with c once n relayed connections have ended (a core lost mid-pass).

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace qv::fake_core {

// Opens the inbounds and serves them on threads of their own; true when at least one opened.
bool startTraffic(const nlohmann::json& config, const nlohmann::json& script);

// The script's "timeline": steps {"atMs": n, "stdout": [lines], "outbounds": {tag: behaviour}}
// run n ms after start, in order: the behaviours change first, then the lines are printed, so a
// test that saw a line knows the change is in force.
void startTimeline(const nlohmann::json& script);

// The live byte counters of every outbound that carried traffic.
std::vector<std::pair<std::string, std::int64_t>> trafficCounters();

}  // namespace qv::fake_core
