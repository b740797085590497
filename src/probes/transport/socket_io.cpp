/*
 * Wraps raw sockets for use on the GLib main loop: numeric addresses, descriptor ownership, a
 * descriptor watch and a TCP connect with a time limit. tcpConnect starts a non-blocking connect,
 * then lets a watch and a timer race; whichever comes first goes through ConnectState::finish,
 * which tears both down and completes the future. The watch must be gone before its descriptor is
 * closed, because the number can be reused at once.
 */
#include "probes/transport/socket_io.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <glib-unix.h>
#include <unistd.h>

#include <cstring>

#include "platform/async/gio_bridge.h"
#include "platform/async/timer.h"

namespace qv {

std::string SocketAddress::addressText() const {
  char text[INET6_ADDRSTRLEN] = {};
  if (family() == AF_INET) {
    const auto* a = reinterpret_cast<const sockaddr_in*>(&storage);
    ::inet_ntop(AF_INET, &a->sin_addr, text, sizeof text);
  } else if (family() == AF_INET6) {
    const auto* a = reinterpret_cast<const sockaddr_in6*>(&storage);
    ::inet_ntop(AF_INET6, &a->sin6_addr, text, sizeof text);
  }
  return text;
}

int SocketAddress::port() const {
  if (family() == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in*>(&storage)->sin_port);
  if (family() == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6*>(&storage)->sin6_port);
  return 0;
}

// The text is tried as IPv4 first, then as IPv6. A host name gives none, since inet_pton does not
// resolve names; port 0 is accepted.
std::optional<SocketAddress> parseSocketAddress(std::string_view address, int port) {
  if (port < 0 || port > 65535) return std::nullopt;
  std::string text(address);
  // "[::1]" becomes "::1", the form inet_pton takes.
  if (text.size() >= 2 && text.front() == '[' && text.back() == ']') text = text.substr(1, text.size() - 2);
  SocketAddress out;
  auto* v4 = reinterpret_cast<sockaddr_in*>(&out.storage);
  if (::inet_pton(AF_INET, text.c_str(), &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    v4->sin_port = htons(static_cast<std::uint16_t>(port));
    out.length = sizeof(sockaddr_in);
    return out;
  }
  // Starts again from zeroed storage, so nothing of the IPv4 attempt is left in it.
  out = SocketAddress();
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&out.storage);
  if (::inet_pton(AF_INET6, text.c_str(), &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(static_cast<std::uint16_t>(port));
    out.length = sizeof(sockaddr_in6);
    return out;
  }
  return std::nullopt;
}

// Shared between the handle and the GLib source. Clearing onReady through the handle silences the
// source too, and the slot outlives whichever of them goes first.
struct FdWatch::Slot {
  std::function<void(GIOCondition)> onReady;
};

namespace {

gboolean dispatchFdWatch(gint, GIOCondition condition, gpointer data) {
  // A copy: the callback may end its own watch.
  const std::shared_ptr<FdWatch::Slot> slot = *static_cast<std::shared_ptr<FdWatch::Slot>*>(data);
  try {
    if (slot->onReady) slot->onReady(condition);
  } catch (...) {
    // No exception crosses the main loop's C frame; the owner's own handling failed.
  }
  // Reached after a callback that threw as well, since the catch above ends there.
  async::detail::afterMainLoopCallback();
  return G_SOURCE_CONTINUE;
}

void releaseFdWatch(gpointer data) { delete static_cast<std::shared_ptr<FdWatch::Slot>*>(data); }

}  // namespace

// The source owns a heap copy of the shared pointer, which releaseFdWatch deletes when GLib
// destroys the source.
FdWatch::FdWatch(int fd, GIOCondition condition, std::function<void(GIOCondition)> onReady)
    : slot_(std::make_shared<Slot>(Slot{std::move(onReady)})) {
  source_ = g_unix_fd_add_full(G_PRIORITY_DEFAULT, fd, condition, &dispatchFdWatch,
                               new std::shared_ptr<Slot>(slot_), &releaseFdWatch);
}

FdWatch::FdWatch(FdWatch&& other) noexcept : source_(other.source_), slot_(std::move(other.slot_)) {
  // A source id of 0 means no watch; without this the moved-from handle would remove the source
  // now held here.
  other.source_ = 0;
}

FdWatch& FdWatch::operator=(FdWatch&& other) noexcept {
  if (this != &other) {
    reset();
    source_ = other.source_;
    slot_ = std::move(other.slot_);
    other.source_ = 0;
  }
  return *this;
}

void FdWatch::reset() {
  if (source_ != 0) g_source_remove(source_);
  source_ = 0;
  if (slot_) slot_->onReady = nullptr;
  slot_.reset();
}

OwnedFd& OwnedFd::operator=(OwnedFd&& other) noexcept {
  if (this != &other) reset(other.release());
  return *this;
}

// Closes the descriptor held so far, then takes over the new one; the default of -1 leaves the
// owner empty.
void OwnedFd::reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

namespace {

struct ConnectState {
  async::Completer<TcpConnectResult> done;
  OwnedFd fd;
  FdWatch watch;
  async::Timer limit;
  bool keep = false;

  void finish(TcpConnectResult result) {
    // The first outcome wins: a later call from the watch or the timer changes nothing.
    if (done.isCompleted()) return;
    watch.reset();
    // Dropping the timer, not just cancelling it, lets go of the callback that holds this
    // state; a cancelled timer would keep the two alive for good.
    limit = async::Timer();
    // Moving the descriptor out leaves -1 behind, so the reset below closes only a socket that is
    // not handed on.
    if (result.connected && keep) result.socket = std::make_shared<OwnedFd>(std::move(fd));
    fd.reset();
    done.complete(std::move(result));
  }
};

}  // namespace

async::Future<TcpConnectResult> tcpConnect(SocketAddress address, async::Duration limit, bool keep) {
  auto state = std::make_shared<ConnectState>();
  state->keep = keep;
  auto result = state->done.future();
  state->fd.reset(::socket(address.family(), SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!state->fd) {
    state->finish({.errnoCode = errno});
    return result;
  }
  // A connect that succeeds at once needs neither watch nor timer.
  if (::connect(state->fd.get(), address.raw(), address.length) == 0) {
    state->finish({.connected = true});
    return result;
  }
  if (errno != EINPROGRESS) {
    state->finish({.errnoCode = errno});
    return result;
  }
  // The watch is a member of the state, so a strong reference in its callback would make the state
  // hold itself alive.
  std::weak_ptr<ConnectState> weak = state;
  state->watch = FdWatch(state->fd.get(), static_cast<GIOCondition>(G_IO_OUT | G_IO_ERR | G_IO_HUP),
                         [weak](GIOCondition) {
                           auto s = weak.lock();
                           if (!s) return;
                           int code = 0;
                           socklen_t len = sizeof code;
                           // A writable socket means only that the connect has ended; SO_ERROR
                           // tells how, with 0 for success.
                           if (::getsockopt(s->fd.get(), SOL_SOCKET, SO_ERROR, &code, &len) != 0) code = errno;
                           if (code == 0) {
                             s->finish({.connected = true});
                           } else {
                             s->finish({.errnoCode = code});
                           }
                         });
  // The state lives as long as the watch or the timer can still reach it.
  state->limit = async::Timer::oneShot(limit, [state] { state->finish({.timedOut = true}); });
  return result;
}

std::int64_t wholeMillis(async::MonoTime from, async::MonoTime to) {
  // The cast truncates: 1999 microseconds give 1.
  return std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count();
}

}  // namespace qv
