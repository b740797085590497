/*
 * Times one GET through a probe core's local inbound and turns the outcome, good or bad, into a
 * ConfigProbeResult. An https target is reached by a CONNECT, a TLS handshake inside that tunnel
 * and a GET, which is repeated on the same connection to time its reuse; an http target is asked
 * for directly, with the inbound as its proxy. The readers share one buffer per connection and
 * must take their bytes off it in order, head before body. Failures travel as exceptions and
 * become fixed texts at the end, and a time limit applies to each network step, not to the whole
 * request.
 */
#include "probes/config_probe/config_probe_request.h"

#include <gio/gio.h>
#include <glib.h>

#include <algorithm>
#include <cctype>
#include <stdexcept>

#include <fmt/format.h>

#include "platform/async/cancel_token.h"
#include "platform/async/errors.h"
#include "platform/async/gio_bridge.h"
#include "platform/async/gobject_ref.h"
#include "platform/async/microtask.h"
#include "platform/async/timer.h"
#include "platform/crypto/crypto.h"
#include "probes/tally/probe_error_tally.h"
#include "probes/transport/socket_io.h"

namespace qv {
namespace {

using async::GObjectRef;

// The inbound answered the CONNECT with something other than 200.
class TunnelRefused : public std::runtime_error {
 public:
  TunnelRefused() : std::runtime_error("the probe inbound refused the tunnel") {}
};
// The connection failed or closed under the request.
class ProbeSocketError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};
// The TLS handshake failed.
class ProbeTlsError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};
// Thrown in place of async::TimeoutError once the work under it has been cancelled. Keeping it a
// type of its own lets openTunnel tell a slow handshake from a failed one.
class ProbeTimeout : public std::runtime_error {
 public:
  ProbeTimeout() : std::runtime_error("config probe timeout") {}
};
// The answer could not be read as HTTP.
class MalformedAnswer : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The size is checked before each read, so a buffer may pass this limit by one read of up to 16384
// bytes. It bounds chunk size lines and trailers as well as heads.
constexpr std::size_t kMaxHead = 65536;

struct Target {
  bool https = false;
  std::string host;
  int port = 0;
  // Holds the query too, and is "/" when the URL has no path, since a request line needs one.
  std::string path;
  std::string authority;  // host[:port] as the Host header carries it
};

Target parseTarget(const std::string& url) {
  GError* error = nullptr;
  GUri* uri = g_uri_parse(url.c_str(), G_URI_FLAGS_NONE, &error);
  if (!uri) {
    const std::string text = error ? error->message : "unreadable";
    if (error) g_error_free(error);
    throw std::invalid_argument("probe target is not a URL: " + text);
  }
  Target t;
  const std::string scheme = g_uri_get_scheme(uri) ? g_uri_get_scheme(uri) : "";
  t.https = scheme == "https";
  if (!t.https && scheme != "http") {
    g_uri_unref(uri);
    throw std::invalid_argument("probe target is neither http nor https");
  }
  t.host = g_uri_get_host(uri) ? g_uri_get_host(uri) : "";
  // GLib returns -1 when the URL names no port; the scheme's default is then used for connecting
  // but left out of the authority.
  const int given = g_uri_get_port(uri);
  t.port = given > 0 ? given : (t.https ? 443 : 80);
  t.path = g_uri_get_path(uri) && *g_uri_get_path(uri) ? g_uri_get_path(uri) : "/";
  if (g_uri_get_query(uri)) t.path += std::string("?") + g_uri_get_query(uri);
  g_uri_unref(uri);
  // GLib gives an IPv6 host without its brackets. They are put back here, because "::1:443" could
  // not be split into host and port.
  const std::string hostText = t.host.find(':') != std::string::npos ? "[" + t.host + "]" : t.host;
  t.authority = given > 0 ? fmt::format("{}:{}", hostText, given) : hostText;
  return t;
}

// Basic credentials are split at the first colon, so the user name must not contain one;
// newProbeCredentials makes names that do not.
std::string basicAuth(const ProbeCredentials& c) {
  const std::string plain = c.user + ":" + c.password;
  return crypto::base64Encode(crypto::ByteView(reinterpret_cast<const std::uint8_t*>(plain.data()), plain.size()));
}

