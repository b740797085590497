#pragma once
// The client's one WebSocket to the service: the signed-in account's live events come in on
// it and are published on one broadcast stream; keep-alive pings and the support chat's typing
// go out. It opens only when started, fetches a one-time ticket for every connection,
// reconnects with a randomised exponential back-off, and obeys the service's close codes
// (4003 "new_connection" hands the socket to a newer connection of the same account).
//
//   auto client = co_await container.read(realtimeClientProvider.future());
//   auto events = client->events().listen([](const RealtimeEvent& e) { ... });
//   auto starting = client->start();

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/async/alive_token.h"
#include "platform/async/clock.h"
#include "platform/async/future.h"
#include "platform/async/stream.h"
#include "platform/async/subscription.h"
#include "platform/async/timer.h"
#include "platform/state/state.h"
#include "service/api/api_client.h"

namespace qv {

namespace ws {
class WebSocket;
}

inline constexpr std::string_view kWsTicketPath = "/api/web-auth/ws-ticket";
inline constexpr std::string_view kWsUserPath = "/ws/user";
inline constexpr std::chrono::seconds kRealtimeConnectTimeout{10};
inline constexpr std::chrono::seconds kRealtimeHandshakeTimeout{25};
inline constexpr std::chrono::seconds kRealtimePingEvery{25};
inline constexpr std::chrono::seconds kRealtimeStableAfter{60};
inline constexpr int kCloseTakenOver = 4003;
inline constexpr std::string_view kNewConnectionReason = "new_connection";

// One incoming frame.
struct RealtimeEvent {
  std::string event = "unknown";
  nlohmann::json data = nlohmann::json::object();
  // "event" when it is text, "data" when it is an object.
  static RealtimeEvent fromJson(const nlohmann::json& frame);
  bool operator==(const RealtimeEvent&) const = default;
};

enum class RealtimeMode { idle, active, yielded, stopped };
std::string_view toString(RealtimeMode mode);

enum class WsCloseAction { reconnect, yieldToNewer, stop };
WsCloseAction closeActionFor(std::optional<int> code, const std::optional<std::string>& reason);

// The wait before a reconnect after `attempt` earlier ones, r uniform in [0, 1].
std::chrono::microseconds realtimeBackoff(int attempt, double r);
// Seconds of a "retry-after" header, 1..600; 60 when missing, unreadable or negative.
std::chrono::seconds parseRetryAfter(std::optional<std::string_view> value);
// The socket address for a ticket: wss unless an http base names a local development host.
std::string realtimeSocketUrl(std::string_view ticket, std::string_view baseUrl);

struct RealtimeClose {
  async::WallTime at;
  std::optional<int> code;
  std::optional<std::string> reason;
};

class RealtimeClient {
 public:
  using RandomSource = std::function<double()>;

  RealtimeClient(std::shared_ptr<ApiClient> api, RandomSource random, async::Clock& clock = async::currentClock());
  ~RealtimeClient();
  RealtimeClient(const RealtimeClient&) = delete;
  RealtimeClient& operator=(const RealtimeClient&) = delete;

  // Every incoming event but the keep-alive answer; any number of listeners.
  async::Stream<RealtimeEvent> events() const { return events_.stream(); }

  // Completes when the connect it triggers has ended (connected, failed and rescheduled, or
  // skipped).
  async::Future<void> start();
  void stop();
  // The application is back in front.
  void resume();
  // Sent only while a channel is open; a failed send is ignored.
  void sendTypingEvent(const nlohmann::json& data);
  void dispose();

  RealtimeMode mode() const { return mode_; }
  bool channelOpen() const { return channel_ != nullptr; }
  int attempts() const { return attempts_; }
  bool reconnectPending() const { return reconnect_.isActive(); }
  bool stable() const { return stable_; }
  const std::optional<RealtimeClose>& lastClose() const { return lastClose_; }
  std::optional<async::MonoTime> rateLimitedUntil() const { return rateLimitedUntil_; }

 private:
  async::Future<void> connect();
  async::Future<void> openSocket();
  bool wanted() const { return !disposed_ && mode_ == RealtimeMode::active; }
  void scheduleReconnect(std::optional<async::Duration> least = std::nullopt);
  void onFrame(const std::string& text, bool binary);
  void onClosed(const std::shared_ptr<ws::WebSocket>& channel);
  void closeSocket();
  void sendPing();
  void markStable();
  void trace(const std::string& line) const;

  std::shared_ptr<ApiClient> api_;
  RandomSource random_;
  async::Clock& clock_;
  async::StreamController<RealtimeEvent> events_ = async::StreamController<RealtimeEvent>::broadcast();
  std::shared_ptr<ws::WebSocket> channel_;
  async::Subscription frames_;
  async::Timer reconnect_;
  async::Timer ping_;
  async::Timer stability_;
  RealtimeMode mode_ = RealtimeMode::idle;
  int attempts_ = 0;
  std::optional<async::MonoTime> rateLimitedUntil_;
  bool stable_ = false;
  bool disposed_ = false;
  bool connecting_ = false;
  bool undecodableNoted_ = false;
  std::optional<RealtimeClose> lastClose_;
  async::AliveToken alive_;
};

// The random source of the back-off; tests put a fixed one in.
RealtimeClient::RandomSource systemRealtimeRandom();
extern const state::Provider<RealtimeClient::RandomSource> realtimeRandomProvider;

// One per service client, made on demand; opening nothing until started.
class RealtimeClientNotifier : public state::AsyncNotifier<std::shared_ptr<RealtimeClient>> {
 public:
  async::Future<std::shared_ptr<RealtimeClient>> build() override;
};
extern const state::AsyncNotifierProvider<RealtimeClientNotifier> realtimeClientProvider;

}  // namespace qv
