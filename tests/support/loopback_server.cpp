/*
 * Runs an HTTP, HTTPS and WebSocket server on the loopback for tests, on a thread and GLib main
 * context of its own. Each request is copied into a captured record and matched to a registered
 * route, and the route's reply is then played out: whole, chunked, delayed, gated, stalled or cut
 * off. The test's thread and the server's thread share routes, records and counters under one
 * mutex, while libsoup objects are handled on the server's thread, where other threads send work
 * through the main context. Constructing a server blocks until it listens or throws, and
 * destroying it joins the thread. Certificates come from the openssl program on first need and are
 * kept for the process.
 */
#include "support/loopback_server.h"

#include <gio/gio.h>
#include <glib.h>
#include <glib/gstdio.h>
#include <libsoup/soup.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace qv::test {

namespace {

// Header names compare without regard to case. The size test comes first because std::equal is
// given only the start of `b` and would read past its end if `a` were longer; the ASCII folding
// keeps the result independent of the locale.
bool equalsNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return g_ascii_tolower(x) == g_ascii_tolower(y);
         });
}

// Takes ownership: the error is freed here, so a caller may pass it once and must not touch it
// afterwards. Null gives "unknown error".
std::string errorText(GError* error) {
  std::string text = error ? error->message : "unknown error";
  if (error) g_error_free(error);
  return text;
}

// Runs a program and fails loudly: certificate generation is a precondition of HTTPS tests.
void runOrThrow(const std::vector<std::string>& argv, const std::string& cwd) {
  // g_spawn_sync wants an array of char* ended by a null pointer. The pointers borrow from `argv`,
  // which outlives the call.
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  gchar* out = nullptr;
  gchar* err = nullptr;
  gint status = 0;
  GError* error = nullptr;
  const gboolean ok = g_spawn_sync(cwd.c_str(), args.data(), nullptr, G_SPAWN_SEARCH_PATH, nullptr,
                                   nullptr, &out, &err, &status, &error);
  // Copied before the buffers are freed, since the program's own error text goes into the
  // exception below. When the program could not be started `err` may still be null, hence the
  // fallback.
  std::string errText = err ? err : "";
  g_free(out);
  g_free(err);
  if (!ok) throw std::runtime_error("cannot run " + argv[0] + ": " + errorText(error));
  // Starting the program and its success are separate: g_spawn_sync returns true for a program
  // that ran and exited with, say, status 1, which is caught here.
  if (!g_spawn_check_wait_status(status, &error)) {
    throw std::runtime_error(argv[0] + " failed: " + errorText(error) + ": " + errText);
  }
}

void writeFile(const std::string& path, const std::string& text) {
  GError* error = nullptr;
  if (!g_file_set_contents(path.c_str(), text.data(), static_cast<gssize>(text.size()), &error)) {
    throw std::runtime_error("cannot write " + path + ": " + errorText(error));
  }
}

// Owns the temporary folder of certificates and deletes it when destroyed. An empty `dir` means
// that no folder was made, so a failure before that point removes nothing.
struct CertificateDir {
  std::string dir;
  TestCertificates files;
  ~CertificateDir() {
    if (dir.empty()) return;
    // Only flat files live here: the CA, the default server certificate and the named ones.
    if (GDir* files = g_dir_open(dir.c_str(), 0, nullptr)) {
      while (const char* name = g_dir_read_name(files)) g_remove((dir + "/" + name).c_str());
      g_dir_close(files);
    }
    g_rmdir(dir.c_str());
  }
};

std::string extensionsFor(const std::vector<std::string>& names) {
  std::string san = "IP:127.0.0.1,DNS:localhost";
  for (const auto& name : names) san += ",DNS:" + name;
  return "subjectAltName=" + san + "\n"
         "basicConstraints=critical,CA:FALSE\n"
         "keyUsage=critical,digitalSignature\n"
         "extendedKeyUsage=serverAuth\n";
}

// A server key and certificate `stem`.pem/.key in `d`, signed by the CA there.
void makeServerCertificate(const std::string& d, const std::string& stem, const std::vector<std::string>& names) {
  writeFile(d + "/" + stem + ".ext", extensionsFor(names));
  // First a key and a signing request, then the CA's signature on it. The file names are relative
  // because both commands run with `d` as their working folder, and -nodes leaves the key
  // unencrypted so that it loads without a passphrase.
  runOrThrow({"openssl", "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
              "-keyout", stem + ".key", "-out", stem + ".csr", "-subj", "/CN=127.0.0.1"},
             d);
  // Needs ca.pem and ca.key in the folder already. The extensions are given here because they are
  // what the signed certificate carries; its two days lie within the three of the CA that
  // makeCertificates() creates.
  runOrThrow({"openssl", "x509", "-req", "-in", stem + ".csr", "-CA", "ca.pem", "-CAkey", "ca.key",
              "-CAcreateserial", "-out", stem + ".pem", "-days", "2", "-extfile", stem + ".ext"},
             d);
}

CertificateDir makeCertificates() {
  CertificateDir made;
  // g_mkdtemp replaces the X's in this very string, so it has to be a writable copy, and it holds
  // the real folder name only after the call.
  gchar* tmpl = g_build_filename(g_get_tmp_dir(), "qv-test-ca-XXXXXX", nullptr);
  if (!g_mkdtemp(tmpl)) {
    g_free(tmpl);
    throw std::runtime_error("cannot make a temporary folder for test certificates");
  }
  // Set before openssl runs: if one of the next steps throws, the destructor of `made` already
  // knows which folder to remove.
  made.dir = tmpl;
  g_free(tmpl);
  const std::string& d = made.dir;
  runOrThrow({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
              "-nodes", "-keyout", "ca.key", "-out", "ca.pem", "-days", "3", "-subj",
              "/CN=Loopback Test CA", "-addext", "basicConstraints=critical,CA:TRUE", "-addext",
              "keyUsage=critical,keyCertSign,cRLSign"},
             d);
  makeServerCertificate(d, "server", {});
  made.files = TestCertificates{d + "/ca.pem", d + "/server.pem", d + "/server.key"};
  return made;
}

}  // namespace