// One open connection and what was read ahead on it.
struct Connection {
  // After the handshake this is the TLS stream, so the same read and write helpers serve both
  // plain and encrypted connections.
  GObjectRef<GIOStream> stream;
  // Bytes that were read but not yet consumed. A read can run past the end of a head or body, and
  // the surplus must stay here for the next reader.
  std::string buffer;
  bool eof = false;
  // Cleared when the answer announces a close or when its body ends only with the connection. A
  // second request is sent only while this holds and eof is unset.
  bool reusable = true;
};

// Gives one step its own time limit. On expiry the token is cancelled, so the GIO operation
// underneath is called off too. The token is shared by the whole request, so nothing more can be
// done with it after that.
template <class T>
async::Future<T> bounded(async::Future<T> work, async::CancelToken token, async::Clock& clock) {
  auto limited = async::timeout(std::move(work), kConfigProbeRequestLimit, clock);
  try {
    T value = co_await limited;
    co_return value;
  } catch (const async::TimeoutError&) {
    token.cancel("time limit");
    throw ProbeTimeout();
  }
}

// The same for work without a result; the template above keeps the result in a variable of type T,
// which cannot be void.
async::Future<void> boundedVoid(async::Future<void> work, async::CancelToken token, async::Clock& clock) {
  auto limited = async::timeout(std::move(work), kConfigProbeRequestLimit, clock);
  try {
    co_await limited;
  } catch (const async::TimeoutError&) {
    token.cancel("time limit");
    throw ProbeTimeout();
  }
}

async::Future<void> writeAll(std::shared_ptr<Connection> c, std::string data, async::CancelToken token) {
  // GIO does not copy the data of an asynchronous write. Both callbacks hold the shared string, so
  // the bytes stay valid until the write has finished.
  auto text = std::make_shared<std::string>(std::move(data));
  GOutputStream* out = g_io_stream_get_output_stream(c->stream.get());
  auto writing = async::gioCall(
      [out, text](GCancellable* cancel, GAsyncReadyCallback cb, gpointer user) {
        g_output_stream_write_all_async(out, text->data(), text->size(), G_PRIORITY_DEFAULT, cancel, cb, user);
      },
      [text](GObject* source, GAsyncResult* result, GError** error) {
        gsize written = 0;
        g_output_stream_write_all_finish(G_OUTPUT_STREAM(source), result, &written, error);
      },
      token);
  co_await writing;
}

// Reads more into the buffer; false at end of file.
async::Future<bool> readMore(std::shared_ptr<Connection> c, async::CancelToken token) {
  GInputStream* in = g_io_stream_get_input_stream(c->stream.get());
  auto reading = async::gioCall(
      [in](GCancellable* cancel, GAsyncReadyCallback cb, gpointer user) {
        g_input_stream_read_bytes_async(in, 16384, G_PRIORITY_DEFAULT, cancel, cb, user);
      },
      [](GObject* source, GAsyncResult* result, GError** error) {
        GBytes* bytes = g_input_stream_read_bytes_finish(G_INPUT_STREAM(source), result, error);
        std::string chunk;
        if (bytes) {
          gsize size = 0;
          const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
          chunk.assign(data ? data : "", size);
          g_bytes_unref(bytes);
        }
        return chunk;
      },
      token);
  std::string chunk = co_await reading;
  // GIO reports the end of the stream as a read of zero bytes, so an empty chunk means that the
  // peer has closed.
  if (chunk.empty()) {
    c->eof = true;
    co_return false;
  }
  c->buffer += chunk;
  co_return true;
}

// The head up to its blank line, taken off the buffer.
async::Future<std::string> readHead(std::shared_ptr<Connection> c, async::CancelToken token, std::string closedText) {
  for (;;) {
    // The whole buffer is searched again after each read, since the blank line may arrive split
    // over two reads.
    const auto end = c->buffer.find("\r\n\r\n");
    if (end != std::string::npos) {
      // The 4 bytes of the blank line stay on the head, so parseHead finds a line end after every
      // header. Whatever follows is the start of the body and remains in the buffer.
      std::string head = c->buffer.substr(0, end + 4);
      c->buffer.erase(0, end + 4);
      co_return head;
    }
    if (c->buffer.size() > kMaxHead) throw MalformedAnswer("answer head too long");
    auto more = readMore(c, token);
    const bool got = co_await more;
    if (!got) throw ProbeSocketError(closedText);
  }
}

