#pragma once
// Turns a GIO-style asynchronous call (xxx_async + xxx_finish) into a Future.

#include <memory>
#include <type_traits>
#include <utility>

#include <gio/gio.h>

#include "platform/async/cancel_token.h"
#include "platform/async/errors.h"
#include "platform/async/future.h"
#include "platform/async/gobject_ref.h"
#include "platform/async/subscription.h"

namespace qv::async {

// `start(GCancellable*, GAsyncReadyCallback, gpointer)` begins the call;
// `finish(GObject* source, GAsyncResult*, GError**)` reads its outcome and returns the value
// (wrap a transferred object in GObjectRef::adopt so it is released whatever happens).
// A set GError fails the future with GioError; when `token` was cancelled and the call ended
// with G_IO_ERROR_CANCELLED, the failure is CancelledError. A token cancelled before the call
// fails at once without starting it.
//
//   auto stream = co_await async::gioCall(
//       [&](GCancellable* c, GAsyncReadyCallback cb, gpointer data) {
//         g_file_read_async(file, G_PRIORITY_DEFAULT, c, cb, data);
//       },
//       [](GObject* source, GAsyncResult* result, GError** error) {
//         return GObjectRef<GFileInputStream>::adopt(g_file_read_finish(G_FILE(source), result, error));
//       },
//       token);
template <class Start, class Finish>
auto gioCall(Start start, Finish finish, CancelToken token = {})
    -> Future<std::invoke_result_t<Finish&, GObject*, GAsyncResult*, GError**>>;

namespace detail {
// Drains microtasks after a GIO callback, so awaiters resumed by it run before the next event.
void afterMainLoopCallback();

template <class T, class Finish>
struct GioCall {
  Completer<T> completer;
  Finish finish;
  CancelToken token;
  GObjectRef<GCancellable> cancellable;
  Subscription onCancel;

  static void ready(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<GioCall> self(static_cast<GioCall*>(data));
    self->onCancel.cancel();
    GError* error = nullptr;
    try {
      if constexpr (std::is_void_v<T>) {
        self->finish(source, result, &error);
        if (!error) self->completer.complete();
      } else {
        T value = self->finish(source, result, &error);
        if (!error) self->completer.complete(std::move(value));
      }
      if (error) {
        auto failure = GioError::fromGError(error);
        g_error_free(error);
        if (failure.isCancelled() && self->token.isCancelled()) {
          self->completer.completeError(CancelledError(self->token.reason()));
        } else {
          self->completer.completeError(std::move(failure));
        }
      }
    } catch (...) {
      if (error) g_error_free(error);
      self->completer.completeError(std::current_exception());
    }
    self.reset();
    afterMainLoopCallback();
  }
};
}  // namespace detail

template <class Start, class Finish>
auto gioCall(Start start, Finish finish, CancelToken token)
    -> Future<std::invoke_result_t<Finish&, GObject*, GAsyncResult*, GError**>> {
  using T = std::invoke_result_t<Finish&, GObject*, GAsyncResult*, GError**>;
  if (token.isCancelled()) return makeFailed<T>(CancelledError(token.reason()));
  auto* call = new detail::GioCall<T, Finish>{Completer<T>(), std::move(finish), token,
                                              GObjectRef<GCancellable>::adopt(g_cancellable_new()), Subscription()};
  auto result = call->completer.future();
  call->onCancel = token.onCancel([cancellable = call->cancellable] { g_cancellable_cancel(cancellable.get()); });
  try {
    start(call->cancellable.get(), &detail::GioCall<T, Finish>::ready, call);
  } catch (...) {
    // The call never began, so its callback will never come.
    call->completer.completeError(std::current_exception());
    delete call;
  }
  return result;
}

}  // namespace qv::async
