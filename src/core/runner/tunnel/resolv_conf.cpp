/*
 * Works out whether programs on this host ask systemd-resolved or other servers, from where
 * resolv.conf links to and which nameservers it lists. checkResolvConf reads the file, has it
 * classified and stores the verdict in linuxNetworkState().
 */
#include "core/runner/tunnel/resolv_conf.h"

#include <system_error>
#include <vector>

#include "core/config/values/ip_address.h"
#include "platform/files/files.h"
#include "platform/regex/regex.h"

namespace qv {

ResolvConfRead readResolvConf(const std::filesystem::path& path) {
  ResolvConfRead out;
  try {
    out.text = files::readFile(path);
  } catch (...) {
    // An unreadable file is reported as no text.
  }
  std::error_code ec;
  // Independent of the read above: either fact may be missing without the other, and the
  // error_code form keeps a missing file from throwing.
  auto resolved = std::filesystem::canonical(path, ec);
  if (!ec) out.resolvedPath = resolved.string();
  return out;
}

namespace {

// The pattern is anchored at the line start, so a commented-out "# nameserver" line is not taken.
std::vector<std::string> nameservers(const std::string& text) {
  static const regex::Regex lineBreak(R"(\r?\n)");
  static const regex::Regex nameserver(R"(^\s*nameserver\s+(\S+))");
  std::vector<std::string> out;
  for (const auto& line : lineBreak.split(text)) {
    std::string owned(line);
    if (auto m = nameserver.search(owned)) out.emplace_back((*m)[1]);
  }
  return out;
}

// Compares the leading bits, highest first; `prefix` must hold enough bytes for `bits`. For {172,
// 16} and 12 bits, 172.31 matches because 31 and 16 share their top four bits, while 172.32 does
// not.
bool inPrefix(const AddressBytes& a, std::initializer_list<std::uint8_t> prefix, int bits) {
  std::vector<std::uint8_t> p(prefix);
  for (int i = 0; i < bits; ++i) {
    const int byte = i / 8, bit = 7 - i % 8;
    if (((a[byte] >> bit) & 1) != ((p[byte] >> bit) & 1)) return false;
  }
  return true;
}

}  // namespace

bool isPublicNameserver(std::string_view server) {
  // A zone suffix such as fe80::1%eth0 ties the address to one local link.
  if (server.find('%') != std::string_view::npos) return false;
  auto bytes = parseIpAddress(server);
  if (!bytes) return false;
  const auto& a = *bytes;
  if (a.size() == 4) {
    if (a[0] < 1 || a[0] > 223) return false;  // "this network", multicast and reserved
    if (a[0] == 127) return false;
    if (inPrefix(a, {169, 254}, 16)) return false;
    if (inPrefix(a, {10}, 8) || inPrefix(a, {172, 16}, 12) || inPrefix(a, {192, 168}, 16) ||
        inPrefix(a, {100, 64}, 10))
      return false;
    return true;
  }
  bool allZero = true;
  for (auto b : a) allZero = allZero && b == 0;
  if (allZero) return false;
  const AddressBytes loopback = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  if (a == loopback) return false;
  if (inPrefix(a, {0xfe, 0x80}, 10)) return false;  // link-local
  if (a[0] == 0xff) return false;                   // multicast
  if (inPrefix(a, {0xfc}, 7)) return false;         // unique local
  // An IPv4-mapped address is judged as the IPv4 address it carries.
  const AddressBytes mappedPrefix = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  if (std::equal(mappedPrefix.begin(), mappedPrefix.end(), a.begin())) {
    return isPublicNameserver(ipAddressText(std::span<const std::uint8_t>(a.data() + 12, 4)));
  }
  return true;
}

// The link target is tried first, so a known resolved path counts as stub even when the text could
// not be read.
ResolvConfVerdict classifyResolvConf(const ResolvConfRead& read) {
  ResolvConfVerdict out;
  if (read.resolvedPath && (*read.resolvedPath == "/run/systemd/resolve/stub-resolv.conf" ||
                            *read.resolvedPath == "/usr/lib/systemd/resolv.conf" ||
                            *read.resolvedPath == "/lib/systemd/resolv.conf")) {
    out.mode = ResolvConfMode::stub;
    return out;
  }
  if (!read.text) {
    out.mode = ResolvConfMode::unknown;
    return out;
  }
  const auto servers = nameservers(*read.text);
  // An empty list must not pass as "all": a file without nameservers is foreign and not all
  // public.
  bool allStub = !servers.empty();
  for (const auto& s : servers) allStub = allStub && (s == "127.0.0.53" || s == "127.0.0.54");
  if (allStub) {
    out.mode = ResolvConfMode::stub;
    return out;
  }
  out.mode = ResolvConfMode::foreign;
  bool allPublic = !servers.empty();
  for (const auto& s : servers) allPublic = allPublic && isPublicNameserver(s);
  out.allPublic = allPublic;
  return out;
}

ResolvConfCheck checkResolvConf(const std::filesystem::path& path) {
  ResolvConfCheck out;
  out.read = readResolvConf(path);
  const auto verdict = classifyResolvConf(out.read);
  out.mode = verdict.mode;
  linuxNetworkState().resolvConfMode = verdict.mode;
  linuxNetworkState().resolvConfAllPublic = verdict.allPublic;
  return out;
}

}  // namespace qv
