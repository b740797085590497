/*
 * Carries real TCP bytes between local sockets the way a proxy core would, driven by a
 * configuration and a test script. startTraffic first fills the process-wide outbounds() list,
 * then ties each "mixed" inbound to one outbound and starts an accept thread for it. Every client
 * gets its own thread, which picks SOCKS5 or HTTP by the first byte and ends in relay or swallow.
 * Modes and byte counters are shared atomics, so startTimeline can switch an outbound and
 * trafficCounters can read it meanwhile. startTraffic has to run before startTimeline, because the
 * list itself has no lock.
 */
#include "fake_core_traffic.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

namespace qv::fake_core {

namespace {

using Json = nlohmann::json;

// Mode and counters sit behind shared pointers because atomics cannot be copied; the copy that
// push_back stores shares them with the original.
struct Outbound {
  std::string tag;
  // relay, refuse or silent; the script's timeline may change it while relays run.
  std::shared_ptr<std::atomic<int>> mode = std::make_shared<std::atomic<int>>(0);
  std::string behaviourNow() const {
    switch (mode->load()) {
      case 1: return "refuse";
      case 2: return "silent";
      default: return "relay";
    }
  }
  // Const because only the pointed-to atomic changes. Any text other than "refuse" or "silent"
  // stores 0, which is relay.
  void setBehaviour(const std::string& b) const { mode->store(b == "refuse" ? 1 : b == "silent" ? 2 : 0); }
  std::string interfaceName;
  // Up counts bytes taken from the client, down counts bytes delivered to it.
  std::shared_ptr<std::atomic<std::int64_t>> up = std::make_shared<std::atomic<std::int64_t>>(0);
  std::shared_ptr<std::atomic<std::int64_t>> down = std::make_shared<std::atomic<std::int64_t>>(0);
};

// Filled by startTraffic before its accept thread starts and only read afterwards, so the
// connection threads need no lock.
struct Inbound {
  std::string tag;
  int listenFd = -1;
  std::optional<std::pair<std::string, std::string>> account;  // user, pass
  std::vector<std::pair<std::string, std::string>> accounts;
  bool auth = false;
  // Not owned: points into outbounds() or at the static refuseAll. It is set before the port
  // listens, so the serving code uses it without a null check.
  const Outbound* outbound = nullptr;
};

// Inbounds keep pointers to the elements, so the list must not grow once they are set; a
// reallocation would leave those pointers dangling.
std::vector<Outbound>& outbounds() {
  static std::vector<Outbound> all;
  return all;
}

// Padded Base64 for the Basic credentials that serveHttp compares. Three bytes form a 24-bit
// number cut into four 6-bit indexes: "a:b" is 0x613A62, indexes 24, 19, 41 and 34, giving "YTpi".
std::string base64(const std::string& in) {
  static const char* table = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  for (; i + 2 < in.size(); i += 3) {
    // The unsigned char casts keep bytes from 0x80 up from being sign-extended over the higher
    // bits.
    const unsigned v = (static_cast<unsigned char>(in[i]) << 16) | (static_cast<unsigned char>(in[i + 1]) << 8) |
                       static_cast<unsigned char>(in[i + 2]);
    out += table[(v >> 18) & 63];
    out += table[(v >> 12) & 63];
    out += table[(v >> 6) & 63];
    out += table[v & 63];
  }
  // One leftover byte gives two characters and "==", so "a" becomes "YQ=="; two leftover bytes
  // give three characters and one "=".
  if (i + 1 == in.size()) {
    const unsigned v = static_cast<unsigned char>(in[i]) << 16;
    out += table[(v >> 18) & 63];
    out += table[(v >> 12) & 63];
    out += "==";
  } else if (i + 2 == in.size()) {
    const unsigned v = (static_cast<unsigned char>(in[i]) << 16) | (static_cast<unsigned char>(in[i + 1]) << 8);
    out += table[(v >> 18) & 63];
    out += table[(v >> 12) & 63];
    out += table[(v >> 6) & 63];
    out += '=';
  }
  return out;
}

// send may accept only part of the data, so the loop continues from there. MSG_NOSIGNAL turns a
// write to a closed peer into an error return instead of a SIGPIPE that would end the whole
// process.
bool sendAll(int fd, const std::string& data) {
  std::size_t sent = 0;
  while (sent < data.size()) {
    const ssize_t n = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return false;
    sent += static_cast<std::size_t>(n);
  }
  return true;
}

// Blocks until n bytes are in; false on an error or an early close. With n of 0 it succeeds
// without reading, as an empty SOCKS user name needs.
bool readExact(int fd, char* out, std::size_t n) {
  std::size_t got = 0;
  while (got < n) {
    const ssize_t r = ::recv(fd, out + got, n - got, 0);
    if (r <= 0) return false;
    got += static_cast<std::size_t>(r);
  }
  return true;
}

// The addresses of this machine: loopback and every interface address.
bool isLocalAddress(const sockaddr* address) {
  if (address->sa_family == AF_INET) {
    const auto* a = reinterpret_cast<const sockaddr_in*>(address);
    if ((ntohl(a->sin_addr.s_addr) >> 24) == 127) return true;
  } else if (address->sa_family == AF_INET6) {
    const auto* a = reinterpret_cast<const sockaddr_in6*>(address);
    if (IN6_IS_ADDR_LOOPBACK(&a->sin6_addr)) return true;
  } else {
    return false;
  }
  ifaddrs* list = nullptr;
  // When the interfaces cannot be listed the address counts as foreign, so dialOut skips it.
  if (::getifaddrs(&list) != 0) return false;
  bool found = false;
  for (ifaddrs* i = list; i && !found; i = i->ifa_next) {
    // ifa_addr may be null, and the family must match before the casts below read the address.
    if (!i->ifa_addr || i->ifa_addr->sa_family != address->sa_family) continue;
    if (address->sa_family == AF_INET) {
      found = reinterpret_cast<sockaddr_in*>(i->ifa_addr)->sin_addr.s_addr ==
              reinterpret_cast<const sockaddr_in*>(address)->sin_addr.s_addr;
    } else {
      found = std::memcmp(&reinterpret_cast<sockaddr_in6*>(i->ifa_addr)->sin6_addr,
                          &reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr, sizeof(in6_addr)) == 0;
    }
  }
  ::freeifaddrs(list);
  return found;
}

// A connected socket to host:port through the outbound, or -1 (refused, not local, no route).
int dialOut(const Outbound& outbound, const std::string& host, int port) {
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0) return -1;
  int fd = -1;
  // Tries the resolved addresses in order until one connects. Checking each address after
  // resolution means a name that points elsewhere is skipped before a socket is opened.
  for (addrinfo* a = found; a && fd < 0; a = a->ai_next) {
    if (!isLocalAddress(a->ai_addr)) continue;
    fd = ::socket(a->ai_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) continue;
    // A failed device binding drops this address; connecting anyway would let the traffic bypass
    // the configured interface.
    if (!outbound.interfaceName.empty() &&
        ::setsockopt(fd, SOL_SOCKET, SO_BINDTODEVICE, outbound.interfaceName.c_str(),
                     static_cast<socklen_t>(outbound.interfaceName.size())) != 0) {
      ::close(fd);
      fd = -1;
      continue;
    }
    if (::connect(fd, a->ai_addr, a->ai_addrlen) != 0) {
      ::close(fd);
      fd = -1;
    }
  }
  ::freeaddrinfo(found);
  return fd;
}

// The script's "exitAfter": the process ends with "exitCode" once this many relays have ended.
std::atomic<int> relaysLeft{-1};
std::atomic<int> exitAfterCode{0};

// A local of this type in relay makes every return there count as one ended relay.
struct RelayEnd {
  ~RelayEnd() {
    // Zero or below means no limit. fetch_sub returns the old value, so with "exitAfter" 2 the
    // first end sees 2 and the second sees 1 and exits.
    if (relaysLeft.load() > 0 && relaysLeft.fetch_sub(1) == 1) ::_exit(exitAfterCode.load());
  }
};

// Both directions until either side closes; bytes counted on the outbound.
void relay(int client, int remote, const Outbound& outbound) {
  const RelayEnd end;
  char buffer[16384];
  // The mode is not read here, so a timeline change affects new requests while a running relay
  // goes on.
  for (;;) {
    pollfd fds[2] = {{client, POLLIN, 0}, {remote, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) return;
    for (int side = 0; side < 2; ++side) {
      // poll reports POLLHUP and POLLERR unasked; reading on them makes recv return 0 or an error,
      // which ends the relay.
      if (!(fds[side].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      const int from = side == 0 ? client : remote;
      const int to = side == 0 ? remote : client;
      const ssize_t n = ::recv(from, buffer, sizeof buffer, 0);
      if (n <= 0) return;
      // The count below is reached only when the other side's socket took the whole chunk.
      if (!sendAll(to, std::string(buffer, static_cast<std::size_t>(n)))) return;
      (side == 0 ? outbound.up : outbound.down)->fetch_add(n);
    }
  }
}

// Reads and counts what the client sends until it goes; nothing is ever answered.
void swallow(int client, const Outbound& outbound) {
  char buffer[16384];
  for (;;) {
    const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
    if (n <= 0) return;
    outbound.up->fetch_add(n);
  }
}

bool accountMatches(const Inbound& in, const std::string& user, const std::string& pass) {
  for (const auto& [u, p] : in.accounts) {
    if (u == user && p == pass) return true;
  }
  return false;
}

// Follows the fixed SOCKS5 order: method choice, optional login, request, reply, then raw bytes.
// Reads are exact, so no payload is consumed before relay or swallow takes over.
void serveSocks(int client, const Inbound& in) {
  // The version byte was read by the caller.
  char count;
  if (!readExact(client, &count, 1)) return;
  // char may be signed, so without the cast a count of 200 would turn into a huge size.
  std::string methods(static_cast<unsigned char>(count), '\0');
  if (!readExact(client, methods.data(), methods.size())) return;
  // 0x02 is user and password, 0x00 is no login. A client that does not offer the wanted one gets
  // 0xff, no acceptable method.
  const char wanted = in.auth ? 0x02 : 0x00;
  if (methods.find(wanted) == std::string::npos) {
    sendAll(client, std::string("\x05\xff", 2));
    return;
  }
  sendAll(client, std::string{'\x05', wanted});
  if (in.auth) {
    char v[2];
    if (!readExact(client, v, 2)) return;
    std::string user(static_cast<unsigned char>(v[1]), '\0');
    if (!readExact(client, user.data(), user.size())) return;
    char pl;
    if (!readExact(client, &pl, 1)) return;
    std::string pass(static_cast<unsigned char>(pl), '\0');
    if (!readExact(client, pass.data(), pass.size())) return;
    const bool ok = accountMatches(in, user, pass);
    sendAll(client, std::string{'\x01', ok ? '\x00' : '\x01'});
    if (!ok) return;
  }
  char request[4];
  // Byte 1 is the command, and only CONNECT (1) is served. Byte 3 gives the address form: 1 is
  // IPv4, 4 is IPv6, 3 is a name preceded by its length.
  if (!readExact(client, request, 4) || request[1] != 0x01) return;
  std::string host;
  if (request[3] == 0x01) {
    unsigned char a[4];
    if (!readExact(client, reinterpret_cast<char*>(a), 4)) return;
    char text[INET_ADDRSTRLEN];
    ::inet_ntop(AF_INET, a, text, sizeof text);
    host = text;
  } else if (request[3] == 0x04) {
    unsigned char a[16];
    if (!readExact(client, reinterpret_cast<char*>(a), 16)) return;
    char text[INET6_ADDRSTRLEN];
    ::inet_ntop(AF_INET6, a, text, sizeof text);
    host = text;
  } else if (request[3] == 0x03) {
    char len;
    if (!readExact(client, &len, 1)) return;
    host.assign(static_cast<unsigned char>(len), '\0');
    if (!readExact(client, host.data(), host.size())) return;
  } else {
    return;
  }
  unsigned char portBytes[2];
  if (!readExact(client, reinterpret_cast<char*>(portBytes), 2)) return;
  // Network byte order: 0x1F 0x90 gives 31 * 256 + 144 = 8080.
  const int port = (portBytes[0] << 8) | portBytes[1];
  // The explicit length keeps the zero bytes; as a plain C string this would end after the first
  // byte.
  const std::string success("\x05\x00\x00\x01\x00\x00\x00\x00\x00\x00", 10);
  const Outbound& out = *in.outbound;
  // Success is reported without dialling, so the client holds an open tunnel on which nothing
  // comes back.
  if (out.behaviourNow() == "silent") {
    sendAll(client, success);
    swallow(client, out);
    return;
  }
  // A refusing mode and a failed dial look alike to the client: reply code 5, connection refused.
  const int remote = out.behaviourNow() == "refuse" ? -1 : dialOut(out, host, port);
  if (remote < 0) {
    sendAll(client, std::string("\x05\x05\x00\x01\x00\x00\x00\x00\x00\x00", 10));
    return;
  }
  sendAll(client, success);
  relay(client, remote, out);
  ::close(remote);
}

// Starts at the first line break, which skips the request line. The name is compared without case
// and must reach exactly to the colon, so a longer name with the same beginning does not match.
// Empty when the header is absent.
std::string headerValue(const std::string& head, const std::string& name) {
  std::size_t at = head.find("\r\n");
  while (at != std::string::npos && at + 2 < head.size()) {
    const std::size_t end = head.find("\r\n", at + 2);
    const std::string line = head.substr(at + 2, end == std::string::npos ? std::string::npos : end - at - 2);
    const std::size_t colon = line.find(':');
    if (colon != std::string::npos && strncasecmp(line.c_str(), name.c_str(), name.size()) == 0 &&
        colon == name.size()) {
      std::size_t v = colon + 1;
      while (v < line.size() && line[v] == ' ') ++v;
      return line.substr(v);
    }
    at = end;
  }
  return {};
}

// "host:port" (brackets around IPv6 allowed) into its parts.
bool splitHostPort(const std::string& text, int defaultPort, std::string* host, int* port) {
  *port = defaultPort;
  // Brackets are handled first because the colons inside an IPv6 address would mislead the split
  // below: "[::1]:8080" gives "::1" and 8080.
  if (!text.empty() && text[0] == '[') {
    const std::size_t close = text.find(']');
    if (close == std::string::npos) return false;
    *host = text.substr(1, close - 1);
    if (close + 1 < text.size() && text[close + 1] == ':') *port = std::atoi(text.c_str() + close + 2);
    return true;
  }
  const std::size_t colon = text.rfind(':');
  if (colon == std::string::npos) {
    *host = text;
  } else {
    *host = text.substr(0, colon);
    *port = std::atoi(text.c_str() + colon + 1);
  }
  // atoi gives 0 for text that is not a number, so "host:abc" fails here.
  return !host->empty() && *port > 0 && *port < 65536;
}

// buffered starts with the byte serveConnection has already read, which belongs to the method
// name. The login check comes before the outbound is consulted, so a client without valid
// credentials causes no dial.
void serveHttp(int client, const Inbound& in, std::string buffered) {
  while (buffered.find("\r\n\r\n") == std::string::npos) {
    char chunk[4096];
    const ssize_t n = ::recv(client, chunk, sizeof chunk, 0);
    if (n <= 0 || buffered.size() > 65536) return;
    buffered.append(chunk, static_cast<std::size_t>(n));
  }
  const std::size_t headEnd = buffered.find("\r\n\r\n") + 4;
  std::string head = buffered.substr(0, headEnd);
  // Bytes that arrived along with the head, such as a body or early tunnel data. They have left
  // the socket, so they must be passed on from here.
  const std::string rest = buffered.substr(headEnd);
  const std::size_t sp1 = head.find(' ');
  const std::size_t sp2 = head.find(' ', sp1 + 1);
  if (sp1 == std::string::npos || sp2 == std::string::npos) return;
  const std::string method = head.substr(0, sp1);
  const std::string target = head.substr(sp1 + 1, sp2 - sp1 - 1);
  if (in.auth) {
    bool ok = false;
    // The whole header value is compared with one built from each account: user "a" with password
    // "b" needs "Basic YTpi". With no accounts nothing matches and the answer is 407.
    for (const auto& [u, p] : in.accounts) ok = ok || headerValue(head, "Proxy-Authorization") == "Basic " + base64(u + ":" + p);
    if (!ok) {
      sendAll(client, "HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic\r\nContent-Length: 0\r\n\r\n");
      return;
    }
  }
  const Outbound& out = *in.outbound;
  std::string host;
  int port = 0;
  if (method == "CONNECT") {
    if (!splitHostPort(target, 443, &host, &port)) return;
    if (out.behaviourNow() == "silent") {
      sendAll(client, "HTTP/1.1 200 Connection established\r\n\r\n");
      out.up->fetch_add(static_cast<std::int64_t>(rest.size()));
      swallow(client, out);
      return;
    }
    const int remote = out.behaviourNow() == "refuse" ? -1 : dialOut(out, host, port);
    if (remote < 0) {
      sendAll(client, "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n");
      return;
    }
    sendAll(client, "HTTP/1.1 200 Connection established\r\n\r\n");
    // Goes out before relay starts, so the destination receives the early bytes ahead of later
    // ones.
    if (!rest.empty() && sendAll(remote, rest)) out.up->fetch_add(static_cast<std::int64_t>(rest.size()));
    relay(client, remote, out);
    ::close(remote);
    return;
  }
  // An absolute URL: the request goes on in origin form, without the proxy's own headers.
  if (target.rfind("http://", 0) != 0) return;
  const std::size_t pathAt = target.find('/', 7);
  const std::string authority = target.substr(7, pathAt == std::string::npos ? std::string::npos : pathAt - 7);
  const std::string path = pathAt == std::string::npos ? "/" : target.substr(pathAt);
  if (!splitHostPort(authority, 80, &host, &port)) return;
  // The piece from sp2 still has its leading space, as in " HTTP/1.1", so the line becomes "GET /a
  // HTTP/1.1".
  std::string forwarded = method + " " + path + head.substr(sp2, head.find("\r\n") - sp2) + "\r\n";
  std::size_t at = head.find("\r\n") + 2;
  // headEnd - 2 is where the blank line begins; it is put back after the loop.
  while (at < headEnd - 2) {
    const std::size_t end = head.find("\r\n", at);
    const std::string line = head.substr(at, end - at);
    if (strncasecmp(line.c_str(), "Proxy-", 6) != 0) forwarded += line + "\r\n";
    at = end + 2;
  }
  forwarded += "\r\n" + rest;
  if (out.behaviourNow() == "silent") {
    // Counts the rewritten request, the same size a relaying outbound would count, though nothing
    // is sent on.
    out.up->fetch_add(static_cast<std::int64_t>(forwarded.size()));
    swallow(client, out);
    return;
  }
  const int remote = out.behaviourNow() == "refuse" ? -1 : dialOut(out, host, port);
  if (remote < 0) {
    sendAll(client, "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n");
    return;
  }
  if (sendAll(remote, forwarded)) out.up->fetch_add(static_cast<std::int64_t>(forwarded.size()));
  relay(client, remote, out);
  ::close(remote);
}

// Owns the client socket: it is closed here on every path, so the serve functions can simply
// return.
void serveConnection(int client, const Inbound* in) {
  char first;
  if (::recv(client, &first, 1, 0) == 1) {
    // 5 is the SOCKS version byte, which cannot begin an HTTP method.
    if (first == 0x05) {
      serveSocks(client, *in);
    } else {
      serveHttp(client, *in, std::string(1, first));
    }
  }
  ::close(client);
}

void acceptLoop(const Inbound* in) {
  for (;;) {
    const int client = ::accept4(in->listenFd, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    // A thread per client keeps an idle or silent connection from holding up the others. The
    // inbound stays valid because startTraffic does not free it.
    std::thread([client, in] { serveConnection(client, in); }).detach();
  }
}

// A missing level or a value that is not a string gives an empty name, which dialOut takes as no
// binding.
std::string interfaceOf(const Json& outbound) {
  const Json* at = &outbound;
  for (const char* key : {"streamSettings", "sockopt", "interface"}) {
    if (!at->is_object() || !at->contains(key)) return {};
    at = &(*at)[key];
  }
  return at->is_string() ? at->get<std::string>() : std::string();
}

// The outbound tag the routing names for an inbound tag: the first rule that lists it, else a
// rule without inbound tags, else the first outbound.
std::string routeFor(const Json& config, const std::string& inboundTag) {
  // Rules are read in order and the first that fits wins, so a catch-all above a rule naming the
  // tag takes its traffic. Rules with a destination condition are passed over, since the route is
  // fixed before any request arrives.
  if (config.contains("routing") && config["routing"].is_object()) {
    for (const auto& rule : config["routing"].value("rules", Json::array())) {
      if (!rule.is_object() || !rule.contains("outboundTag")) continue;
      if (rule.contains("inboundTag") && rule["inboundTag"].is_array()) {
        for (const auto& t : rule["inboundTag"]) {
          if (t.is_string() && t.get<std::string>() == inboundTag) return rule["outboundTag"].get<std::string>();
        }
      } else if (!rule.contains("domain") && !rule.contains("ip") && !rule.contains("port") &&
                 // Sniffed protocols and owning processes are never seen here.
                 !rule.contains("protocol") && !rule.contains("process")) {
        return rule["outboundTag"].get<std::string>();
      }
    }
  }
  // Needs outbounds() to be filled already.
  return outbounds().empty() ? std::string() : outbounds().front().tag;
}

}  // namespace

bool startTraffic(const Json& config, const Json& script) {
  if (!config.is_object()) return false;
  // Opt-in, so the scripts of tests that only start and stop a core keep their exits.
  if (!script.contains("traffic") || !script["traffic"].is_object()) return false;
  const Json traffic = script["traffic"];
  const Json behaviours = traffic.value("outbounds", Json::object());
  if (traffic.contains("exitAfter") && traffic["exitAfter"].is_number_integer()) {
    // Stored before relaysLeft arms the limit, so the relay that reaches it finds the right code.
    exitAfterCode = traffic.value("exitCode", 0);
    relaysLeft = traffic["exitAfter"].get<int>();
  }
  for (const auto& o : config.value("outbounds", Json::array())) {
    if (!o.is_object()) continue;
    Outbound out;
    out.tag = o.value("tag", std::string());
    out.interfaceName = interfaceOf(o);
    if (o.value("protocol", std::string()) == "blackhole") out.setBehaviour("refuse");
    // Applied after the protocol default, so the script can override a blackhole's refusal.
    if (behaviours.is_object() && behaviours.contains(out.tag) && behaviours[out.tag].is_string()) {
      out.setBehaviour(behaviours[out.tag].get<std::string>());
    }
    outbounds().push_back(out);
  }
  // Used for a route to an unknown tag: the inbound opens but refuses its requests. Static because
  // inbounds keep its address.
  static Outbound refuseAll = [] {
    Outbound o;
    o.setBehaviour("refuse");
    return o;
  }();
  // Checked after the outbounds are filled, so trafficCounters still lists them, at zero, when no
  // port opens.
  if (!traffic.value("listen", true)) return false;
  bool opened = false;
  for (const auto& i : config.value("inbounds", Json::array())) {
    if (!i.is_object() || i.value("protocol", std::string()) != "mixed") continue;
    auto* in = new Inbound();  // lives as long as the process
    in->tag = i.value("tag", std::string());
    const Json settings = i.value("settings", Json::object());
    in->auth = settings.is_object() && settings.value("auth", std::string()) == "password";
    for (const auto& a : settings.is_object() ? settings.value("accounts", Json::array()) : Json::array()) {
      if (a.is_object()) in->accounts.emplace_back(a.value("user", std::string()), a.value("pass", std::string()));
    }
    const std::string tag = routeFor(config, in->tag);
    in->outbound = &refuseAll;
    // There is no break, so the last of several outbounds with the same tag is taken.
    for (const auto& o : outbounds()) {
      if (o.tag == tag) in->outbound = &o;
    }
    const int port = i.value("port", 0);
    const std::string listen = i.value("listen", std::string("127.0.0.1"));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    // Accepts only an IPv4 literal; a host name or IPv6 address leaves this inbound closed.
    if (::inet_pton(AF_INET, listen.c_str(), &addr.sin_addr) != 1) continue;
    in->listenFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // SO_REUSEADDR lets a restarted core bind the port while old connections are still in
    // TIME_WAIT.
    const int on = 1;
    ::setsockopt(in->listenFd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    // A port that cannot be opened skips this inbound only; the remaining ones are still tried.
    if (::bind(in->listenFd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(in->listenFd, 64) != 0) {
      ::close(in->listenFd);
      continue;
    }
    std::thread([in] { acceptLoop(in); }).detach();
    opened = true;
  }
  return opened;
}

// The script is copied into plain steps on the caller's thread, so the detached thread does not
// depend on the caller's document.
void startTimeline(const Json& script) {
  if (!script.contains("timeline") || !script["timeline"].is_array()) return;
  struct Step {
    int atMs = 0;
    std::vector<std::string> lines;
    std::vector<std::pair<std::string, std::string>> behaviours;
  };
  std::vector<Step> steps;
  for (const auto& s : script["timeline"]) {
    if (!s.is_object()) continue;
    Step step;
    step.atMs = s.value("atMs", 0);
    for (const auto& l : s.value("stdout", Json::array())) {
      if (l.is_string()) step.lines.push_back(l.get<std::string>());
    }
    const Json changes = s.value("outbounds", Json::object());
    for (auto it = changes.begin(); changes.is_object() && it != changes.end(); ++it) {
      if (it.value().is_string()) step.behaviours.emplace_back(it.key(), it.value().get<std::string>());
    }
    steps.push_back(std::move(step));
  }
  const auto start = std::chrono::steady_clock::now();
  std::thread([steps = std::move(steps), start] {
    for (const auto& step : steps) {
      // Waiting for an absolute time keeps delays from adding up. Steps are not sorted: with
      // "atMs" 100 followed by 50, the second runs right after the first.
      std::this_thread::sleep_until(start + std::chrono::milliseconds(step.atMs));
      for (const auto& [tag, behaviour] : step.behaviours) {
        for (const auto& o : outbounds()) {
          if (o.tag == tag) o.setBehaviour(behaviour);
        }
      }
      for (const auto& line : step.lines) std::fprintf(stdout, "%s\n", line.c_str());
      // stdout is buffered when it is a pipe, so without the flush a waiting reader might not see
      // the lines yet.
      std::fflush(stdout);
    }
  }).detach();
}

// Lists outbounds in configuration order, those at zero included. The loads are separate, so a
// pair read during a relay need not show one single moment.
std::vector<std::pair<std::string, std::int64_t>> trafficCounters() {
  std::vector<std::pair<std::string, std::int64_t>> out;
  for (const auto& o : outbounds()) {
    out.emplace_back("outbound>>>" + o.tag + ">>>traffic>>>uplink", o.up->load());
    out.emplace_back("outbound>>>" + o.tag + ">>>traffic>>>downlink", o.down->load());
  }
  return out;
}

}  // namespace qv::fake_core
