/*
 * Answers three questions: which interfaces the host has, whether an address text is loopback or
 * link-local, and what a host name resolves to. The listing and the two text predicates share the
 * same range checks on socket addresses, so both classify an address alike. The listing is
 * synchronous, while a look-up returns a future at once and settles it from GIO's callback, which
 * runs in the main context that was the thread default when the look-up began.
 */
#include "platform/net/net.h"

#include <arpa/inet.h>
#include <gio/gio.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <cerrno>
#include <memory>
#include <system_error>

namespace qv::net {
namespace {

// Expects AF_INET or AF_INET6: any other family would be read as IPv6, so callers filter first.
bool isLoopback(const sockaddr* a) {
  if (a->sa_family == AF_INET) {
    return (ntohl(reinterpret_cast<const sockaddr_in*>(a)->sin_addr.s_addr) >> 24) == 127;
  }
  return IN6_IS_ADDR_LOOPBACK(&reinterpret_cast<const sockaddr_in6*>(a)->sin6_addr);
}

bool isLinkLocal(const sockaddr* a) {
  if (a->sa_family == AF_INET) {
    return (ntohl(reinterpret_cast<const sockaddr_in*>(a)->sin_addr.s_addr) >> 16) == 0xA9FE;
  }
  return IN6_IS_ADDR_LINKLOCAL(&reinterpret_cast<const sockaddr_in6*>(a)->sin6_addr);
}

// The address as a socket address of its family, or none for a text that is not one.
bool parseAddress(const std::string& text, sockaddr_storage& out) {
  out = {};
  auto* in4 = reinterpret_cast<sockaddr_in*>(&out);
  if (::inet_pton(AF_INET, text.c_str(), &in4->sin_addr) == 1) {
    in4->sin_family = AF_INET;
    return true;
  }
  auto* in6 = reinterpret_cast<sockaddr_in6*>(&out);
  if (::inet_pton(AF_INET6, text.c_str(), &in6->sin6_addr) == 1) {
    in6->sin6_family = AF_INET6;
    return true;
  }
  return false;
}

}  // namespace

std::vector<NetworkInterface> listInterfaces(InterfaceListing listing) {
  ifaddrs* raw = nullptr;
  if (::getifaddrs(&raw) != 0) throw std::system_error(errno, std::generic_category(), "getifaddrs");
  // Frees the list on every exit, including when a string or vector allocation throws.
  std::unique_ptr<ifaddrs, void (*)(ifaddrs*)> list(raw, ::freeifaddrs);
  std::vector<NetworkInterface> out;
  // getifaddrs gives one record per address, so an interface with an IPv4 and an IPv6 address
  // comes up at least twice and must share one entry. The returned reference lasts only until the
  // next push_back.
  auto entryFor = [&out](const std::string& name) -> NetworkInterface& {
    for (auto& e : out)
      if (e.name == name) return e;
    out.push_back({name, {}});
    return out.back();
  };
  for (auto* a = raw; a != nullptr; a = a->ifa_next) {
    if (a->ifa_name == nullptr) continue;
    if (!listing.loopback && (a->ifa_flags & IFF_LOOPBACK) != 0) continue;
    // The entry is made before the address is examined, so an interface with no usable address is
    // still there for withoutAddresses.
    auto& entry = entryFor(a->ifa_name);
    if (a->ifa_addr == nullptr || (a->ifa_addr->sa_family != AF_INET && a->ifa_addr->sa_family != AF_INET6)) continue;
    if (!listing.loopback && isLoopback(a->ifa_addr)) continue;
    if (!listing.linkLocal && isLinkLocal(a->ifa_addr)) continue;
    char text[INET6_ADDRSTRLEN] = {};
    const void* bytes = a->ifa_addr->sa_family == AF_INET
                            ? static_cast<const void*>(&reinterpret_cast<const sockaddr_in*>(a->ifa_addr)->sin_addr)
                            : static_cast<const void*>(&reinterpret_cast<const sockaddr_in6*>(a->ifa_addr)->sin6_addr);
    if (::inet_ntop(a->ifa_addr->sa_family, bytes, text, sizeof text)) entry.addresses.emplace_back(text);
  }
  if (!listing.withoutAddresses) std::erase_if(out, [](const NetworkInterface& i) { return i.addresses.empty(); });
  return out;
}

bool isLoopbackAddress(const std::string& address) {
  sockaddr_storage a;
  return parseAddress(address, a) && isLoopback(reinterpret_cast<const sockaddr*>(&a));
}

bool isLinkLocalAddress(const std::string& address) {
  sockaddr_storage a;
  return parseAddress(address, a) && isLinkLocal(reinterpret_cast<const sockaddr*>(&a));
}

async::Future<std::vector<std::string>> lookupHost(std::string host) {
  using Done = async::Completer<std::vector<std::string>>;
  auto completer = std::make_shared<Done>();
  auto result = completer->future();
  GResolver* resolver = g_resolver_get_default();
  g_resolver_lookup_by_name_async(
      resolver, host.c_str(), nullptr,
      [](GObject* source, GAsyncResult* res, gpointer data) {
        // Takes back the heap-held shared_ptr passed as user data, so both the error path and the
        // success path free it.
        std::unique_ptr<std::shared_ptr<Done>> done(static_cast<std::shared_ptr<Done>*>(data));
        GError* error = nullptr;
        GList* list = g_resolver_lookup_by_name_finish(G_RESOLVER(source), res, &error);
        if (error) {
          const std::string message = error->message ? error->message : "name look-up failed";
          g_error_free(error);
          (*done)->completeError(std::make_exception_ptr(LookupError(message)));
          return;
        }
        std::vector<std::string> out;
        for (GList* l = list; l; l = l->next) {
          gchar* text = g_inet_address_to_string(G_INET_ADDRESS(l->data));
          out.emplace_back(text);
          g_free(text);
        }
        g_resolver_free_addresses(list);
        (*done)->complete(std::move(out));
      },
      new std::shared_ptr<Done>(completer));
  // Drops only this function's reference; the running look-up keeps its own on the resolver.
  g_object_unref(resolver);
  return result;
}

}  // namespace qv::net