namespace {
const CertificateDir& certificateDir() {
  // Made by the first caller and shared for the rest of the process; the folder goes when statics
  // are destroyed. Concurrent first callers wait for the one that initialises it, and if that one
  // throws, the next call tries again.
  static const CertificateDir certificates = makeCertificates();
  return certificates;
}
}  // namespace

const TestCertificates& testCertificates() { return certificateDir().files; }

// Certificates with extra DNS names, signed by the same CA as the default one, so a client that
// trusts `caFile` accepts them all. The key is the list as given: {"a", "b"} and {"b", "a"} are
// two entries with a certificate each.
TestCertificates testCertificatesNamed(const std::vector<std::string>& names) {
  if (names.empty()) return testCertificates();
  static std::mutex mutex;
  static std::map<std::vector<std::string>, TestCertificates> made;
  // Held while openssl runs too, so a second thread asking for the same names waits and then finds
  // the finished entry instead of writing the same files.
  const std::lock_guard lock(mutex);
  if (auto found = made.find(names); found != made.end()) return found->second;
  const std::string& d = certificateDir().dir;
  // The map only grows, so its size gives a fresh stem: "named-0", then "named-1". After a failed
  // attempt nothing was added, and the next one reuses the stem and overwrites its files.
  const std::string stem = "named-" + std::to_string(made.size());
  makeServerCertificate(d, stem, names);
  return made[names] = TestCertificates{d + "/ca.pem", d + "/" + stem + ".pem", d + "/" + stem + ".key"};
}

// The first value under that name, in the order the headers were captured. A missing header and an
// empty one both give an empty string; hasHeader() tells them apart, and headerCount() shows
// repeats that this hides.
std::string CapturedRequest::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (equalsNoCase(key, name)) return value;
  }
  return {};
}

bool CapturedRequest::hasHeader(std::string_view name) const { return headerCount(name) > 0; }

std::size_t CapturedRequest::headerCount(std::string_view name) const {
  return static_cast<std::size_t>(std::count_if(headers.begin(), headers.end(), [&](const auto& h) {
    return equalsNoCase(h.first, name);
  }));
}

Reply Reply::text(int status, std::string body) {
  Reply r;
  r.status = status;
  r.body = std::move(body);
  return r;
}

Reply Reply::json(int status, std::string body) {
  Reply r = text(status, std::move(body));
  r.contentType = "application/json";
  return r;
}

Reply Reply::redirect(int status, std::string location) {
  Reply r;
  r.status = status;
  r.headers.emplace_back("Location", std::move(location));
  return r;
}

Reply Reply::never() {
  Reply r;
  r.behaviour = Behaviour::neverAnswer;
  return r;
}

// Announces the length of the whole body but sends only its first `sendBytes` bytes and then goes
// quiet: with 100 bytes and 40 to send, the client reads Content-Length 100, gets 40 and waits for
// the other 60.
Reply Reply::stallAfter(std::string body, std::size_t sendBytes) {
  Reply r = text(200, std::move(body));
  r.contentType = "application/octet-stream";
  r.behaviour = Behaviour::stallMidBody;
  r.sendBytes = sendBytes;
  return r;
}

// The same shortened body as stallAfter(), but the connection is cut after the part that is sent,
// so the client meets an early end instead of silence.
Reply Reply::closeAfter(std::string body, std::size_t sendBytes) {
  Reply r = stallAfter(std::move(body), sendBytes);
  r.behaviour = Behaviour::closeMidBody;
  return r;
}

Reply Reply::dropConnection() {
  Reply r;
  r.behaviour = Behaviour::close;
  return r;
}

// Shared between the gate and the replies made from it. `waiting` holds one closure for each reply
// that arrived while the gate was shut, and `reached` counts arrivals whether it was shut or open.
struct ReplyGate::State {
  mutable std::mutex mutex;
  bool open = false;
  std::size_t reached = 0;
  std::vector<std::function<void()>> waiting;
};

ReplyGate::ReplyGate() : state_(std::make_shared<State>()) {}

// Opens for good: replies waiting now are released and later ones pass straight through. The list
// is swapped out under the lock and run after it is let go, so a request arriving meanwhile is not
// held up; a second call finds the list empty.
void ReplyGate::open() {
  std::vector<std::function<void()>> waiting;
  {
    std::lock_guard lock(state_->mutex);
    state_->open = true;
    waiting.swap(state_->waiting);
  }
  for (auto& release : waiting) release();
}

std::size_t ReplyGate::reached() const {
  std::lock_guard lock(state_->mutex);
  return state_->reached;
}

// The reply keeps the shared state and not the gate itself, so copies of it handed out for several
// requests all meet the same gate.
Reply Reply::gated(const ReplyGate& gate, Reply then) {
  then.gate = gate.state();
  return then;
}

// Everything the server's thread works with. Plain data that both threads use is read and written
// under `mutex`; `server` and `sockets` belong to the server's thread, so a method called from a
// test must go through `context` to reach them.
struct LoopbackServer::Impl {
  struct Route {
    std::string method;
    std::string path;
    Handler handler;
  };

  LoopbackServer::Options options;
  GMainContext* context = nullptr;
  GMainLoop* loop = nullptr;
  SoupServer* server = nullptr;
  std::thread thread;

