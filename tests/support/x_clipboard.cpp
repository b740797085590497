/*
 * Drives xclip as a child process to fill and read a display's clipboard. Both seed functions
 * start an owner, then poll through the read function until the new content shows. Reading is
 * asynchronous underneath but looks blocking to the caller, because it pumps the main loop until
 * the child ends or time runs out.
 */
#include "support/x_clipboard.h"

#include <gio/gio.h>

#include <chrono>

#include "support/gtk_test.h"

namespace qv::test {

// The text travels as the shell's $1, so quotes or $ in it are not expanded, and '%s' keeps
// percent signs literal and adds no newline.
bool seedXClipboard(const std::string& display, const std::string& text) {
  // xclip reads the text and forks a server, which takes the selection only after the first
  // process has ended: the seed is done once the clipboard reads back the text.
  if (runProgram({"sh", "-c", "printf '%s' \"$1\" | xclip -selection clipboard -i", "sh", text},
                 {"DISPLAY=" + display}) != 0) {
    return false;
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // The deadline is checked only between reads: one begun at 9.9 s may still use its own 5 s.
  while (std::chrono::steady_clock::now() < deadline) {
    if (readXClipboard(display, std::chrono::seconds(5)) == text) return true;
  }
  return false;
}

bool seedXClipboardFile(const std::string& display, const std::string& type, const std::string& file) {
  if (runProgram({"xclip", "-selection", "clipboard", "-t", type, "-i", file}, {"DISPLAY=" + display}) != 0) return false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    // The offered types are checked instead of the content, since image bytes are not valid UTF-8
    // and the read would fail on them.
    const auto targets = readXClipboard(display, std::chrono::seconds(5), "TARGETS");
    if (targets && targets->find(type) != std::string::npos) return true;
  }
  return false;
}

std::optional<std::string> readXClipboard(const std::string& display, std::chrono::milliseconds timeout,
                                          const std::string& target) {
  GSubprocessLauncher* launcher =
      g_subprocess_launcher_new(static_cast<GSubprocessFlags>(G_SUBPROCESS_FLAGS_STDOUT_PIPE | G_SUBPROCESS_FLAGS_STDERR_SILENCE));
  // DISPLAY is set for the child alone; this process keeps its own.
  g_subprocess_launcher_setenv(launcher, "DISPLAY", display.c_str(), TRUE);
  GError* error = nullptr;
  GSubprocess* process =
      target.empty()
          ? g_subprocess_launcher_spawn(launcher, &error, "xclip", "-selection", "clipboard", "-o", nullptr)
          : g_subprocess_launcher_spawn(launcher, &error, "xclip", "-selection", "clipboard", "-t", target.c_str(), "-o",
                                        nullptr);
  g_object_unref(launcher);
  if (!process) {
    g_clear_error(&error);
    return std::nullopt;
  }
  struct Outcome {
    bool done = false;
    bool ok = false;
    std::string text;
  } outcome;
  g_subprocess_communicate_utf8_async(
      process, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        auto* o = static_cast<Outcome*>(data);
        char* out = nullptr;
        GError* e = nullptr;
        // The exit status may be asked for only after a normal exit, so the order of these tests
        // matters. Output that is not UTF-8 also counts as failure.
        o->ok = g_subprocess_communicate_utf8_finish(G_SUBPROCESS(source), result, &out, nullptr, &e) &&
                g_subprocess_get_if_exited(G_SUBPROCESS(source)) && g_subprocess_get_exit_status(G_SUBPROCESS(source)) == 0;
        if (out) o->text = out;
        g_free(out);
        g_clear_error(&e);
        o->done = true;
      },
      &outcome);
  const bool finished = pumpUntil([&] { return outcome.done; }, timeout);
  if (!finished) {
    // The callback writes to `outcome` on this stack frame, so after a time-out the child is
    // killed and the loop pumped again to let the callback run before the function returns.
    // `finished` stays false, so a late answer is still dropped.
    g_subprocess_force_exit(process);
    pumpUntil([&] { return outcome.done; }, std::chrono::seconds(5));
  }
  g_object_unref(process);
  if (!finished || !outcome.ok) return std::nullopt;
  return outcome.text;
}

}  // namespace qv::test
