#pragma once
// The async runtime: futures, coroutines, timers, streams and workers on the GLib main loop.
//
// Model
// - Everything runs on the default GLib main context of the GTK thread and nothing blocks.
//   Futures, completers, streams, timers and tokens are main-thread objects.
// - A coroutine returning Future<T> runs synchronously up to its first suspension. co_await on
//   a future that is already complete continues inline. Otherwise the awaiting coroutine is
//   resumed as a microtask once the result is in, and so are then()/onComplete() callbacks
//   (even on a complete future): completion order is predictable and stacks stay shallow.
// - Microtasks run first-in first-out before the main loop handles its next event: a source
//   of the highest priority drains them, and every callback of this layer (timers, GIO
//   completions, worker results) drains them as it returns. Stream events are microtasks too.
// - Errors: a failure travels through co_await as the original exception. A failure that
//   nobody awaits never terminates the process; it goes to the one handler set by
//   setUncaughtErrorHandler: a future marked with detach() (or started with spawn()), a failed
//   future that is dropped unobserved, a throwing timer callback, microtask, stream listener
//   or guarded() signal handler.
// - Lifetime: a coroutine member of a widget or service holds `alive_.handle()` and checks it
//   after every co_await. A Completer dropped uncompleted fails its future with
//   BrokenPromiseError, so suspended coroutine frames are never stranded.
// - Time: delay, timeout and Timer run on currentClock(); intervals use monotonic time. A
//   TestClock, while alive, replaces the real clock; advance(d) fires the timers due within d
//   in order and drains microtasks between them, so a rule over days is tested in
//   milliseconds. runUntil/waitFor pump the real main loop for tests and main().
// - Threads: runInWorker and Worker run self-contained work off the main thread; results and
//   messages come back on the main loop.
//
// Short example:
//   async::Future<Profile> ProfileService::load() {
//     auto alive = alive_.handle();
//     auto body = co_await async::timeout(fetch(url_), 10s);   // TimeoutError after 10 s
//     if (!alive) co_return {};
//     co_return co_await async::runInWorker([body] { return parseProfile(body); });
//   }

#include "platform/async/alive_token.h"
#include "platform/async/cancel_token.h"
#include "platform/async/clock.h"
#include "platform/async/errors.h"
#include "platform/async/future.h"
#include "platform/async/gio_bridge.h"
#include "platform/async/gobject_ref.h"
#include "platform/async/launch.h"
#include "platform/async/main_loop.h"
#include "platform/async/microtask.h"
#include "platform/async/serial_chain.h"
#include "platform/async/single_flight.h"
#include "platform/async/stream.h"
#include "platform/async/subscription.h"
#include "platform/async/test_clock.h"
#include "platform/async/timer.h"
#include "platform/async/when_all.h"
#include "platform/async/worker.h"