std::string lower(std::string text) {
  // The characters go through unsigned char because std::tolower is undefined for negative values,
  // which bytes above 127 can be.
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
  return text;
}

struct Head {
  int status = 0;
  bool http10 = false;
  // Absent is not the same as 0: with no length and no chunks the body runs until the connection
  // closes, while 0 means that there is no body to wait for.
  std::optional<std::uint64_t> length;
  bool chunked = false;
  bool close = false;
};

// Reads the status and the few headers that decide where the body ends and whether the connection
// survives. For "HTTP/1.1 204 No Content" the space is at index 8, so the code is the 3 characters
// from index 9. Expects a head as readHead returns it, with at least one line end.
Head parseHead(const std::string& head) {
  Head h;
  const auto lineEnd = head.find("\r\n");
  const std::string first = head.substr(0, lineEnd);
  const auto sp = first.find(' ');
  if (first.rfind("HTTP/1.", 0) != 0 || sp == std::string::npos || first.size() < sp + 4)
    throw MalformedAnswer("not an HTTP answer");
  h.http10 = first.rfind("HTTP/1.0", 0) == 0;
  const std::string code = first.substr(sp + 1, 3);
  // With all three characters known to be digits, the conversion below cannot throw.
  if (!std::all_of(code.begin(), code.end(), [](unsigned char ch) { return std::isdigit(ch); }))
    throw MalformedAnswer("no status code");
  h.status = std::stoi(code);
  std::size_t at = lineEnd + 2;
  bool keepAlive = false;
  while (at < head.size()) {
    const auto end = head.find("\r\n", at);
    // A line end right at the start of a line is the blank line that closes the head.
    if (end == std::string::npos || end == at) break;
    const std::string line = head.substr(at, end - at);
    at = end + 2;
    const auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    const std::string name = lower(line.substr(0, colon));
    std::string value = line.substr(colon + 1);
    // A value of blanks only becomes empty: the first erase removes everything, and in the second,
    // npos + 1 wraps to 0.
    value.erase(0, value.find_first_not_of(" \t"));
    value.erase(value.find_last_not_of(" \t") + 1);
    if (name == "content-length") {
      try {
        h.length = std::stoull(value);
      } catch (...) {
        throw MalformedAnswer("unreadable content-length");
      }
    } else if (name == "transfer-encoding") {
      h.chunked = lower(value).find("chunked") != std::string::npos;
    } else if (name == "connection") {
      const std::string v = lower(value);
      if (v.find("close") != std::string::npos) h.close = true;
      if (v.find("keep-alive") != std::string::npos) keepAlive = true;
    }
  }
  // HTTP/1.0 closes after the answer unless it says keep-alive; HTTP/1.1 stays open unless it says
  // close.
  if (h.http10 && !keepAlive) h.close = true;
  return h;
}

// Waits until at least count bytes are buffered but removes none. The caller has to erase them,
// and there may be more behind them.
async::Future<void> readExactly(std::shared_ptr<Connection> c, std::size_t count, async::CancelToken token) {
  while (c->buffer.size() < count) {
    auto more = readMore(c, token);
    const bool got = co_await more;
    if (!got) throw ProbeSocketError("the connection closed mid-body");
  }
}

// Returns the line without its line end, so an empty string stands for a blank line. The body
// reader relies on this to find the end of the trailers.
async::Future<std::string> readLine(std::shared_ptr<Connection> c, async::CancelToken token) {
  for (;;) {
    const auto end = c->buffer.find("\r\n");
    if (end != std::string::npos) {
      std::string line = c->buffer.substr(0, end);
      c->buffer.erase(0, end + 2);
      co_return line;
    }
    if (c->buffer.size() > kMaxHead) throw MalformedAnswer("chunk line too long");
    auto more = readMore(c, token);
    const bool got = co_await more;
    if (!got) throw ProbeSocketError("the connection closed mid-body");
  }
}

