#pragma once
// A WebSocket client over libsoup: a bounded opening handshake, text and binary frames,
// keep-alive pings with their pongs, close codes and reasons, and a forced drop.
//
// Incoming frames arrive on one single-subscription stream (kept until it is listened to).
// The stream ends when the socket is closed, by either side or by drop(); a socket failure is
// delivered as an error event (WsError) just before the end. Main thread only.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "platform/async/cancel_token.h"
#include "platform/async/clock.h"
#include "platform/async/future.h"
#include "platform/async/stream.h"

namespace qv::ws {

using Duration = async::Duration;

struct WsEvent {
  enum class Kind { text, binary, pong };
  Kind kind = Kind::text;
  std::string data;  // the payload; empty for a pong
  bool operator==(const WsEvent&) const = default;
};

class WsError : public std::runtime_error {
 public:
  enum class Kind {
    connectTimeout,     // no TCP connection within the connect time-out
    handshakeTimeout,   // the opening handshake did not finish within its limit
    handshakeRefused,   // the server answered, but not with an upgrade (see status())
    badCertificate,     // the server's certificate was not trusted
    connection,         // refused, unreachable, reset, or an error on an open socket
    cancelled,          // the connect was cancelled through its token
    notOpen,            // a send on a socket that is not open
    invalidArgument,    // a bad URL, header or text payload
  };
  WsError(Kind kind, std::string detail, std::optional<int> status = std::nullopt);
  Kind kind() const { return kind_; }
  // The HTTP status of a refused handshake.
  std::optional<int> status() const { return status_; }

 private:
  Kind kind_;
  std::optional<int> status_;
};

struct ConnectOptions {
  std::string url;  // ws:// or wss://
  std::vector<std::pair<std::string, std::string>> headers;
  std::optional<std::string> origin;  // sent as the "Origin" header
  std::vector<std::string> protocols;
  std::optional<Duration> connectTimeout;    // until the TCP connection stands
  std::optional<Duration> handshakeTimeout;  // the whole opening handshake
  // Pings the peer this often (whole seconds, at least 1) while open; unset: no pings.
  std::optional<std::chrono::seconds> pingInterval;
  // PEM files of CAs trusted in addition to the system's.
  std::vector<std::string> extraTrustedCaFiles;
  async::CancelToken cancelToken;
  async::Clock* clock = nullptr;  // unset: async::currentClock()
};

class WebSocket {
 public:
  // Opens the socket. On a time-out the half-open connection is dropped by force, and one
  // that still completes afterwards is closed at once.
  static async::Future<std::shared_ptr<WebSocket>> connect(ConnectOptions options);

  ~WebSocket();  // drops the connection when it is still open
  WebSocket(const WebSocket&) = delete;
  WebSocket& operator=(const WebSocket&) = delete;

  // The incoming frames and pongs; listen once.
  async::Stream<WsEvent> events() const;

  bool isOpen() const;
  // Throw WsError(notOpen) unless open; text must be valid UTF-8 (else invalidArgument).
  void sendText(const std::string& text);
  void sendBinary(const std::string& bytes);

  // Starts the closing handshake; the stream ends once the peer has answered it.
  void close(int code = 1000, const std::string& reason = {});
  // Cuts the connection at once, without a closing handshake; the stream ends now.
  void drop();

  // Once closed: the peer's (or our) close code, absent when none was exchanged.
  std::optional<int> closeCode() const;
  std::string closeReason() const;
  std::uint64_t pongsReceived() const;
  const std::string& protocol() const;

  struct Impl;

 private:
  explicit WebSocket(std::shared_ptr<Impl> impl);
  std::shared_ptr<Impl> impl_;
};

}  // namespace qv::ws
