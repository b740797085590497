/*
 * Turns SIGTERM, SIGINT and SIGHUP into at most one call of a quit function, made from the GLib
 * main loop. Each signal has its own source, whose argument leads back to the hooks object. The
 * first signal runs the quit at once or is held as pending until bindQuit supplies one; a timer
 * ends the process if none comes in time.
 */
#include "shell/lifecycle/signal_hooks.h"

#include <csignal>
#include <cstdlib>

#include <glib-unix.h>
#include <glib.h>

#include "shell/log/app_log.h"

namespace qv {

namespace {

struct HookArg {
  SignalHooks* hooks;
  int signal;
};

gboolean onUnixSignal(gpointer data) {
  auto* arg = static_cast<HookArg*>(data);
  arg->hooks->onSignal(arg->signal);
  // Keeps the source installed, so a repeated signal still reaches onSignal and is counted there.
  return G_SOURCE_CONTINUE;
}

void freeArg(gpointer data) { delete static_cast<HookArg*>(data); }

unsigned addHook(SignalHooks* hooks, int signal) {
  // The source owns the argument: GLib calls freeArg when the source is destroyed.
  return g_unix_signal_add_full(G_PRIORITY_DEFAULT, signal, onUnixSignal, new HookArg{hooks, signal}, freeArg);
}

std::string signalName(int signal) {
  switch (signal) {
    case SIGINT: return "SIGINT";
    case SIGHUP: return "SIGHUP";
    default: return "SIGTERM";
  }
}

}  // namespace

SignalHooks::SignalHooks(QuitFn quit) : quit_(std::move(quit)) {}

SignalHooks::~SignalHooks() {
  for (const unsigned source : {termSource_, intSource_, hupSource_}) {
    if (source != 0) g_source_remove(source);
  }
}

void SignalHooks::install() {
  if (termSource_ != 0) return;
  termSource_ = addHook(this, SIGTERM);
  intSource_ = addHook(this, SIGINT);
  hupSource_ = addHook(this, SIGHUP);
}

void SignalHooks::bindQuit(QuitFn quit) {
  quit_ = std::move(quit);
  // An empty quit leaves the pending signal and its grace timer as they are.
  if (!pending_ || !quit_) return;
  unboundGrace_.cancel();
  const std::string reason = std::move(*pending_);
  pending_.reset();
  quit_(reason);
}

void SignalHooks::onSignal(int signal) {
  ++delivered_;
  const std::string name = signalName(signal);
  // Quit once: a second signal while the teardown runs must not start another.
  if (fired_) return;
  fired_ = true;
  appLogWrite("linux-lifecycle", "received " + name + " — tearing down the tunnel before exit", AppLogLevel::info);
  if (quit_) {
    quit_(name);
    return;
  }
  pending_ = name;
  // The timer starts only on the path without a quit, so bindQuit has to cancel it.
  unboundGrace_ = async::Timer::oneShot(kUnboundGrace, [this] {
    if (!pending_) return;
    appLogWrite("linux-lifecycle", "the quit was never bound — exiting without it", AppLogLevel::warning);
    if (unboundExit_) {
      unboundExit_();
    } else {
      std::exit(0);
    }
  });
}

SignalHooks& processSignalHooks() {
  // Lives to the end of the process: the hooks may fire during the exit itself.
  static SignalHooks* hooks = new SignalHooks();
  return *hooks;
}

}  // namespace qv
