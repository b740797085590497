#pragma once
// An HTTP client over libsoup: a base URL and default headers, per-request options, an
// interceptor chain, streamed downloads with a byte cap, uploads of files read while they are
// sent (FormPart::streamedFile) with their progress, and a proxy per client.
//
// Time-outs are our own timers on the client's Clock (a TestClock drives them in tests):
// connect (until the connection, TLS included, is ready), send (while the request is written,
// started again by every piece of the body that reaches the connection) and receive (for the
// answer's head, then for each body chunk). libsoup's own single time-out
// is switched off. Certificate checks stay on; a client may trust extra CA files on top of the
// system's.
//
// Main thread only. A client that is destroyed or closed cancels what it has in flight.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/async/clock.h"
#include "platform/async/future.h"
#include "platform/http/headers.h"
#include "platform/http/http_error.h"
#include "platform/http/interceptor.h"
#include "platform/http/request.h"
#include "platform/http/response.h"

namespace qv::http {

// Which proxy a client's connections go through.
struct ProxySetting {
  enum class Mode { system, direct, url };
  Mode mode = Mode::system;
  std::string url;  // "socks5://host:port", "socks4://...", "http://host:port"

  static ProxySetting system() { return {}; }
  static ProxySetting direct() { return {Mode::direct, {}}; }
  static ProxySetting via(std::string url) { return {Mode::url, std::move(url)}; }
};

struct ClientOptions {
  std::string baseUrl;
  Headers headers;
  std::optional<Duration> connectTimeout;
  std::optional<Duration> sendTimeout;
  std::optional<Duration> receiveTimeout;
  // Unset: a status from 200 to 299 is a success.
  std::function<bool(int)> validateStatus;
  bool followRedirects = true;
  ResponseType responseType = ResponseType::json;
  ProxySetting proxy;
  // PEM files of CAs trusted in addition to the system's, for this client only.
  std::vector<std::string> extraTrustedCaFiles;
  // Keep-alive connections idle this long are closed; unset: the library's default.
  std::optional<Duration> idleTimeout;
  // Unset: async::currentClock() at the time of each request.
  async::Clock* clock = nullptr;
};

struct DownloadOptions {
  // Refused on an announced length above it; cut off when the body runs past it.
  std::optional<std::uint64_t> maxBytes;
  // After each chunk: bytes so far, and the announced length when there is one.
  std::function<void(std::uint64_t received, std::optional<std::uint64_t> total)> onProgress;
};

class Client {
 public:
  // Throws std::invalid_argument for a proxy URL of another scheme or an unreadable CA file.
  explicit Client(ClientOptions options = {});
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  const ClientOptions& options() const;
  // Changes a default header for every later request (replacing its earlier value).
  void setDefaultHeader(std::string name, std::string value);
  void removeDefaultHeader(std::string_view name);
  void addInterceptor(std::shared_ptr<Interceptor> interceptor);

  // Sends through the whole interceptor chain. Fails with HttpError, or with what a hook threw.
  async::Future<Response> fetch(Request request);

  async::Future<Response> get(std::string path, Request options = {});
  async::Future<Response> head(std::string path, Request options = {});
  async::Future<Response> del(std::string path, Request options = {});
  async::Future<Response> post(std::string path, Body body = {}, Request options = {});
  async::Future<Response> put(std::string path, Body body = {}, Request options = {});
  async::Future<Response> patch(std::string path, Body body = {}, Request options = {});

  // Streams the body of `request` into `sink` chunk by chunk (nothing is held whole). The
  // answer comes back without its body. A sink that throws stops the transfer with that
  // failure; a body over the cap fails with DownloadTooLarge.
  async::Future<Response> download(Request request, std::function<void(std::string_view chunk)> sink,
                                   DownloadOptions options = {});

  // Cancels every call in flight; the client stays usable.
  void cancelAll();

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace qv::http
