// The one main() of every test program, and its one list of what the leak checker passes over.
// Display tests (label "ui") get GTK set up before the first test; every other test runs on a
// bare GLib main context.
#include <gtest/gtest.h>
#include <gmock/gmock.h>
#include <gtkmm.h>

#include <execinfo.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

// Read by the leak checker (ASan's, at exit, when it runs with detect_leaks=1). None of these
// are leaks of this program: the font caches fontconfig and Pango keep for the life of the
// process once text is drawn, what cairo and the software GL driver keep of a display after it
// is closed (the driver itself is unloaded by then, so its loader, Mesa's GLX, is named), what
// the libraries allocate while the loader runs their initialisers, and the quark table GLib
// drops on purpose each time it grows (lookups read it without a lock). GLib is named by its
// quark functions, not as a whole: every GObject comes from its allocator, and ours must still
// be reported.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\n"
         "leak:libpangoft2-1.0.so\n"
         "leak:libcairo.so\n"
         "leak:swrast_dri.so\n"
         "leak:libGLX_mesa.so\n"
         "leak:_dl_init\n"
         "leak:g_quark_from_static_string\n"
         "leak:g_quark_from_string\n"
         "leak:g_intern_static_string\n"
         "leak:g_intern_string\n";
}

namespace {

// A test program that crashes, also after its last test has passed (in its teardown), names
// where: ctest alone reports only the signal. The sanitizers report crashes themselves.
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
void printBacktraceAndDie(int signal) {
  static const char header[] = "\nfatal signal in the test program; its stack:\n";
  (void)!write(STDERR_FILENO, header, sizeof header - 1);
  void* frames[64];
  backtrace_symbols_fd(frames, backtrace(frames, 64), STDERR_FILENO);
  ::signal(signal, SIG_DFL);
  raise(signal);
}

void reportCrashes() {
  // The unwinder is loaded now, not inside the handler.
  void* warm[1];
  backtrace(warm, 1);
  for (int signal : {SIGSEGV, SIGBUS, SIGFPE, SIGILL}) ::signal(signal, printBacktraceAndDie);
}
#else
void reportCrashes() {}
#endif

}  // namespace

// Tests set these while the bus's worker thread runs, and that thread reads the environment
// (gettext, on a cancelled read). Adding a variable then can move the environment's array under
// the reader; replacing one's value never does. So each is put in place here, before any thread
// runs, with the value its absence means.
static void defineChangedVariables() {
  const char* home = std::getenv("HOME");
  const std::string base = home ? home : "/root";
  setenv("XDG_DATA_HOME", (base + "/.local/share").c_str(), 0);
  setenv("XDG_CONFIG_HOME", (base + "/.config").c_str(), 0);
  setenv("XDG_CACHE_HOME", (base + "/.cache").c_str(), 0);
  setenv("TZ", ":/etc/localtime", 0);
}

int main(int argc, char** argv) {
  reportCrashes();
  defineChangedVariables();
  testing::InitGoogleMock(&argc, argv);
  const char* label = std::getenv("QV_TEST_LABEL");
  if (label && std::strcmp(label, "ui") == 0) {
    // A display that refuses a connection for a moment (a server resetting between clients,
    // a full listen queue) is waited for, up to 10 s, before the tests give up on it.
    bool reachable = false;
    for (int attempt = 0; attempt < 100 && !reachable; ++attempt) {
      if (GdkDisplay* probe = gdk_display_open(nullptr)) {
        gdk_display_close(probe);
        reachable = true;
      } else {
        g_usleep(100 * 1000);
      }
    }
    if (!reachable || !gtk_init_check(&argc, &argv)) {
      fprintf(stderr, "no display: ui tests need one (run them under xvfb-run)\n");
      return 1;
    }
    Gtk::Main::init_gtkmm_internals();
    // Two clicks a test makes on one spot are two clicks, however soon the second comes: with
    // the desktop's double-click time, a quick second one also arrived as a double click.
    g_object_set(gtk_settings_get_default(), "gtk-double-click-time", 1, nullptr);
  }
  return RUN_ALL_TESTS();
}