// Reads and drops the body the head announced.
async::Future<void> discardBody(std::shared_ptr<Connection> c, Head head, bool headRequest, async::CancelToken token) {
  // These answers have no body, whatever their headers say. Waiting for one would hold the
  // connection until the time limit.
  if (headRequest || head.status == 204 || head.status == 304 || head.status < 200) co_return;
  if (head.chunked) {
    for (;;) {
      auto line = readLine(c, token);
      const std::string sizeLine = co_await line;
      std::size_t size = 0;
      try {
        // The size is hexadecimal and may be followed by an extension after a semicolon: "1a;x=y"
        // gives 26. Without a semicolon the whole line is taken.
        size = std::stoul(sizeLine.substr(0, sizeLine.find(';')), nullptr, 16);
      } catch (...) {
        throw MalformedAnswer("unreadable chunk size");
      }
      // The chunk of size 0 ends the body, but trailer lines may follow. They are read up to their
      // blank line, or the next answer on this connection would begin with leftovers.
      if (size == 0) {
        for (;;) {
          auto trailer = readLine(c, token);
          const std::string t = co_await trailer;
          if (t.empty()) co_return;
        }
      }
      // Each chunk is followed by a line end of its own, so 2 more bytes are awaited and dropped:
      // 28 for a chunk of 26.
      auto body = readExactly(c, size + 2, token);
      co_await body;
      c->buffer.erase(0, size + 2);
    }
  }
  if (head.length) {
    // The bytes are dropped as they arrive, so a long body does not pile up in memory. With a
    // length of 20000 and 5000 bytes buffered, the first round leaves 15000.
    std::uint64_t left = *head.length;
    while (left > 0) {
      if (c->buffer.empty()) {
        auto more = readMore(c, token);
        const bool got = co_await more;
        if (!got) throw ProbeSocketError("the connection closed mid-body");
      }
      const auto take = std::min<std::uint64_t>(left, c->buffer.size());
      c->buffer.erase(0, take);
      left -= take;
    }
    co_return;
  }
  // Neither length nor chunks: the body runs to the end of the connection.
  c->reusable = false;
  // Here the closing of the connection marks a complete body, so the end of the stream is a normal
  // return and not an error.
  for (;;) {
    c->buffer.clear();
    auto more = readMore(c, token);
    const bool got = co_await more;
    if (!got) co_return;
  }
}

// Carries the refused certificate from the signal handler to openTunnel. It stays empty when the
// handshake failed for some other reason, and that is how the two are told apart.
struct CertificateSlot {
  GObjectRef<GTlsCertificate> recorded;
};

// GLib emits this signal when the certificate did not pass verification; returning FALSE keeps it
// refused. The certificate is only lent for the call, so a reference is taken for the later look
// at its dates.
gboolean refuseCertificate(GTlsConnection*, GTlsCertificate* peer, GTlsCertificateFlags, gpointer data) {
  static_cast<CertificateSlot*>(data)->recorded = GObjectRef<GTlsCertificate>::retain(peer);
  return FALSE;
}

// The text becomes Opened::tlsFailure, of which runRequest checks only the presence.
std::string describeGio(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const async::GioError& e) {
    return e.message();
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown";
  }
}

// The TCP connection to the probe inbound, as a GIO stream.
async::Future<std::shared_ptr<Connection>> openInbound(int port, async::Clock& clock) {
  auto address = parseSocketAddress("127.0.0.1", port);
  if (!address) throw std::invalid_argument("no inbound port");
  (void)clock;
  auto connecting = tcpConnect(*address, kConfigProbeRequestLimit, true);
  TcpConnectResult r = co_await connecting;
  if (r.timedOut) throw ProbeTimeout();
  if (!r.connected || !r.socket) throw ProbeSocketError("could not reach the probe inbound");
  GError* error = nullptr;
  // On success the GSocket owns the descriptor; on failure it does not, and r.socket still closes
  // it. That is why the release comes only after the check, and without it the descriptor would be
  // closed twice.
  GSocket* socket = g_socket_new_from_fd(r.socket->get(), &error);
  if (!socket) {
    const std::string text = error ? error->message : "no socket";
    if (error) g_error_free(error);
    throw ProbeSocketError(text);
  }
  r.socket->release();
  auto c = std::make_shared<Connection>();
  c->stream = GObjectRef<GIOStream>::adopt(G_IO_STREAM(g_socket_connection_factory_create_connection(socket)));
  // The connection holds its own reference to the socket, so the one from its creation is given up
  // here.
  g_object_unref(socket);
  co_return c;
}

