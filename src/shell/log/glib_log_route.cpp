/*
 * Sends GLib's structured log messages into the application log. The writer runs on whichever
 * thread logged the message: it maps the flags to a level, takes the domain and text from the
 * fields, then appends the line directly on the installing thread or posts it to the main loop
 * from another one.
 */
#include "shell/log/glib_log_route.h"

#include <glib.h>

#include <string>
#include <thread>

#include "shell/log/app_log.h"

namespace qv {
namespace {

bool installed = false;
std::thread::id mainThread;  // the thread that installed the writer runs the main loop

struct Pending {
  const char* level;
  std::string text;
};

const char* levelFor(GLogLevelFlags flags) {
  if (flags & (G_LOG_LEVEL_ERROR | G_LOG_LEVEL_CRITICAL)) return "error";
  if (flags & G_LOG_LEVEL_WARNING) return "warning";
  if (flags & (G_LOG_LEVEL_MESSAGE | G_LOG_LEVEL_INFO)) return "info";
  return nullptr;
}

GLogWriterOutput writer(GLogLevelFlags flags, const GLogField* fields, gsize count, gpointer) {
  const char* level = levelFor(flags);
  if (!level) return G_LOG_WRITER_HANDLED;
  std::string domain = "glib";
  std::string message;
  for (gsize i = 0; i < count; ++i) {
    const std::string_view key = fields[i].key;
    const auto* value = static_cast<const char*>(fields[i].value);
    if (!value) continue;
    // A negative length marks a NUL-terminated value; otherwise exactly that many bytes belong to
    // it and no terminator can be assumed.
    const auto text = fields[i].length < 0 ? std::string(value) : std::string(value, static_cast<std::size_t>(fields[i].length));
    if (key == "GLIB_DOMAIN") domain = text;
    if (key == "MESSAGE") message = text;
  }
  std::string line = "[" + domain + "] " + message;
  // The store belongs to the main loop: lines from other threads wait for it there.
  if (std::this_thread::get_id() == mainThread) {
    appLogAppend(level, line);
  } else {
    // The idle source owns this allocation and frees it through its destroy callback, after the
    // line is appended.
    auto* pending = new Pending{level, std::move(line)};
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          auto* p = static_cast<Pending*>(data);
          appLogAppend(p->level, p->text);
          return G_SOURCE_REMOVE;
        },
        pending, [](gpointer data) { delete static_cast<Pending*>(data); });
  }
  return G_LOG_WRITER_HANDLED;
}

}  // namespace



bool routeGlibLogToAppLog() {
  // GLib takes a writer only once per process, so a second call must stop here.
  if (installed) return false;
  installed = true;
  mainThread = std::this_thread::get_id();
  g_log_set_writer_func(writer, nullptr, nullptr);
  return true;
}

}  // namespace qv
