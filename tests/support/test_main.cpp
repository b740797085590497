// The one main() of every test program. Display tests (label "ui") get GTK set up before the
// first test; every other test runs on a bare GLib main context.
#include <gtest/gtest.h>
#include <gmock/gmock.h>
#include <gtkmm.h>

#include <execinfo.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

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

int main(int argc, char** argv) {
  reportCrashes();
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