  mutable std::mutex mutex;
  std::condition_variable ready;
  bool started = false;
  std::string startError;
  // Written by start() without the lock, but before run() sets `started` under it. The constructor
  // reads it only after seeing `started`, which makes the value visible there.
  std::uint16_t port = 0;
  std::vector<Route> routes;
  std::vector<CapturedRequest> captured;
  std::vector<SoupWebsocketConnection*> sockets;  // server thread only
  struct ScriptedWs {
    Impl* self;
    WsRoute route;
  };
  // libsoup and the signal handlers keep raw pointers to these entries as their user data. Holding
  // them by unique_ptr keeps each at its address when the vector grows.
  std::vector<std::unique_ptr<ScriptedWs>> scriptedWs;  // added under the mutex, never removed
  std::size_t wsConnections = 0;
  std::size_t wsOpen = 0;
  std::size_t wsPongs = 0;
  std::vector<std::pair<bool, std::string>> wsMessages;

  // The body of the server's thread. The context becomes the thread's default before start(),
  // because libsoup attaches its sockets to the default context of the thread that listens.
  void run() {
    g_main_context_push_thread_default(context);
    std::string failure;
    try {
      start();
    } catch (const std::exception& e) {
      // An exception that left a thread's function would end the process, so its text is kept for
      // the constructor to throw again on the caller's thread.
      failure = e.what();
    }
    {
      std::lock_guard lock(mutex);
      started = true;
      startError = failure;
    }
    ready.notify_all();
    if (failure.empty()) g_main_loop_run(loop);
    // The handlers come off before the references are dropped: onWsClosed() erases from `sockets`,
    // which must not happen while this loop walks it.
    for (auto* socket : sockets) {
      g_signal_handlers_disconnect_by_data(socket, this);
      g_object_unref(socket);
    }
    sockets.clear();
    // Also reached when start() failed halfway, so start() can throw with `server` already set and
    // leave the release to this.
    if (server) {
      soup_server_disconnect(server);
      g_object_unref(server);
      server = nullptr;
    }
    // Let the disconnects finish their callbacks before the context goes away.
    while (g_main_context_iteration(context, FALSE)) {
    }
    g_main_context_pop_thread_default(context);
  }

  void start() {
    GError* error = nullptr;
    if (options.https) {
      const auto files = testCertificatesNamed(options.certificateNames);
      GTlsCertificate* cert =
          g_tls_certificate_new_from_files(files.certFile.c_str(), files.keyFile.c_str(), &error);
      // start() throws on each failure, and errorText() frees the GError as it builds the message.
      if (!cert) throw std::runtime_error("cannot load the test certificate: " + errorText(error));
      server = soup_server_new("tls-certificate", cert, nullptr);
      g_object_unref(cert);
    } else {
      server = soup_server_new(nullptr, nullptr);
    }
    soup_server_add_websocket_handler(server, "/ws", nullptr, nullptr, &Impl::onWebsocket, this, nullptr);
    // A null path makes this the handler for paths without one of their own. Routes are not
    // registered with libsoup but looked up in findRoute(), so they can be added while the server
    // runs.
    soup_server_add_handler(server, nullptr, &Impl::onRequest, this, nullptr);
    const auto flags = static_cast<SoupServerListenOptions>(
        SOUP_SERVER_LISTEN_IPV4_ONLY | (options.https ? SOUP_SERVER_LISTEN_HTTPS : 0));
    if (!options.address.empty()) {
      // Takes a numeric address only and looks up no names; "localhost" gives null here and so an
      // exception.
      GSocketAddress* at = g_inet_socket_address_new_from_string(options.address.c_str(), options.port);
      if (!at) throw std::runtime_error("not an address to listen on: " + options.address);
      // An address names its family: the family-only flag is for listen_local alone.
      const auto atFlags = static_cast<SoupServerListenOptions>(options.https ? SOUP_SERVER_LISTEN_HTTPS : 0);
      const gboolean listening = soup_server_listen(server, at, atFlags, &error);
      g_object_unref(at);
      if (!listening) throw std::runtime_error("cannot listen on " + options.address + ": " + errorText(error));
    } else if (!soup_server_listen_local(server, options.port, flags, &error)) {
      throw std::runtime_error("cannot listen on loopback: " + errorText(error));
    }
    // The port is read back from the server because port 0 in the options lets the system choose
    // one, and url() needs the real number.
    GSList* uris = soup_server_get_uris(server);
    if (!uris) throw std::runtime_error("server has no address");
    port = static_cast<std::uint16_t>(g_uri_get_port(static_cast<GUri*>(uris->data)));
    g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
  }

  // Copies a request out of libsoup's objects, which do not outlast it. `query` may be null, as it
  // is for WebSocket handshakes; then `params` stays empty and only the raw `query` string is
  // filled. A key repeated in the query appears once in `params`.
  static CapturedRequest capture(SoupServerMessage* msg, GHashTable* query) {
    CapturedRequest req;
    req.method = soup_server_message_get_method(msg);
    GUri* uri = soup_server_message_get_uri(msg);
    req.path = g_uri_get_path(uri);
    if (const char* q = g_uri_get_query(uri)) req.query = q;
    if (query) {
      GHashTableIter iter;
      gpointer key = nullptr;
      gpointer value = nullptr;
      g_hash_table_iter_init(&iter, query);
      while (g_hash_table_iter_next(&iter, &key, &value)) {
        req.params[static_cast<const char*>(key)] = value ? static_cast<const char*>(value) : "";
      }
    }
    SoupMessageHeaders* headers = soup_server_message_get_request_headers(msg);
    SoupMessageHeadersIter hiter;
    const char* name = nullptr;
    const char* value = nullptr;
    soup_message_headers_iter_init(&hiter, headers);
    while (soup_message_headers_iter_next(&hiter, &name, &value)) req.headers.emplace_back(name, value);

    SoupMessageBody* body = soup_server_message_get_request_body(msg);
    GBytes* bytes = soup_message_body_flatten(body);
    gsize size = 0;
    const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
    // GLib may return null for zero bytes, so the pointer is replaced before assign(). The
    // explicit size keeps zero bytes inside a binary body.
    req.body.assign(data ? data : "", size);
    const char* contentType = soup_message_headers_get_content_type(headers, nullptr);
    // The parts are an extra view of the body, which stays whole in `req.body`. When the multipart
    // body cannot be parsed, `parts` is left empty and the request is captured all the same.
    if (contentType && g_str_has_prefix(contentType, "multipart/")) {
      if (SoupMultipart* multipart = soup_multipart_new_from_message(headers, bytes)) {
        for (int i = 0; i < soup_multipart_get_length(multipart); ++i) {
          SoupMessageHeaders* partHeaders = nullptr;
          GBytes* partBody = nullptr;
          if (!soup_multipart_get_part(multipart, i, &partHeaders, &partBody)) continue;
          CapturedPart part;
          char* disposition = nullptr;
          GHashTable* params = nullptr;
          // The disposition and its parameter table belong to the caller and are freed below,
          // whereas the part's headers and bytes belong to `multipart` and are copied before it is
          // freed.
          if (soup_message_headers_get_content_disposition(partHeaders, &disposition, &params)) {
            if (const char* n = static_cast<const char*>(g_hash_table_lookup(params, "name"))) part.name = n;
            if (const char* f = static_cast<const char*>(g_hash_table_lookup(params, "filename"))) {
              part.filename = f;
            }
            g_free(disposition);
            g_hash_table_destroy(params);
          }
          if (const char* t = soup_message_headers_get_content_type(partHeaders, nullptr)) part.contentType = t;
          gsize partSize = 0;
          const auto* partData = static_cast<const char*>(g_bytes_get_data(partBody, &partSize));
          part.body.assign(partData ? partData : "", partSize);
          req.parts.push_back(std::move(part));
        }
        soup_multipart_free(multipart);
      }
    }
    g_bytes_unref(bytes);
    return req;
  }

