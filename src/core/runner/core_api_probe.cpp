#include "core/runner/core_api_probe.h"

#include <gio/gio.h>

#include "platform/async/cancel_token.h"
#include "platform/async/errors.h"
#include "platform/async/gio_bridge.h"
#include "platform/async/gobject_ref.h"
#include "platform/async/timer.h"

namespace qv {

async::Future<void> probeCoreApiPort(CoreApiTcpAddress apiAddress, async::Duration limit) {
  auto client = async::GObjectRef<GSocketClient>::adopt(g_socket_client_new());
  // A loopback probe never goes through the desktop's proxy settings.
  g_socket_client_set_enable_proxy(client.get(), FALSE);
  // The API listens on loopback only, whatever host the plan names.
  const auto port = static_cast<guint16>(apiAddress.port);
  async::CancelToken token;
  auto connect = async::gioCall(
      [&](GCancellable* cancellable, GAsyncReadyCallback callback, gpointer data) {
        g_socket_client_connect_to_host_async(client.get(), "127.0.0.1", port, cancellable, callback, data);
      },
      [](GObject* source, GAsyncResult* result, GError** error) {
        return async::GObjectRef<GSocketConnection>::adopt(
            g_socket_client_connect_to_host_finish(G_SOCKET_CLIENT(source), result, error));
      },
      token);
  try {
    auto connectionPending = async::timeout(connect, limit);
    auto connection = co_await connectionPending;
    if (connection) g_io_stream_close(G_IO_STREAM(connection.get()), nullptr, nullptr);
  } catch (const async::TimeoutError&) {
    // The late connection, if any, is dropped by the cancelled call.
    token.cancel("probe limit");
    connect.onComplete([](const auto& done) { (void)done.error(); });
    throw;
  }
}

}  // namespace qv
