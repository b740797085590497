#pragma once
// The warnings and criticals GLib, GTK and the rest print while an object lives. GTK logs
// through GLib's structured log, which g_log_set_handler does not see, and a process may set
// the structured writer only once: the first GlibMessages installs one writer that records into
// every live GlibMessages and still prints as GLib's default writer does.
//
//   test::GlibMessages messages;
//   ... the call under test ...
//   EXPECT_TRUE(messages.seen().empty()) << messages.seen().front();

#include <glib.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

namespace qv::test {

class GlibMessages {
 public:
  GlibMessages() {
    static std::once_flag installed;
    std::call_once(installed, [] { g_log_set_writer_func(&GlibMessages::write, nullptr, nullptr); });
    std::lock_guard lock(mutex());
    live().push_back(this);
  }
  ~GlibMessages() {
    std::lock_guard lock(mutex());
    std::erase(live(), this);
  }
  GlibMessages(const GlibMessages&) = delete;
  GlibMessages& operator=(const GlibMessages&) = delete;

  // "domain: message" of each warning or critical so far.
  std::vector<std::string> seen() const {
    std::lock_guard lock(mutex());
    return seen_;
  }

 private:
  static std::mutex& mutex() {
    static std::mutex m;
    return m;
  }
  static std::vector<GlibMessages*>& live() {
    static std::vector<GlibMessages*> all;
    return all;
  }

  static GLogWriterOutput write(GLogLevelFlags level, const GLogField* fields, gsize count, gpointer data) {
    if (level & (G_LOG_LEVEL_WARNING | G_LOG_LEVEL_CRITICAL)) {
      std::string domain, message;
      for (gsize i = 0; i < count; ++i) {
        const std::string key = fields[i].key;
        const auto* value = static_cast<const char*>(fields[i].value);
        if (fields[i].length >= 0 || !value) continue;
        if (key == "GLIB_DOMAIN") domain = value;
        if (key == "MESSAGE") message = value;
      }
      std::lock_guard lock(mutex());
      for (auto* messages : live()) messages->seen_.push_back(domain + ": " + message);
    }
    return g_log_writer_default(level, fields, count, data);
  }

  std::vector<std::string> seen_;
};

}  // namespace qv::test