  // Searches from the newest route back, so a test can override an earlier one: after on("GET",
  // "/a", x) and on("", "/a", y), a GET of /a gets y. The empty method matches them all, and the
  // path must be equal in full. The handler is returned as a copy so that it runs without the
  // lock.
  Handler findRoute(const CapturedRequest& req) {
    std::lock_guard lock(mutex);
    for (auto it = routes.rbegin(); it != routes.rend(); ++it) {
      if (it->path == req.path && (it->method.empty() || it->method == req.method)) return it->handler;
    }
    return nullptr;
  }

  static void onRequest(SoupServer*, SoupServerMessage* msg, const char*, GHashTable* query, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    CapturedRequest req = capture(msg, query);
    Handler handler = self->findRoute(req);
    {
      std::lock_guard lock(self->mutex);
      // Recorded before the handler runs, so a handler that looks at requests() finds its own
      // request there, and requests that get a 404 or no answer at all are counted too.
      self->captured.push_back(req);
    }
    Reply reply;
    if (handler) {
      // The caller is C code, through which a C++ exception must not pass; a throwing handler
      // becomes a 500 that carries its message.
      try {
        reply = handler(req);
      } catch (const std::exception& e) {
        reply = Reply::text(500, std::string("test handler threw: ") + e.what());
      }
    } else {
      reply = Reply::text(404, "no route");
    }
    self->apply(msg, std::move(reply));
  }

  // Shuts both directions down but does not close the descriptor, which libsoup still owns. The
  // client sees the connection end.
  static void shutdownSocket(SoupServerMessage* msg) {
    if (GSocket* socket = soup_server_message_get_socket(msg)) g_socket_shutdown(socket, TRUE, TRUE, nullptr);
  }

  static void writeHead(SoupServerMessage* msg, const Reply& reply) {
    soup_server_message_set_status(msg, static_cast<guint>(reply.status), nullptr);
    SoupMessageHeaders* headers = soup_server_message_get_response_headers(msg);
    bool hasType = false;
    // Headers are appended, so a name given twice, such as two Set-Cookie lines, is sent twice.
    for (const auto& [name, value] : reply.headers) {
      // A message has one date: a reply's own replaces the one the server stamped on it.
      if (equalsNoCase(name, "Date")) {
        soup_message_headers_replace(headers, name.c_str(), value.c_str());
        continue;
      }
      soup_message_headers_append(headers, name.c_str(), value.c_str());
      if (equalsNoCase(name, "Content-Type")) hasType = true;
    }
    // `contentType` is only a default: a Content-Type among the reply's own headers wins, and a
    // reply without a body gets none.
    if (!hasType && !reply.body.empty()) {
      soup_message_headers_replace(headers, "Content-Type", reply.contentType.c_str());
    }
  }

  struct Delayed {
    SoupServerMessage* msg;
    Reply reply;
    Impl* self;
  };

  struct Held {
    SoupServerMessage* msg;
    Reply reply;
    Impl* self;
  };

