/*
 * Runs gioCall() against real GIO operations: reading a file in a temporary directory, and
 * accepting and connecting on a loopback socket. readWhole() and Listener wrap the calls as
 * futures, and runUntil() waits for one and returns its value or throws its failure. The cases
 * cover success, a GError, cancelling a call in flight and a token cancelled beforehand.
 */
#include <gtest/gtest.h>

#include <glib/gstdio.h>

#include <string>

#include "platform/async/async.h"
#include "platform/async/async_test_support.h"

namespace qv::async {
namespace {

class GioBridgeTest : public AsyncTest {
 protected:
  void SetUp() override {
    AsyncTest::SetUp();
    // g_mkdtemp() writes the final name over the X's, so this must be a writable array and is
    // copied to dir_ only afterwards.
    char tmpl[] = "/tmp/qv-async-XXXXXX";
    ASSERT_NE(g_mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override {
    // The file goes first because g_rmdir() removes only empty directories. Tests that wrote no
    // file make this fail, which is ignored.
    g_unlink((dir_ + "/data.txt").c_str());
    g_rmdir(dir_.c_str());
    AsyncTest::TearDown();
  }
  std::string dir_;
};

// The path is taken by value, so the coroutine frame owns it across suspensions.
Future<std::string> readWhole(std::string path, CancelToken token = {}) {
  auto file = GObjectRef<GFile>::adopt(g_file_new_for_path(path.c_str()));
  // Capturing by reference works because gioCall() runs the start function before it returns, and
  // file stays in this frame until the end.
  auto stream = co_await gioCall(
      [&](GCancellable* c, GAsyncReadyCallback cb, gpointer data) {
        g_file_read_async(file.get(), G_PRIORITY_DEFAULT, c, cb, data);
      },
      [](GObject* source, GAsyncResult* result, GError** error) {
        return GObjectRef<GFileInputStream>::adopt(g_file_read_finish(G_FILE(source), result, error));
      },
      token);
  auto bytes = co_await gioCall(
      [&](GCancellable* c, GAsyncReadyCallback cb, gpointer data) {
        // One read of at most 4096 bytes, ample for the short text used here.
        g_input_stream_read_bytes_async(G_INPUT_STREAM(stream.get()), 4096, G_PRIORITY_DEFAULT, c, cb, data);
      },
      [](GObject* source, GAsyncResult* result, GError** error) {
        return g_input_stream_read_bytes_finish(G_INPUT_STREAM(source), result, error);
      },
      token);
  gsize size = 0;
  const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
  // g_bytes_get_data() may return null for zero bytes, hence the fallback. The text is copied out
  // before the unref below, which GBytes needs by hand as it is not a GObject.
  std::string text(data ? data : "", size);
  g_bytes_unref(bytes);
  co_return text;
}

TEST_F(GioBridgeTest, ReadsAFileThroughTwoChainedCalls) {
  const auto path = dir_ + "/data.txt";
  ASSERT_TRUE(g_file_set_contents(path.c_str(), "subscription body", -1, nullptr));
  EXPECT_EQ(runUntil(readWhole(path)), "subscription body");
}

TEST_F(GioBridgeTest, AGErrorBecomesGioErrorWithDomainAndCode) {
  try {
    runUntil(readWhole(dir_ + "/missing.txt"));
    FAIL() << "expected a GioError";
  } catch (const GioError& e) {
    EXPECT_EQ(e.domain(), G_IO_ERROR);
    EXPECT_EQ(e.domainName(), "g-io-error-quark");
    EXPECT_EQ(e.code(), G_IO_ERROR_NOT_FOUND);
    // message() is the bare GLib text; the type name, domain and code appear only in what().
    EXPECT_NE(e.message().find("missing.txt"), std::string::npos);
    EXPECT_FALSE(e.isCancelled());
  }
}

// A loopback listener that accepts one connection through the bridge.
struct Listener {
  GObjectRef<GSocketListener> listener = GObjectRef<GSocketListener>::adopt(g_socket_listener_new());
  guint16 port = 0;
  Listener() {
    auto loopback = GObjectRef<GInetAddress>::adopt(g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4));
    // Port 0 lets the system choose a free port, which is then read back from the effective
    // address.
    auto address = GObjectRef<GSocketAddress>::adopt(g_inet_socket_address_new(loopback.get(), 0));
    GSocketAddress* effective = nullptr;
    g_socket_listener_add_address(listener.get(), address.get(), G_SOCKET_TYPE_STREAM, G_SOCKET_PROTOCOL_TCP, nullptr,
                                  &effective, nullptr);
    port = g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(effective));
    g_object_unref(effective);
  }
  ~Listener() { g_socket_listener_close(listener.get()); }
  Future<GObjectRef<GSocketConnection>> accept(CancelToken token = {}) {
    return gioCall(
        [this](GCancellable* c, GAsyncReadyCallback cb, gpointer data) {
          g_socket_listener_accept_async(listener.get(), c, cb, data);
        },
        [](GObject* source, GAsyncResult* result, GError** error) {
          return GObjectRef<GSocketConnection>::adopt(
              g_socket_listener_accept_finish(G_SOCKET_LISTENER(source), result, nullptr, error));
        },
        token);
  }
};

Future<GObjectRef<GSocketConnection>> connectLoopback(guint16 port) {
  auto client = GObjectRef<GSocketClient>::adopt(g_socket_client_new());
  // The client reference held by the start function ends when gioCall() returns; GIO keeps the
  // source object alive until the callback has run.
  return gioCall(
      [client, port](GCancellable* c, GAsyncReadyCallback cb, gpointer data) {
        g_socket_client_connect_to_host_async(client.get(), "127.0.0.1", port, c, cb, data);
      },
      [](GObject* source, GAsyncResult* result, GError** error) {
        return GObjectRef<GSocketConnection>::adopt(
            g_socket_client_connect_to_host_finish(G_SOCKET_CLIENT(source), result, error));
      });
}

TEST_F(GioBridgeTest, ConnectsAndAcceptsOnLoopback) {
  Listener listener;
  auto accepted = listener.accept();
  auto connected = connectLoopback(listener.port);
  auto both = runUntil(whenAll(accepted, connected));
  EXPECT_TRUE(std::get<0>(both));
  EXPECT_TRUE(std::get<1>(both));
}

TEST_F(GioBridgeTest, CancellingTheTokenCancelsTheCallInFlight) {
  Listener listener;
  CancelToken token;
  auto accepted = listener.accept(token);
  // Lets the accept get under way, so that the cancel below hits a running call.
  runPending();
  EXPECT_FALSE(accepted.isReady()) << "nobody connects, so the accept waits";
  // The token cancels the call's GCancellable, and the accept then ends with G_IO_ERROR_CANCELLED.
  // Since the token is cancelled too, that becomes CancelledError with the reason "quit" and not a
  // GioError.
  token.cancel("quit");
  try {
    runUntil(accepted);
    FAIL() << "expected CancelledError";
  } catch (const CancelledError& e) {
    EXPECT_STREQ(e.what(), "CancelledError: quit");
  }
  // The listener is still usable afterwards.
  auto again = listener.accept();
  auto connected = connectLoopback(listener.port);
  EXPECT_TRUE(runUntil(again));
  EXPECT_TRUE(runUntil(connected));
}

TEST_F(GioBridgeTest, AnAlreadyCancelledTokenFailsWithoutStartingTheCall) {
  CancelToken token;
  token.cancel();
  bool started = false;
  auto call = gioCall(
      [&](GCancellable*, GAsyncReadyCallback, gpointer) { started = true; },
      [](GObject*, GAsyncResult*, GError**) { return 0; }, token);
  EXPECT_FALSE(started);
  // The future has already failed when gioCall() returns, so no main loop run is needed.
  EXPECT_THROW(call.value(), CancelledError);
}

}  // namespace
}  // namespace qv::async