// Holds either a connection or a tlsFailure. Failures before the handshake and time-outs are
// thrown and never arrive in this form.
struct Opened {
  std::shared_ptr<Connection> connection;
  std::optional<std::string> tlsFailure;  // the handshake's error text
  GObjectRef<GTlsCertificate> certificate;
};

// Connects to the inbound, asks it for a tunnel to the target and runs the TLS handshake through
// it. A failed handshake is returned and not thrown, because the caller needs the certificate to
// tell its cause.
async::Future<Opened> openTunnel(const ConfigProbeRequestOptions& options, int port, const Target& target,
                                 const ProbeCredentials& credentials, async::CancelToken token, async::Clock& clock) {
  auto opening = openInbound(port, clock);
  std::shared_ptr<Connection> c = co_await opening;
  // CONNECT needs an explicit port, so this text carries it even where Target::authority leaves
  // the default out.
  const std::string authority = fmt::format("{}:{}", target.host.find(':') != std::string::npos ? "[" + target.host + "]"
                                                                                                : target.host,
                                            target.port);
  const std::string connect = "CONNECT " + authority + " HTTP/1.1\r\nHost: " + authority + "\r\n" +
                              "Proxy-Authorization: Basic " + basicAuth(credentials) + "\r\n\r\n";
  auto sending = boundedVoid(writeAll(c, connect, token), token, clock);
  co_await sending;
  auto heading = bounded(readHead(c, token, "the probe inbound closed the tunnel"), token, clock);
  const std::string head = co_await heading;
  // Latin-1 text; only the status field matters.
  const std::string first = head.substr(0, head.find("\r\n"));
  // Splitting skips runs of spaces, so "HTTP/1.1 200 OK" and an answer without a reason phrase
  // both have the status in the second field.
  std::vector<std::string> fields;
  std::size_t at = 0;
  while (at < first.size()) {
    const auto sp = first.find(' ', at);
    const auto end = sp == std::string::npos ? first.size() : sp;
    if (end > at) fields.push_back(first.substr(at, end - at));
    at = end + 1;
  }
  if (fields.size() < 2 || fields[1] != "200") throw TunnelRefused();

  GError* error = nullptr;
  GSocketConnectable* identity = g_network_address_new(target.host.c_str(), static_cast<guint16>(target.port));
  GIOStream* tls = g_tls_client_connection_new(c->stream.get(), identity, &error);
  g_object_unref(identity);
  if (!tls) {
    const std::string text = error ? error->message : "no TLS";
    if (error) g_error_free(error);
    throw ProbeTlsError(text);
  }
  auto tlsRef = GObjectRef<GIOStream>::adopt(tls);
  // A CA file replaces the system's trust for this connection; with an empty path the system's own
  // database stays in use.
  if (!options.trustedCaFile.empty()) {
    GTlsDatabase* db = g_tls_file_database_new(options.trustedCaFile.c_str(), &error);
    if (!db) {
      const std::string text = error ? error->message : "no CA";
      if (error) g_error_free(error);
      throw std::invalid_argument("unreadable CA file: " + text);
    }
    g_tls_connection_set_database(G_TLS_CONNECTION(tls), db);
    g_object_unref(db);
  }
  // Whatever else happens below, the handler is gone before the slot is.
  auto slot = std::make_unique<CertificateSlot>();
  const gulong handler = g_signal_connect(tls, "accept-certificate", G_CALLBACK(refuseCertificate), slot.get());
  // Locals are destroyed in reverse order, so this guard, declared after the slot and the stream
  // reference, runs first on an early exit.
  struct Disconnect {
    GIOStream* tls;
    gulong id;
    ~Disconnect() { g_signal_handler_disconnect(tls, id); }
  } guard{tls, handler};
  auto handshaking = async::gioCall(
      [tls](GCancellable* cancel, GAsyncReadyCallback cb, gpointer user) {
        g_tls_connection_handshake_async(G_TLS_CONNECTION(tls), G_PRIORITY_DEFAULT, cancel, cb, user);
      },
      [](GObject* source, GAsyncResult* result, GError** err) {
        g_tls_connection_handshake_finish(G_TLS_CONNECTION(source), result, err);
      },
      token);
  auto limited = boundedVoid(std::move(handshaking), token, clock);
  Opened opened;
  try {
    co_await limited;
  } catch (const ProbeTimeout&) {
    // A time-out is passed on as it is; the next clause would otherwise report it as a failed
    // handshake.
    throw;
  } catch (...) {
    // The connection stays null on this path, so the caller has nothing to close, and the TLS
    // stream goes with its local reference.
    opened.tlsFailure = describeGio(std::current_exception());
    opened.certificate = std::move(slot->recorded);
    co_return opened;
  }
  auto wrapped = std::make_shared<Connection>();
  wrapped->stream = std::move(tlsRef);
  wrapped->buffer = std::move(c->buffer);
  opened.connection = wrapped;
  co_return opened;
}

