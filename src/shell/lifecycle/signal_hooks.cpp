#include "shell/lifecycle/signal_hooks.h"

#include <csignal>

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
  return G_SOURCE_CONTINUE;
}

void freeArg(gpointer data) { delete static_cast<HookArg*>(data); }

unsigned addHook(SignalHooks* hooks, int signal) {
  return g_unix_signal_add_full(G_PRIORITY_DEFAULT, signal, onUnixSignal, new HookArg{hooks, signal}, freeArg);
}

}  // namespace

SignalHooks::SignalHooks(QuitFn quit) : quit_(std::move(quit)) {}

SignalHooks::~SignalHooks() {
  if (termSource_ != 0) g_source_remove(termSource_);
  if (intSource_ != 0) g_source_remove(intSource_);
}

void SignalHooks::install() {
  if (termSource_ != 0) return;
  termSource_ = addHook(this, SIGTERM);
  intSource_ = addHook(this, SIGINT);
}

void SignalHooks::onSignal(int signal) {
  ++delivered_;
  const std::string name = signal == SIGINT ? "SIGINT" : "SIGTERM";
  // Quit once: a second signal while the teardown runs must not start another.
  if (fired_) return;
  fired_ = true;
  appLogWrite("linux-lifecycle", "received " + name + " — tearing down the tunnel before exit", AppLogLevel::info);
  if (quit_) quit_(name);
}

}  // namespace qv