  // Decides how a reply is played out, on the server's thread. A gate comes first, then the
  // behaviour, and the delay counts only for an ordinary answer; a gated reply with a delay
  // therefore starts its delay when the gate opens.
  void apply(SoupServerMessage* msg, Reply reply) {
    // The gate is taken out of the reply, so that when apply() is called again after the release
    // the reply goes on to its behaviour instead of stopping here once more.
    if (auto gate = std::move(reply.gate)) {
      reply.gate.reset();
      // The same lock as in ReplyGate::open(): a reply either sees the gate open or is in
      // `waiting` before the list is swapped out, so none slips between the two.
      std::lock_guard lock(gate->mutex);
      ++gate->reached;
      if (!gate->open) {
        // Without the pause libsoup would send a response as soon as the handler returns. The
        // extra reference keeps the message alive until the release has run.
        soup_server_message_pause(msg);
        g_object_ref(msg);
        // Shared because a std::function must be copyable, and because the main context needs its
        // own handle on the same data after the closure is gone.
        auto held = std::make_shared<Held>(Held{msg, std::move(reply), this});
        // Runs on whichever thread opens the gate, so the real work is passed to the server's
        // context, where messages may be touched.
        gate->waiting.push_back([held] {
          g_main_context_invoke_full(
              held->self->context, G_PRIORITY_DEFAULT,
              [](gpointer p) -> gboolean {
                auto* h = static_cast<std::shared_ptr<Held>*>(p);
                // Resumed first: a reply that pauses again (a delay, never) keeps its own pause.
                soup_server_message_unpause((*h)->msg);
                (*h)->self->apply((*h)->msg, (*h)->reply);
                return G_SOURCE_REMOVE;
              },
              new std::shared_ptr<Held>(held),
              [](gpointer p) {
                auto* h = static_cast<std::shared_ptr<Held>*>(p);
                g_object_unref((*h)->msg);
                delete h;
              });
        });
        return;
      }
    }
    using B = Reply::Behaviour;
    switch (reply.behaviour) {
      case B::neverAnswer:
        // Paused with nothing to resume it, so the client gets no status line and waits until its
        // own time-out.
        soup_server_message_pause(msg);
        return;
      case B::close:
        // Paused first so that no response is written before the socket is shut down; the client
        // sees the end of the connection without a status line.
        soup_server_message_pause(msg);
        shutdownSocket(msg);
        return;
      case B::stallMidBody:
      case B::closeMidBody: {
        writeHead(msg, reply);
        SoupMessageHeaders* headers = soup_server_message_get_response_headers(msg);
        soup_message_headers_set_content_length(headers, static_cast<goffset>(reply.body.size()));
        // Capped at the body's size: with a body of 10 bytes, sendBytes 4 sends 4 and sendBytes 50
        // sends all 10. The length announced is 10 either way, and the body is left without
        // soup_message_body_complete(), so libsoup goes on waiting for the rest.
        const std::size_t sent = std::min(reply.sendBytes, reply.body.size());
        SoupMessageBody* body = soup_server_message_get_response_body(msg);
        if (sent > 0) soup_message_body_append(body, SOUP_MEMORY_COPY, reply.body.data(), sent);
        // With nothing to send no chunk is ever written and "wrote-chunk" would not fire, so the
        // end of the headers is the moment to cut instead.
        if (reply.behaviour == B::closeMidBody) {
          // Close only once what was promised has reached the socket.
          g_signal_connect(msg, sent > 0 ? "wrote-chunk" : "wrote-headers", G_CALLBACK(+[](SoupServerMessage* m) {
                             shutdownSocket(m);
                           }),
                           nullptr);
        }
        return;
      }
      case B::answer:
        break;
    }
    if (reply.delay.count() > 0) {
      soup_server_message_pause(msg);
      // Read before the reply is moved into `delayed`, after which `reply` no longer holds its
      // contents.
      const auto delayMs = static_cast<guint>(reply.delay.count());
      auto* delayed = new Delayed{msg, std::move(reply), this};
      g_object_ref(msg);
      GSource* source = g_timeout_source_new(delayMs);
      g_source_set_callback(
          source,
          [](gpointer p) -> gboolean {
            auto* d = static_cast<Delayed*>(p);
            // The response is filled in before the message is resumed, so libsoup finds it
            // complete when it goes on writing.
            d->self->finish(d->msg, d->reply);
            soup_server_message_unpause(d->msg);
            return G_SOURCE_REMOVE;
          },
          delayed,
          [](gpointer p) {
            auto* d = static_cast<Delayed*>(p);
            g_object_unref(d->msg);
            delete d;
          });
      // Attached to the server's own context, since the global default one is not run by this
      // thread. The context holds its own reference to the source, so the local one is dropped.
      g_source_attach(source, context);
      g_source_unref(source);
      return;
    }
    finish(msg, reply);
  }

  static void finish(SoupServerMessage* msg, const Reply& reply) {
    writeHead(msg, reply);
    SoupMessageBody* body = soup_server_message_get_response_body(msg);
    // A body of 10 bytes with chunkSize 4 goes out as chunks of 4, 4 and 2. An empty body yields
    // no chunk, only the end marker.
    if (reply.chunkSize > 0) {
      soup_message_headers_set_encoding(soup_server_message_get_response_headers(msg), SOUP_ENCODING_CHUNKED);
      for (std::size_t at = 0; at < reply.body.size(); at += reply.chunkSize) {
        const std::size_t n = std::min(reply.chunkSize, reply.body.size() - at);
        soup_message_body_append(body, SOUP_MEMORY_COPY, reply.body.data() + at, n);
      }
    } else if (!reply.body.empty()) {
      soup_message_body_append(body, SOUP_MEMORY_COPY, reply.body.data(), reply.body.size());
    }
    // Marks the end of the body; without it libsoup would take the chunks so far as a beginning
    // and wait for more.
    soup_message_body_complete(body);
  }

  // A connection on the echo endpoint, after its handshake. The reference taken here keeps the
  // connection alive beyond this call, and is given back in onWsClosed() or at the end of run().
  static void onWebsocket(SoupServer*, SoupServerMessage* msg, const char*, SoupWebsocketConnection* conn,
                          gpointer data) {
    auto* self = static_cast<Impl*>(data);
    CapturedRequest req = capture(msg, nullptr);
    req.websocket = true;
    {
      std::lock_guard lock(self->mutex);
      self->captured.push_back(std::move(req));
      ++self->wsConnections;
      ++self->wsOpen;
    }
    g_object_ref(conn);
    self->sockets.push_back(conn);
    // The connection's own stream is a wrapper; the socket is what "drop" cuts.
    if (GSocket* socket = soup_server_message_get_socket(msg)) {
      g_object_set_data_full(G_OBJECT(conn), "qv-socket", g_object_ref(socket), g_object_unref);
    }
    if (self->options.wsPingIntervalSeconds > 0) {
      soup_websocket_connection_set_keepalive_interval(conn, self->options.wsPingIntervalSeconds);
    }
    g_signal_connect(conn, "message", G_CALLBACK(&Impl::onWsMessage), self);
    g_signal_connect(conn, "pong", G_CALLBACK(&Impl::onWsPong), self);
    g_signal_connect(conn, "closed", G_CALLBACK(&Impl::onWsClosed), self);
  }