// Compares whole Unix seconds, both ends inclusive: with an end of 1000, 1000 is still valid and
// 1001 is not. A date missing from the certificate sets no limit. The getters hand over a
// reference, which is released after use.
bool certificateOutOfDate(GTlsCertificate* certificate, std::chrono::system_clock::time_point now) {
  GDateTime* before = g_tls_certificate_get_not_valid_before(certificate);
  GDateTime* after = g_tls_certificate_get_not_valid_after(certificate);
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
  bool outside = false;
  if (before) {
    outside = outside || seconds < g_date_time_to_unix(before);
    g_date_time_unref(before);
  }
  if (after) {
    outside = outside || seconds > g_date_time_to_unix(after);
    g_date_time_unref(after);
  }
  return outside;
}

struct Exchange {
  int status = 0;
  std::int64_t ms = 0;
};

// Joins writing and waiting for the head into one piece of work, so that a single time limit
// covers both.
async::Future<std::string> sendAndReadHead(std::shared_ptr<Connection> c, std::string request, async::CancelToken token) {
  auto written = writeAll(c, std::move(request), token);
  co_await written;
  auto heading = readHead(c, token, "the connection closed before its answer");
  std::string head = co_await heading;
  co_return head;
}

// The time runs from the caller's start to the last byte of the body. The caller thus decides what
// is measured: connection set-up included for the first request, the bare round trip for the
// second. The body has to be read to its end, or its remains would be taken for the head of the
// next answer.
async::Future<Exchange> getOnce(std::shared_ptr<Connection> c, std::string request, async::MonoTime started,
                                async::CancelToken token, async::Clock& clock) {
  auto sending = bounded(sendAndReadHead(c, std::move(request), token), token, clock);
  const std::string headText = co_await sending;
  const Head head = parseHead(headText);
  if (head.close) c->reusable = false;
  auto body = boundedVoid(discardBody(c, head, false, token), token, clock);
  co_await body;
  co_return Exchange{head.status, wholeMillis(started, clock.monotonicNow())};
}

// Maps an exception to the short text kept in the result; socket details are dropped, so equal
// failures read alike.
ConfigProbeResult failureOf(const std::exception_ptr& error) {
  ConfigProbeResult r;
  try {
    std::rethrow_exception(error);
  } catch (const ProbeTimeout&) {
    r.error = "config probe timeout";
  } catch (const ProbeSocketError&) {
    r.error = "config probe socket error";
  } catch (const async::GioError& e) {
    // A TLS error can still surface after the handshake, while the GET is read or written, and is
    // reported like a failed handshake.
    if (e.domain() == G_TLS_ERROR) {
      r.error = "no tunnel through config (tls handshake)";
    } else {
      r.error = "config probe socket error";
    }
  } catch (...) {
    // Everything without a clause above lands here, among it a refused CONNECT, an unreadable
    // answer and a bad target URL. These are also recorded in the error tally, as the text alone
    // does not tell them apart.
    recordProbeError("config probe request", error);
    r.error = "config probe error";
  }
  return r;
}

