#pragma once
// A scriptable HTTP(S) and WebSocket server on 127.0.0.1 for tests.
//
// The server runs on a thread of its own with its own GLib main context, so it answers even
// while the test thread is blocked or pumping a different loop. Handlers are therefore called
// on the server thread: state they share with the test must be atomic or read through the
// server's own request capture (which is locked).
//
// Every instance listens on a free port of its own; HTTPS mode uses a throwaway CA and server
// certificate generated once per test process (the CA file is what the client under test is
// given to trust).

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qv::test {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct CapturedPart {
  std::string name;         // the form field name
  std::string filename;     // empty for a plain field
  std::string contentType;  // empty when the part carried none
  std::string body;
};

struct CapturedRequest {
  std::string method;
  std::string path;                           // decoded path, without the query
  std::string query;                          // the raw query text, without "?"
  std::map<std::string, std::string> params;  // the query decoded as form parameters
  HeaderList headers;                         // in the order received
  std::string body;
  std::vector<CapturedPart> parts;            // a multipart/form-data body, split
  bool websocket = false;                     // the handshake of the WebSocket echo endpoint

  // First value of a header, compared without case; empty when absent.
  std::string header(std::string_view name) const;
  bool hasHeader(std::string_view name) const;
  std::size_t headerCount(std::string_view name) const;
};

// Holds back the replies given it until the test opens it: "this answer arrives after that
// one" without a delay that a loaded machine could overtake. Open it before the server goes.
class ReplyGate {
 public:
  ReplyGate();
  // Sends every reply held so far, and from now on lets replies through at once.
  void open();
  // The requests whose reply has reached the gate (held or let through).
  std::size_t reached() const;

  struct State;
  std::shared_ptr<State> state() const { return state_; }

 private:
  std::shared_ptr<State> state_;
};

// What the server does with one request.
struct Reply {
  enum class Behaviour {
    answer,        // status, headers and body (after `delay`)
    neverAnswer,   // read the request, then send nothing until the server goes away
    stallMidBody,  // announce the whole body, send `sendBytes` of it, then nothing more
    closeMidBody,  // announce the whole body, send `sendBytes` of it, then close the socket
    close,         // close the socket without any answer
  };

  int status = 200;
  HeaderList headers;
  std::string body;
  std::string contentType = "text/plain; charset=utf-8";  // used when `body` is not empty
  Behaviour behaviour = Behaviour::answer;
  std::chrono::milliseconds delay{0};
  std::size_t sendBytes = 0;  // for the two mid-body behaviours
  // Send the body with chunked transfer encoding (no content-length), in pieces of this
  // many bytes; 0 sends it with its length.
  std::size_t chunkSize = 0;
  // Held until this gate opens (then answered as given).
  std::shared_ptr<ReplyGate::State> gate;

  static Reply text(int status, std::string body);
  static Reply json(int status, std::string body);
  static Reply redirect(int status, std::string location);
  static Reply never();
  static Reply stallAfter(std::string body, std::size_t sendBytes);
  static Reply closeAfter(std::string body, std::size_t sendBytes);
  static Reply dropConnection();
  // `then`, held until the gate opens.
  static Reply gated(const ReplyGate& gate, Reply then);
};

using Handler = std::function<Reply(const CapturedRequest&)>;

// The throwaway certificate material of HTTPS mode.
struct TestCertificates {
  std::string caFile;      // PEM of the CA that signed the server certificate
  std::string certFile;    // PEM of the server certificate (SAN 127.0.0.1 and localhost)
  std::string keyFile;     // PEM of its key
};

// Generated once per process with the openssl program; throws when that fails.
const TestCertificates& testCertificates();
// A server certificate signed by testCertificates()'s CA whose names are 127.0.0.1, localhost
// and `names`; made once per process for each list of names.
TestCertificates testCertificatesNamed(const std::vector<std::string>& names);

// Waiting on what the server saw from the test thread: support/gtk_test.h's pumpUntil wakes
// the loop regularly, so conditions changed on the server thread are seen.

// A port on 127.0.0.1 where a TCP connect neither completes nor fails: the listener's accept
// queue is kept full, so the kernel drops every further SYN. For connect time-outs.
class UnansweredListener {
 public:
  UnansweredListener();
  ~UnansweredListener();
  UnansweredListener(const UnansweredListener&) = delete;
  UnansweredListener& operator=(const UnansweredListener&) = delete;
  std::uint16_t port() const { return port_; }

 private:
  int listenFd_ = -1;
  int fillerFd_ = -1;
  std::uint16_t port_ = 0;
};

// One open socket of a scripted WebSocket endpoint (LoopbackServer::onWebsocket). Its calls run
// on the server thread, from the route's callbacks.
class WsPeer {
 public:
  virtual ~WsPeer() = default;
  virtual void sendText(const std::string& text) = 0;
  virtual void close(int code, const std::string& reason) = 0;
};

// A scripted WebSocket endpoint. Its callbacks run on the server thread.
struct WsRoute {
  // 0 answers the handshake with the upgrade; any other value is the status of a refusal
  // without one. Unset: every handshake is upgraded.
  std::function<int(const CapturedRequest&)> check;
  // How long the handshake's answer is held back (after the check); unset: not at all.
  std::function<std::chrono::milliseconds(const CapturedRequest&)> delay;
  std::function<void(WsPeer&, const CapturedRequest&)> opened;
  std::function<void(WsPeer&, const std::string&)> text;
};

class LoopbackServer {
 public:
  struct Options {
    bool https = false;
    // When above 0 the WebSocket echo endpoint pings every client at this interval (seconds).
    unsigned wsPingIntervalSeconds = 0;
    // An IPv4 address of this machine to listen on instead of 127.0.0.1 (its urls name it).
    std::string address;
    // A fixed port instead of a free one (a test alone in a network namespace of its own can
    // take the well-known ports).
    std::uint16_t port = 0;
    // DNS names the HTTPS certificate carries besides 127.0.0.1 and localhost ("*.example.com"
    // for a sub-domain); the certificate is signed by the same test CA.
    std::vector<std::string> certificateNames;
  };

  LoopbackServer();
  explicit LoopbackServer(Options options);
  ~LoopbackServer();
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  // A route for one method ("" for any) and one exact path. A later route for the same method
  // and path replaces the earlier one. Unrouted requests get 404.
  void on(std::string method, std::string path, Handler handler);
  void on(std::string method, std::string path, Reply reply);
  void onAny(std::string path, Reply reply) { on("", std::move(path), std::move(reply)); }

  // A scripted WebSocket endpoint at one exact path; handshakes there are captured (with
  // `websocket` set and the query's parameters) whether upgraded or not.
  void onWebsocket(std::string path, WsRoute route);

  std::uint16_t port() const { return port_; }
  bool https() const { return options_.https; }
  // "http(s)://127.0.0.1:<port>" followed by the path.
  std::string url(std::string_view path = "/") const;
  // "ws(s)://127.0.0.1:<port>" followed by the path. The echo endpoint at "/ws" sends every
  // frame back as it came, except two text commands: "close:<code>:<reason>" closes with that
  // code and reason, and "drop" cuts the connection without a close frame. Any other path
  // is an ordinary route (a Reply::never() route is a server that never upgrades).
  std::string wsUrl(std::string_view path = "/ws") const;
  // Empty unless in HTTPS mode.
  std::string caFile() const;

  std::vector<CapturedRequest> requests() const;
  std::size_t requestCount() const;
  CapturedRequest lastRequest() const;  // throws when none arrived yet
  void clearRequests();

  // WebSocket echo endpoint counters.
  std::size_t wsConnections() const;
  std::size_t wsPongsReceived() const;
  // Sockets of the echo and scripted endpoints that are open now.
  std::size_t wsOpenConnections() const;
  // Sends a text frame on every open socket of the scripted endpoint at `path`, from the
  // server's thread; returns once it is sent, with the number of sockets it went to.
  std::size_t wsSendText(const std::string& path, const std::string& text);
  std::vector<std::pair<bool, std::string>> wsMessagesReceived() const;  // (binary, payload)

  struct Impl;

 private:
  Options options_;
  std::uint16_t port_ = 0;
  std::unique_ptr<Impl> impl_;
};

// A plain TCP client of 127.0.0.1:<port>: the connected socket, or -1 when nothing listens.
int connectLoopback(int port);
// Sends `request` to 127.0.0.1:<port> and returns everything the peer sends until it closes
// (or is silent for 10 s); "(refused)" when nothing listens.
std::string talkOverLoopback(int port, const std::string& request);

}  // namespace qv::test