  // The echo endpoint's commands: "close:<code>:<reason>" closes with that code and reason,
  // "drop" cuts the connection without a close frame; everything else comes back as it went.
  static void onWsMessage(SoupWebsocketConnection* conn, gint type, GBytes* message, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    gsize size = 0;
    const auto* bytes = static_cast<const char*>(g_bytes_get_data(message, &size));
    std::string payload(bytes ? bytes : "", size);
    const bool binary = type == SOUP_WEBSOCKET_DATA_BINARY;
    {
      std::lock_guard lock(self->mutex);
      // Recorded before the payload is looked at, so the "close:" and "drop" commands show up in
      // wsMessagesReceived() as well.
      self->wsMessages.emplace_back(binary, payload);
    }
    if (!binary && payload.rfind("close:", 0) == 0) {
      // "close:4001:bye:now" gives code 4001 and reason "bye:now", since only the first colon
      // divides. In "close:1000" there is no second colon: the whole rest is the code and the
      // reason is empty. Binary messages do not count as commands and are echoed.
      const std::string rest = payload.substr(6);
      const auto colon = rest.find(':');
      const int code = std::atoi(rest.substr(0, colon).c_str());
      const std::string reason = colon == std::string::npos ? "" : rest.substr(colon + 1);
      soup_websocket_connection_close(conn, static_cast<gushort>(code), reason.c_str());
      return;
    }
    if (!binary && payload == "drop") {
      if (auto* socket = static_cast<GSocket*>(g_object_get_data(G_OBJECT(conn), "qv-socket"))) {
        g_socket_shutdown(socket, TRUE, TRUE, nullptr);
      }
      return;
    }
    soup_websocket_connection_send_message(conn, static_cast<SoupWebsocketDataType>(type), message);
  }

  // capture() with the query parsed as well, which libsoup does not hand to these handlers. Values
  // are percent-decoded but a "+" stays a plus sign, and a query that cannot be parsed leaves
  // `params` empty.
  static CapturedRequest captureHandshake(SoupServerMessage* msg) {
    CapturedRequest req = capture(msg, nullptr);
    req.websocket = true;
    if (!req.query.empty()) {
      if (GHashTable* params = g_uri_parse_params(req.query.c_str(), -1, "&", G_URI_PARAMS_NONE, nullptr)) {
        GHashTableIter iter;
        gpointer key = nullptr;
        gpointer value = nullptr;
        g_hash_table_iter_init(&iter, params);
        while (g_hash_table_iter_next(&iter, &key, &value)) {
          req.params[static_cast<const char*>(key)] = value ? static_cast<const char*>(value) : "";
        }
        g_hash_table_unref(params);
      }
    }
    return req;
  }

  // The handle that a route's callbacks use to answer. It keeps a bare pointer because it is
  // stored on the connection itself and goes with it. Once closing has begun, sendText() and
  // close() do nothing, as libsoup accepts them only on an open connection.
  struct ScriptedPeer final : WsPeer {
    SoupWebsocketConnection* conn;
    explicit ScriptedPeer(SoupWebsocketConnection* c) : conn(c) {}
    void sendText(const std::string& text) override {
      if (soup_websocket_connection_get_state(conn) == SOUP_WEBSOCKET_STATE_OPEN) {
        soup_websocket_connection_send_text(conn, text.c_str());
      }
    }
    void close(int code, const std::string& reason) override {
      if (soup_websocket_connection_get_state(conn) == SOUP_WEBSOCKET_STATE_OPEN) {
        soup_websocket_connection_close(conn, static_cast<gushort>(code), reason.c_str());
      }
    }
  };

  // Before the handshake is answered: captured, and refused when the route says so.
  static void onScriptedEarly(SoupServer*, SoupServerMessage* msg, const char*, GHashTable*, gpointer data) {
    auto* entry = static_cast<ScriptedWs*>(data);
    CapturedRequest req = captureHandshake(msg);
    {
      std::lock_guard lock(entry->self->mutex);
      entry->self->captured.push_back(req);
    }
    // Zero lets the handshake go on; another value, such as 401, becomes the response status and
    // no WebSocket is opened. A refused handshake is therefore in requests() but not in
    // wsConnections().
    const int refusal = entry->route.check ? entry->route.check(req) : 0;
    if (refusal != 0) {
      soup_server_message_set_status(msg, static_cast<guint>(refusal), nullptr);
      return;
    }
    const std::chrono::milliseconds hold = entry->route.delay ? entry->route.delay(req) : std::chrono::milliseconds(0);
    if (hold.count() > 0) {
      // The pause comes before the handshake is answered, so the client stays in its connecting
      // state for that long. The timer holds a reference to the message until it has fired.
      soup_server_message_pause(msg);
      GSource* timer = g_timeout_source_new(static_cast<guint>(hold.count()));
      g_source_set_callback(
          timer,
          [](gpointer m) -> gboolean {
            soup_server_message_unpause(static_cast<SoupServerMessage*>(m));
            return G_SOURCE_REMOVE;
          },
          g_object_ref(msg), g_object_unref);
      g_source_attach(timer, entry->self->context);
      g_source_unref(timer);
    }
  }

