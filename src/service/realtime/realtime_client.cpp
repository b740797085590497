/*
 * Keeps one socket alive through a mode, a channel and a few timers. start() and resume() lead to
 * connect(), which lets one attempt run at a time and respects a running 429 pause, then to
 * openSocket(), which gets a ticket, shakes hands and hooks up the listener and timers. Text
 * frames go through onFrame() to the event stream; a lost socket goes through onClosed(), which
 * changes the mode or arms the timer that calls connect() again. stop() and destruction can fall
 * inside a wait, so the coroutines check the alive token and wanted() before they go on.
 */
#include "service/realtime/realtime_client.h"

#include <glib.h>

#include <algorithm>
#include <cmath>
#include <exception>
#include <string>

#include <fmt/format.h>

#include "platform/http/http.h"
#include "platform/ws/ws.h"
#include "service/api/api_origin.h"
#include "shell/log/best_effort.h"

namespace qv {

using namespace std::chrono_literals;

RealtimeEvent RealtimeEvent::fromJson(const nlohmann::json& frame) {
  RealtimeEvent out;
  if (!frame.is_object()) return out;
  // The two members are judged apart, so one bad member does not spoil the other:
  // {"event":5,"data":{"a":1}} keeps its data under the default name "unknown".
  if (auto it = frame.find("event"); it != frame.end() && it->is_string()) out.event = it->get<std::string>();
  if (auto it = frame.find("data"); it != frame.end() && it->is_object()) out.data = *it;
  return out;
}

std::string_view toString(RealtimeMode mode) {
  switch (mode) {
    case RealtimeMode::idle: return "idle";
    case RealtimeMode::active: return "active";
    case RealtimeMode::yielded: return "yielded";
    case RealtimeMode::stopped: return "stopped";
  }
  return "idle";
}

WsCloseAction closeActionFor(std::optional<int> code, const std::optional<std::string>& reason) {
  // An empty optional compares unequal to 4003, so a connection lost without a close code
  // reconnects. With 4003 the reason must match to the letter; a missing one means stop.
  if (code != kCloseTakenOver) return WsCloseAction::reconnect;
  return reason == kNewConnectionReason ? WsCloseAction::yieldToNewer : WsCloseAction::stop;
}

std::chrono::microseconds realtimeBackoff(int attempt, double r) {
  r = std::clamp(r, 0.0, 1.0);
  // The first wait spreads over 1 to 8 s; r = 0.5 gives 4.5 s. Microseconds keep the spread fine.
  if (attempt <= 0) return std::chrono::microseconds(std::llround(1'000'000.0 + 7'000'000.0 * r));
  // Attempt 1 has a base of 4000 ms and waits 2800 to 5200 ms. From attempt 4 on the base stays at
  // 30000 ms, so the wait is 21 to 39 s; the limit on the exponent keeps the power small however
  // long the outage.
  const double base = std::min(2000.0 * std::pow(2.0, std::min(attempt, 10)), 30000.0);
  return std::chrono::milliseconds(std::llround(base * (0.7 + 0.6 * r)));
}

std::chrono::seconds parseRetryAfter(std::optional<std::string_view> value) {
  if (!value) return 60s;
  std::string_view text = *value;
  while (!text.empty() && g_ascii_isspace(text.front())) text.remove_prefix(1);
  while (!text.empty() && g_ascii_isspace(text.back())) text.remove_suffix(1);
  if (text.empty()) return 60s;
  std::size_t at = 0;
  const bool negative = text.front() == '-';
  if (negative || text.front() == '+') at = 1;
  // A sign with no digits after it is unreadable, while "+45" reads as 45.
  if (at == text.size()) return 60s;
  long long seconds = 0;
  for (; at < text.size(); ++at) {
    if (!g_ascii_isdigit(text[at])) return 60s;
    // Capping at every step keeps a digit string of any length from overflowing, and the loop
    // still checks the remaining characters.
    seconds = std::min(seconds * 10 + (text[at] - '0'), 1'000'000LL);
  }
  // "-0" passes here and is raised to 1 s by the clamp below.
  if (negative && seconds > 0) return 60s;
  return std::chrono::seconds(std::clamp(seconds, 1LL, 600LL));
}

std::string realtimeSocketUrl(std::string_view ticket, std::string_view baseUrl) {
  GUri* base = g_uri_parse(std::string(baseUrl).c_str(), G_URI_FLAGS_ENCODED, nullptr);
  if (!base) return {};
  const std::string scheme = g_uri_get_scheme(base) ? g_ascii_strdown(g_uri_get_scheme(base), -1) : std::string();
  const char* host = g_uri_get_host(base);
  const bool plain = scheme == "http" && host && isLocalDevHost(host);
  std::string path = g_uri_get_path(base) ? g_uri_get_path(base) : "";
  while (!path.empty() && path.back() == '/') path.pop_back();
  path += kWsUserPath;
  // The URI is built with G_URI_FLAGS_ENCODED, which takes its parts as already escaped. The
  // ticket is therefore escaped first: "a b&c" becomes "a%20b%26c" and stays one parameter. The
  // base's own query is not carried over.
  char* escaped = g_uri_escape_string(std::string(ticket).c_str(), nullptr, FALSE);
  const std::string query = std::string("ticket=") + escaped;
  g_free(escaped);
  GUri* socket = g_uri_build(G_URI_FLAGS_ENCODED, plain ? "ws" : "wss", g_uri_get_userinfo(base), host,
                             g_uri_get_port(base), path.c_str(), query.c_str(), nullptr);
  char* text = g_uri_to_string(socket);
  std::string out = text ? text : "";
  g_free(text);
  g_uri_unref(socket);
  g_uri_unref(base);
  return out;
}

RealtimeClient::RandomSource systemRealtimeRandom() {
  return [] { return g_random_double(); };
}

RealtimeClient::RealtimeClient(std::shared_ptr<ApiClient> api, RandomSource random, async::Clock& clock)
    : api_(std::move(api)), random_(std::move(random)), clock_(clock) {}

RealtimeClient::~RealtimeClient() { dispose(); }

void RealtimeClient::trace(const std::string& line) const {
#ifndef NDEBUG
  g_debug("realtime: %s", line.c_str());
#else
  (void)line;
#endif
}

async::Future<void> RealtimeClient::start() {
  if (disposed_) co_return;
  // A start while already active keeps the attempt count, so repeated starts do not shorten the
  // back-off.
  if (mode_ != RealtimeMode::active) {
    trace(fmt::format("explicit start after {} — connecting", toString(mode_)));
    mode_ = RealtimeMode::active;
    attempts_ = 0;
  }
  auto connecting = connect();
  co_await connecting;
}

async::Future<void> RealtimeClient::connect() {
  // After a stop and a new start during one handshake, connecting_ is still set and this returns
  // at once. The attempt under way then finds wanted() true again and serves the new start.
  if (channel_ || connecting_) co_return;
  if (rateLimitedUntil_) {
    if (*rateLimitedUntil_ > clock_.monotonicNow()) {
      // rateLimitedUntil_ outlives stop(), which cancels the timer. A start 30 s into a 120 s
      // pause thus arms a new timer for the remaining 90 s instead of asking for a ticket.
      if (!reconnect_.isActive()) {
        const auto remaining = *rateLimitedUntil_ - clock_.monotonicNow();
        reconnect_ = async::Timer::oneShot(
            std::chrono::duration_cast<async::Duration>(remaining),
            alive_.handle().guard([this] { connect().detach(); }), clock_);
      }
      co_return;
    }
    rateLimitedUntil_.reset();
  }
  // This attempt takes the place of a pending back-off timer, which would otherwise fire later for
  // nothing.
  reconnect_.cancel();
  if (!wanted() || channel_ || connecting_) co_return;
  connecting_ = true;
  // Taken before the wait and kept in the coroutine frame, so it can still be asked once the
  // client is gone.
  auto alive = alive_.handle();
  std::exception_ptr failure;
  try {
    auto opening = openSocket();
    co_await opening;
  } catch (...) {
    failure = std::current_exception();
  }
  // Nothing of the client may be touched after destruction, not even connecting_.
  if (!alive) co_return;
  // Cleared before the rethrow; left set, it would block every later connect().
  connecting_ = false;
  if (failure) std::rethrow_exception(failure);
}

async::Future<void> RealtimeClient::openSocket() {
  auto alive = alive_.handle();
  std::string ticket;
  try {
    auto asking = api_->http().post(std::string(kWsTicketPath));
    http::Response answer = co_await asking;
    if (answer.data.is_object()) {
      if (auto it = answer.data.find("ticket"); it != answer.data.end() && it->is_string()) {
        ticket = it->get<std::string>();
      }
    }
  } catch (const http::HttpError& error) {
    // The token is tested first because wanted() reads members of the client.
    if (!alive || !wanted()) co_return;
    const auto& response = error.response();
    if (response && response->status == 429) {
      const auto wait = parseRetryAfter(response->headers.get("retry-after"));
      trace(fmt::format("ticket rate-limited (429) — not asking again for {}s", wait.count()));
      // The deadline is stored besides the timer because start() and resume() reach connect()
      // without the timer. It is taken before the timer is armed, so the timer does not fire ahead
      // of it.
      rateLimitedUntil_ = clock_.monotonicNow() + wait;
      scheduleReconnect(wait);
    } else {
      trace(fmt::format("ticket fetch failed (status={}): {}", response ? std::to_string(response->status) : "none",
                        error.what()));
      scheduleReconnect();
    }
    co_return;
  }
  if (!alive || !wanted()) co_return;
  // An answer with no ticket, an empty one or one that is not text counts as a failed attempt and
  // backs off.
  if (ticket.empty()) {
    scheduleReconnect();
    co_return;
  }
  const ApiEndpoint& endpoint = api_->endpoint();
  ws::ConnectOptions options;
  options.url = realtimeSocketUrl(ticket, endpoint.baseUrl);
  options.origin = endpoint.baseUrl;
  options.connectTimeout = kRealtimeConnectTimeout;
  options.handshakeTimeout = kRealtimeHandshakeTimeout;
  options.extraTrustedCaFiles = endpoint.extraCaFiles;
  options.clock = &clock_;
  std::shared_ptr<ws::WebSocket> socket;
  try {
    auto opening = ws::WebSocket::connect(std::move(options));
    socket = co_await opening;
  } catch (const std::exception& error) {
    if (!alive || !wanted()) co_return;
    trace(fmt::format("handshake failed: {}", error.what()));
    scheduleReconnect();
    co_return;
  }
  if (!alive || !wanted()) {
    // Stopped during the handshake: the late socket goes at once.
    socket->close();
    co_return;
  }
  channel_ = socket;
  stable_ = false;
  // The callbacks do not keep the socket alive, and they name it so that onClosed() can tell an
  // old socket's end from the current one's.
  std::weak_ptr<ws::WebSocket> weak = socket;
  auto closed = [this, weak] {
    if (auto s = weak.lock()) onClosed(s);
  };
  frames_ = socket->events().listen(
      alive_.handle().guard([this](const ws::WsEvent& event) {
        if (event.kind != ws::WsEvent::Kind::pong) onFrame(event.data, event.kind == ws::WsEvent::Kind::binary);
      }),
      alive_.handle().guard([closed](std::exception_ptr) { closed(); }), alive_.handle().guard(closed));
  ping_ = async::Timer::periodic(kRealtimePingEvery, alive_.handle().guard([this] { sendPing(); }), clock_);
  stability_ = async::Timer::oneShot(kRealtimeStableAfter, alive_.handle().guard([this] { markStable(); }), clock_);
}

void RealtimeClient::onFrame(const std::string& text, bool binary) {
  if (binary) return;
  // With exceptions turned off, nlohmann's parse returns a discarded value for bad text instead of
  // throwing.
  const auto frame = nlohmann::json::parse(text, nullptr, false);
  if (frame.is_discarded()) {
    // closeSocket() resets the flag, so one such line is traced per connection.
    if (!undecodableNoted_) {
      undecodableNoted_ = true;
      trace(fmt::format("undecodable frame (further ones suppressed): {}", text.substr(0, 80)));
    }
    return;
  }
  if (!frame.is_object()) return;
  RealtimeEvent event = RealtimeEvent::fromJson(frame);
  if (event.event == "pong") {
    markStable();
    return;
  }
  trace(fmt::format("event={}", event.event));
  events_.add(std::move(event));
}

void RealtimeClient::onClosed(const std::shared_ptr<ws::WebSocket>& channel) {
  if (channel != channel_) return;
  // Must come before closeSocket(), which empties channel_: when sendPing() calls, `channel` is a
  // reference to that very member and is null afterwards.
  lastClose_ = RealtimeClose{clock_.now(), channel->closeCode(),
                             channel->closeCode() ? std::optional<std::string>(channel->closeReason()) : std::nullopt};
  closeSocket();
  if (!wanted()) return;
  const std::string code = lastClose_->code ? std::to_string(*lastClose_->code) : "none";
  const std::string reason = lastClose_->reason.value_or("");
  switch (closeActionFor(lastClose_->code, lastClose_->reason)) {
    case WsCloseAction::stop:
      trace(fmt::format("closed {} ({}): refused for good — staying down until the next explicit start", code, reason));
      mode_ = RealtimeMode::stopped;
      break;
    case WsCloseAction::yieldToNewer:
      trace(fmt::format("closed {} ({}): another device took the socket — yielding until this app is back in front",
                        code, reason));
      mode_ = RealtimeMode::yielded;
      break;
    case WsCloseAction::reconnect:
      trace(fmt::format("disconnected (code={}, reason={}); scheduling reconnect", code, reason));
      scheduleReconnect();
      break;
  }
}

void RealtimeClient::closeSocket() {
  // Cancelled before the close, so that closing on purpose is not reported back as a lost
  // connection.
  frames_.cancel();
  undecodableNoted_ = false;
  // The member is empty before close() runs, so the client already counts as having no channel if
  // that call throws.
  auto channel = std::move(channel_);
  channel_.reset();
  ping_.cancel();
  stability_.cancel();
  if (channel) {
    try {
      channel->close();
    } catch (...) {
      noteDropped("realtime", "close the socket", std::current_exception());
    }
  }
}

void RealtimeClient::scheduleReconnect(std::optional<async::Duration> least) {
  if (!wanted()) return;
  async::Duration delay = realtimeBackoff(attempts_, random_ ? random_() : 0.5);
  // `least` only lengthens the wait: a 120 s pause beats a 1 s back-off, but a pause of 1 s does
  // not shorten a back-off of 8 s.
  if (least && *least > delay) delay = *least;
  // Raised after the delay is computed, so the first failure uses attempt 0.
  ++attempts_;
  trace(fmt::format("reconnect #{} in {}ms", attempts_,
                    std::chrono::duration_cast<std::chrono::milliseconds>(delay).count()));
  reconnect_ = async::Timer::oneShot(
      delay,
      alive_.handle().guard([this] {
        // connect() asks reconnect_.isActive() during a pause, so the timer that has just fired is
        // cleared first.
        reconnect_.cancel();
        connect().detach();
      }),
      clock_);
}

void RealtimeClient::sendPing() {
  if (!channel_) return;
  try {
    channel_->sendText(R"({"event":"ping","data":{}})");
  } catch (...) {
    // A ping that cannot be sent counts as a lost connection, so recovery need not wait for the
    // socket's own end event.
    onClosed(channel_);
  }
}

void RealtimeClient::sendTypingEvent(const nlohmann::json& data) {
  if (!channel_) return;
  // The ordered type keeps "event" ahead of "data"; plain nlohmann::json would sort the keys the
  // other way round.
  nlohmann::ordered_json frame;
  frame["event"] = "typing";
  frame["data"] = data;
  try {
    channel_->sendText(frame.dump());
  } catch (...) {
    noteDropped("realtime", "send a typing event", std::current_exception());
  }
}

void RealtimeClient::markStable() {
  if (stable_ || !channel_) return;
  stable_ = true;
  stability_.cancel();
  // The count falls to zero on a pong or after 60 s open, not on the handshake. A service that
  // accepts and soon drops each socket therefore still meets growing waits.
  attempts_ = 0;
}

void RealtimeClient::stop() {
  if (disposed_) return;
  // An attempt in flight is not cancelled here; it sees wanted() false at its next check and gives
  // up.
  mode_ = RealtimeMode::stopped;
  lastClose_.reset();
  reconnect_.cancel();
  closeSocket();
}

void RealtimeClient::resume() {
  if (disposed_) return;
  switch (mode_) {
    case RealtimeMode::active:
      // A pending back-off is left to run, so coming to the front often does not add ticket
      // requests.
      if (!channel_ && !connecting_ && !reconnect_.isActive()) connect().detach();
      break;
    case RealtimeMode::yielded:
      mode_ = RealtimeMode::active;
      attempts_ = 0;
      connect().detach();
      break;
    case RealtimeMode::idle:
    case RealtimeMode::stopped:
      break;
  }
}

void RealtimeClient::dispose() {
  if (disposed_) return;
  // Set before anything is torn down, so wanted() is false for whatever the steps below set off.
  disposed_ = true;
  reconnect_.cancel();
  ping_.cancel();
  stability_.cancel();
  frames_.cancel();
  if (auto channel = std::move(channel_)) {
    try {
      channel->close();
    } catch (...) {
      // Also the destructor's path: nothing may leave it, and the client is gone either way.
    }
  }
  events_.close();
}

async::Future<std::shared_ptr<RealtimeClient>> RealtimeClientNotifier::build() {
  auto waiting = ref().watch(apiClientProvider.future());
  std::shared_ptr<ApiClient> api = co_await waiting;
  auto client = std::make_shared<RealtimeClient>(api, ref().read(realtimeRandomProvider));
  // Disposes the client outright instead of waiting for the last shared_ptr, so a holder elsewhere
  // cannot keep the socket open.
  ref().onDispose([client] { client->dispose(); });
  co_return client;
}

const state::Provider<RealtimeClient::RandomSource> realtimeRandomProvider =
    state::provider([](state::Ref&) -> RealtimeClient::RandomSource { return systemRealtimeRandom(); });

const state::AsyncNotifierProvider<RealtimeClientNotifier> realtimeClientProvider =
    state::asyncNotifierProvider<RealtimeClientNotifier>();

}  // namespace qv