// The parameters are taken by value, so they live in the coroutine's frame and stay valid across
// every suspension.
async::Future<ConfigProbeResult> runRequest(ConfigProbeRequestOptions options, int port, std::string url,
                                            ProbeCredentials credentials) {
  async::Clock& clock = options.clock ? *options.clock : async::currentClock();
  async::CancelToken token;
  std::shared_ptr<Connection> connection;
  // Closed forcibly on every way out.
  struct Closer {
    async::CancelToken token;
    std::shared_ptr<Connection>* c;
    // The pointer leads to the connection variable itself, so the guard sees whatever was assigned
    // later. It is still null when opening failed, and then there is nothing to close.
    ~Closer() {
      if (*c && (*c)->stream) g_io_stream_close((*c)->stream.get(), nullptr, nullptr);
    }
  } closer{token, &connection};
  try {
    const Target target = parseTarget(url);
    // Taken before the connection is opened, so the reported time includes the TCP connect and,
    // for https, the CONNECT and the handshake.
    const auto started = clock.monotonicNow();
    std::string request;
    if (target.https) {
      auto opening = openTunnel(options, port, target, credentials, token, clock);
      Opened opened = co_await opening;
      if (opened.tlsFailure) {
        ConfigProbeResult r;
        // A recorded certificate means that verification refused it. The mark separates this from
        // a handshake that broke off, and the device's clock then decides between the two texts.
        if (opened.certificate) {
          r.certificateProblem = true;
          const auto now = options.wallNow ? options.wallNow() : std::chrono::system_clock::now();
          r.error = certificateOutOfDate(opened.certificate.get(), now)
                        ? "config probe certificate not valid at this device's time"
                        : "config probe certificate rejected";
        } else {
          r.error = "no tunnel through config (tls handshake)";
        }
        co_return r;
      }
      connection = opened.connection;
      // Inside the tunnel the request goes to the page itself, so it carries a bare path and no
      // proxy credentials, which are meant for the inbound alone.
      request = "GET " + target.path + " HTTP/1.1\r\nHost: " + target.authority + "\r\n\r\n";
    } else {
      auto opening = openInbound(port, clock);
      connection = co_await opening;
      // Without a tunnel the inbound reads this request as a proxy, so it needs the full URL and
      // the credentials.
      request = "GET http://" + target.authority + target.path + " HTTP/1.1\r\nHost: " + target.authority +
                "\r\nProxy-Authorization: Basic " + basicAuth(credentials) + "\r\n\r\n";
    }
    auto first = getOnce(connection, request, started, token, clock);
    const Exchange answer = co_await first;
    ConfigProbeResult r;
    // Redirects count as an answer and are not followed: a 302 shows that traffic came back, while
    // 404 or 500 is an error.
    if (answer.status < 200 || answer.status > 399) {
      r.error = fmt::format("no tunnel through config (http {})", answer.status);
      co_return r;
    }
    r.ms = answer.ms;
    // Reuse is measured for https alone, and only on a connection that is still open after the
    // first answer.
    if (target.https && connection->reusable && !connection->eof) {
      auto yielded = async::yieldNow();
      co_await yielded;
      try {
        // The second stopwatch starts after the yield, so time given to other work is not counted.
        auto again = getOnce(connection, request, clock.monotonicNow(), token, clock);
        const Exchange second = co_await again;
        // A bad second answer leaves only the reuse time empty; the time from the first request
        // stands.
        if (second.status >= 200 && second.status <= 399) r.reuseMs = second.ms;
      } catch (...) {
        // A kept-alive connection that did not answer again leaves the reuse unmeasured.
      }
    }
    co_return r;
  } catch (...) {
    co_return failureOf(std::current_exception());
  }
}

}  // namespace

// Makes fresh random credentials at each call: 4 bytes give a user of "probe-" and 8 hex digits,
// 16 bytes a password of 32. Hex digits need no escaping and contain no colon, which Basic
// authentication requires of the user.
ProbeCredentials newProbeCredentials() {
  const auto user = crypto::randomBytes(4);
  const auto pass = crypto::randomBytes(16);
  auto lowerHex = [](const crypto::Bytes& b) { return lower(crypto::hexEncode(crypto::ByteView(b.data(), b.size()))); };
  return ProbeCredentials{"probe-" + lowerHex(user), lowerHex(pass)};
}

// A time alone is not enough: a location measured over plain HTTP after a refused certificate has
// one too, but keeps its mark and stays unverified.
bool isConfigVerified(const ConfigProbeResult& result) { return result.ms.has_value() && !result.certificateProblem; }

async::Future<ConfigProbeResult> configProbeRequest(ConfigProbeRequestOptions options, int inboundPort, std::string url,
                                                    ProbeCredentials credentials) {
  return runRequest(std::move(options), inboundPort, std::move(url), std::move(credentials));
}

}  // namespace qv