  static void onScriptedOpen(SoupServer*, SoupServerMessage* msg, const char*, SoupWebsocketConnection* conn,
                             gpointer data) {
    auto* entry = static_cast<ScriptedWs*>(data);
    Impl* self = entry->self;
    {
      std::lock_guard lock(self->mutex);
      ++self->wsConnections;
      ++self->wsOpen;
    }
    g_object_ref(conn);
    self->sockets.push_back(conn);
    // The path the client asked for, copied because the message does not last as long as the
    // connection. wsSendText() picks its targets by it; connections of the echo endpoint carry
    // none and are passed over.
    g_object_set_data_full(G_OBJECT(conn), "qv-path", g_strdup(g_uri_get_path(soup_server_message_get_uri(msg))), g_free);
    auto* peer = new ScriptedPeer(conn);
    g_object_set_data_full(G_OBJECT(conn), "qv-peer", peer, [](gpointer p) { delete static_cast<ScriptedPeer*>(p); });
    // The message handler gets the route's entry because it needs the callbacks, while the closed
    // handler is shared with the echo endpoint and gets the Impl. Both are in place before
    // `opened` runs, which may already send or close.
    g_signal_connect(conn, "message", G_CALLBACK(&Impl::onScriptedMessage), entry);
    g_signal_connect(conn, "closed", G_CALLBACK(&Impl::onWsClosed), self);
    if (entry->route.opened) entry->route.opened(*peer, captureHandshake(msg));
  }

  static void onScriptedMessage(SoupWebsocketConnection* conn, gint type, GBytes* message, gpointer data) {
    auto* entry = static_cast<ScriptedWs*>(data);
    gsize size = 0;
    const auto* bytes = static_cast<const char*>(g_bytes_get_data(message, &size));
    std::string payload(bytes ? bytes : "", size);
    {
      std::lock_guard lock(entry->self->mutex);
      entry->self->wsMessages.emplace_back(type == SOUP_WEBSOCKET_DATA_BINARY, payload);
    }
    auto* peer = static_cast<ScriptedPeer*>(g_object_get_data(G_OBJECT(conn), "qv-peer"));
    // Only text messages reach the route's callback; binary ones are just recorded.
    if (peer && entry->route.text && type == SOUP_WEBSOCKET_DATA_TEXT) entry->route.text(*peer, payload);
  }

  static void onWsPong(SoupWebsocketConnection*, GBytes*, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    std::lock_guard lock(self->mutex);
    ++self->wsPongs;
  }

  static void onWsClosed(SoupWebsocketConnection* conn, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    auto it = std::find(self->sockets.begin(), self->sockets.end(), conn);
    // Counts a connection down only if it is still listed, so `wsOpen` falls once for each
    // connection.
    if (it == self->sockets.end()) return;
    self->sockets.erase(it);
    {
      std::lock_guard lock(self->mutex);
      --self->wsOpen;
    }
    g_signal_handlers_disconnect_by_data(conn, self);
    // Not from inside the connection's own signal emission.
    g_main_context_invoke_full(
        self->context, G_PRIORITY_DEFAULT,
        [](gpointer p) -> gboolean {
          g_object_unref(p);
          return G_SOURCE_REMOVE;
        },
        conn, nullptr);
  }
};

// Holds a loopback port whose queue of pending connections is full, so that a further connect gets
// neither an acceptance nor a refusal and has to time out. Nothing here calls accept(), which
// would free the place.
UnansweredListener::UnansweredListener() {
  listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  // Backlog 0 leaves room for exactly one connection, which the filler takes and keeps.
  if (listenFd_ < 0 || ::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listenFd_, 0) != 0 || ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    if (listenFd_ >= 0) ::close(listenFd_);
    throw std::runtime_error("unanswered listener: cannot listen");
  }
  // The address was bound with port 0; getsockname() has put the chosen port into `addr`, which
  // the filler then connects to. That connect succeeds without an accept(), as the kernel
  // completes the handshake on its own.
  port_ = ntohs(addr.sin_port);
  fillerFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fillerFd_ < 0 || ::connect(fillerFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    // A constructor that throws gets no destructor call, so both descriptors are closed by hand
    // here.
    if (fillerFd_ >= 0) ::close(fillerFd_);
    ::close(listenFd_);
    throw std::runtime_error("unanswered listener: cannot fill the accept queue");
  }
}

UnansweredListener::~UnansweredListener() {
  if (fillerFd_ >= 0) ::close(fillerFd_);
  if (listenFd_ >= 0) ::close(listenFd_);
}

LoopbackServer::LoopbackServer() : LoopbackServer(Options{}) {}

LoopbackServer::LoopbackServer(Options options) : options_(options), impl_(std::make_unique<Impl>()) {
  impl_->options = options;
  impl_->context = g_main_context_new();
  impl_->loop = g_main_loop_new(impl_->context, FALSE);
  // The thread works on a bare pointer to the Impl, so each way out of the object's life has to
  // join it before `impl_` is released.
  impl_->thread = std::thread([impl = impl_.get()] { impl->run(); });
  std::unique_lock lock(impl_->mutex);
  // The condition is checked under the lock, so it does not matter if the thread was ready before
  // this wait began.
  impl_->ready.wait(lock, [&] { return impl_->started; });
  // The destructor will not run after a throw, so this path joins the thread and frees the loop
  // and context itself; a std::thread destroyed unjoined would end the process.
  if (!impl_->startError.empty()) {
    const std::string error = impl_->startError;
    lock.unlock();
    impl_->thread.join();
    g_main_loop_unref(impl_->loop);
    g_main_context_unref(impl_->context);
    throw std::runtime_error(error);
  }
  port_ = impl_->port;
}

LoopbackServer::~LoopbackServer() {
  // The quit is queued instead of called directly, because the thread announces itself ready
  // before it enters the loop, and a quit that came before g_main_loop_run() would be lost.
  // Queued, it runs once the loop does.
  g_main_context_invoke(
      impl_->context,
      [](gpointer loop) -> gboolean {
        g_main_loop_quit(static_cast<GMainLoop*>(loop));
        return G_SOURCE_REMOVE;
      },
      impl_->loop);
  impl_->thread.join();
  g_main_loop_unref(impl_->loop);
  g_main_context_unref(impl_->context);
}

void LoopbackServer::on(std::string method, std::string path, Handler handler) {
  std::lock_guard lock(impl_->mutex);
  impl_->routes.push_back({std::move(method), std::move(path), std::move(handler)});
}

// The stored reply is copied for each request, so one registration answers any number of them.
void LoopbackServer::on(std::string method, std::string path, Reply reply) {
  on(std::move(method), std::move(path), [reply = std::move(reply)](const CapturedRequest&) { return reply; });
}

// Registers a scripted WebSocket path and returns once its handlers are in place, so a test can
// connect straight away. Called from a handler on the server's thread it does not hang: GLib then
// runs the function at once and the wait finds it done.
void LoopbackServer::onWebsocket(std::string path, WsRoute route) {
  Impl::ScriptedWs* entry = nullptr;
  {
    std::lock_guard lock(impl_->mutex);
    impl_->scriptedWs.push_back(std::make_unique<Impl::ScriptedWs>(Impl::ScriptedWs{impl_.get(), std::move(route)}));
    entry = impl_->scriptedWs.back().get();
  }
  // The server's handlers are only touched on its own thread; wait until they are in place.
  struct Add {
    Impl::ScriptedWs* entry;
    std::string path;
    std::mutex mutex;
    std::condition_variable done;
    bool added = false;
  } add{entry, std::move(path), {}, {}, false};
  g_main_context_invoke(
      impl_->context,
      [](gpointer p) -> gboolean {
        auto* a = static_cast<Add*>(p);
        SoupServer* server = a->entry->self->server;
        // The early handler runs before the handshake is answered and can refuse or hold it; the
        // WebSocket handler runs once the connection exists. Both get the same entry.
        soup_server_add_early_handler(server, a->path.c_str(), &Impl::onScriptedEarly, a->entry, nullptr);
        soup_server_add_websocket_handler(server, a->path.c_str(), nullptr, nullptr, &Impl::onScriptedOpen, a->entry,
                                          nullptr);
        {
          std::lock_guard lock(a->mutex);
          a->added = true;
        }
        a->done.notify_all();
        return G_SOURCE_REMOVE;
      },
      &add);
  std::unique_lock lock(add.mutex);
  add.done.wait(lock, [&] { return add.added; });
}

// Sends to the open scripted connections whose path equals `path` and returns how many there were,
// 0 if none. The count says that libsoup took the text, not that a client has read it.
std::size_t LoopbackServer::wsSendText(const std::string& path, const std::string& text) {
  struct Send {
    Impl* self;
    std::string path;
    std::string text;
    std::mutex mutex;
    std::condition_variable done;
    bool sent = false;
    std::size_t count = 0;
  } send{impl_.get(), path, text, {}, {}, false, 0};
  g_main_context_invoke(
      impl_->context,
      [](gpointer p) -> gboolean {
        auto* s = static_cast<Send*>(p);
        std::size_t count = 0;
        for (auto* conn : s->self->sockets) {
          const auto* at = static_cast<const char*>(g_object_get_data(G_OBJECT(conn), "qv-path"));
          if (!at || s->path != at || soup_websocket_connection_get_state(conn) != SOUP_WEBSOCKET_STATE_OPEN) continue;
          soup_websocket_connection_send_text(conn, s->text.c_str());
          ++count;
        }
        {
          std::lock_guard lock(s->mutex);
          s->sent = true;
          s->count = count;
        }
        s->done.notify_all();
        return G_SOURCE_REMOVE;
      },
      &send);
  std::unique_lock lock(send.mutex);
  send.done.wait(lock, [&] { return send.sent; });
  return send.count;
}

std::string LoopbackServer::url(std::string_view path) const {
  const std::string host = options_.address.empty() ? "127.0.0.1" : options_.address;
  return std::string(options_.https ? "https" : "http") + "://" + host + ":" + std::to_string(port_) +
         std::string(path);
}

std::string LoopbackServer::wsUrl(std::string_view path) const {
  return std::string(options_.https ? "wss" : "ws") + "://127.0.0.1:" + std::to_string(port_) +
         std::string(path);
}

// Empty for plain HTTP. The one CA also signs the certificates with extra names, so the file fits
// servers with `certificateNames` too.
std::string LoopbackServer::caFile() const { return options_.https ? testCertificates().caFile : std::string(); }

// A copy taken under the lock, so the caller can walk it while further requests arrive. WebSocket
// handshakes are among them.
std::vector<CapturedRequest> LoopbackServer::requests() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->captured;
}

std::size_t LoopbackServer::requestCount() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->captured.size();
}

CapturedRequest LoopbackServer::lastRequest() const {
  std::lock_guard lock(impl_->mutex);
  if (impl_->captured.empty()) throw std::runtime_error("no request reached the loopback server");
  return impl_->captured.back();
}

// Forgets the captured requests only; the WebSocket counters and messages keep their values.
void LoopbackServer::clearRequests() {
  std::lock_guard lock(impl_->mutex);
  impl_->captured.clear();
}

// Connections opened since the start, including closed ones; wsOpenConnections() gives those still
// open.
std::size_t LoopbackServer::wsConnections() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->wsConnections;
}

std::size_t LoopbackServer::wsPongsReceived() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->wsPongs;
}

std::size_t LoopbackServer::wsOpenConnections() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->wsOpen;
}

std::vector<std::pair<bool, std::string>> LoopbackServer::wsMessagesReceived() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->wsMessages;
}

// A connected socket that the caller has to close, or -1 on failure with nothing left open.
int connectLoopback(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Sends raw bytes and returns what comes back, for requests that an HTTP client would not produce.
// Any failure to connect gives "(refused)". MSG_NOSIGNAL keeps a connection closed by the server
// from raising SIGPIPE.
std::string talkOverLoopback(int port, const std::string& request) {
  const int fd = connectLoopback(port);
  if (fd < 0) return "(refused)";
  ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  std::string out;
  char buffer[4096];
  pollfd p{fd, POLLIN, 0};
  // Reads until the server closes, an error occurs or 10 seconds pass without data. The limit
  // applies to each wait, not to the whole exchange, so a server that keeps the connection open
  // costs those 10 seconds after its last byte.
  while (::poll(&p, 1, 10000) > 0) {
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    out.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

}  // namespace qv::test
