/*
 * Wraps GTK's callback-based clipboard reads in futures and builds the code input's paste and
 * automatic fill on top of them. A read is a request whose answer arrives later in the main loop,
 * so the coroutines take the input's alive handle before waiting and test it before touching the
 * input or its watch again. Automatic fill depends on an order: the snapshot records what was on
 * the clipboard at the start, and until it has finished a resume fills nothing.
 */
#include "ui/kit/clipboard.h"

#include <gtk/gtk.h>
#include <gtkmm/widget.h>

#include <memory>
#include <utility>

#include "platform/async/gio_bridge.h"
#include "platform/async/launch.h"
#include "platform/intl/intl.h"
#include "shell/lifecycle/app_visibility.h"
#include "ui/kit/widget_ref.h"

namespace qv {

namespace {

// The clipboard of the widget's display; a widget no longer in any window (its view went
// while the copy was on its way) uses the application's display.
GtkClipboard* clipboardOf(const Gtk::Widget& widget) {
  // GTK's C functions take non-const pointers even for queries; the widget is not modified here.
  auto* gtkWidget = const_cast<GtkWidget*>(widget.gobj());
  if (gtk_widget_has_screen(gtkWidget)) return gtk_widget_get_clipboard(gtkWidget, GDK_SELECTION_CLIPBOARD);
  return gtk_clipboard_get_for_display(gdk_display_get_default(), GDK_SELECTION_CLIPBOARD);
}

// Allocated for one request and handed to GTK as a raw pointer; the callback takes ownership back
// and deletes it.
struct PendingRead {
  async::Completer<std::optional<std::string>> completer;
  GtkClipboard* clipboard;  // held while the request runs
};

void onTextReceived(GtkClipboard*, const gchar* text, gpointer data) {
  std::unique_ptr<PendingRead> pending(static_cast<PendingRead*>(data));
  // GTK does not tell an empty clipboard from a failed conversion; both read as no text.
  if (text) {
    // Copied into a string of its own, because GTK's buffer is valid only during the callback.
    pending->completer.complete(std::optional<std::string>(text));
  } else {
    pending->completer.complete(std::optional<std::string>());
  }
  g_object_unref(pending->clipboard);
  pending.reset();
  async::detail::afterMainLoopCallback();
}

// The first `limit` user-perceived characters.
std::string limitCharacters(const std::string& text, int limit) {
  // Counts graphemes and not bytes, so a letter with a combining accent is one character and is
  // not cut in half. A limit of 0 gives an empty string.
  std::string out;
  int taken = 0;
  for (const auto& grapheme : intl::graphemes(text)) {
    if (taken++ >= limit) break;
    out += grapheme;
  }
  return out;
}

async::Future<std::optional<std::string>> readTextOf(GtkClipboard* clipboard) {
  auto* pending = new PendingRead{{}, GTK_CLIPBOARD(g_object_ref(clipboard))};
  // Taken before the request starts: the callback deletes `pending`, so nothing here may touch it
  // afterwards.
  auto result = pending->completer.future();
  gtk_clipboard_request_text(clipboard, &onTextReceived, pending);
  return result;
}

bool inputShown(CodeInputClipboardTarget& input) { return WidgetRef(input.codeInputWidget()).shown(); }

}  // namespace

async::Future<void> writeClipboardText(const Gtk::Widget& widget, std::string text) {
  // The length is passed in bytes, and GTK keeps its own copy, so `text` may go away when this
  // returns.
  gtk_clipboard_set_text(clipboardOf(widget), text.data(), static_cast<gint>(text.size()));
  async::Completer<void> done;
  done.complete();
  return done.future();
}

async::Future<std::optional<std::string>> readClipboardText(const Gtk::Widget& widget) {
  return readTextOf(clipboardOf(widget));
}

async::Future<std::optional<std::string>> readDisplayClipboardText() {
  GdkDisplay* display = gdk_display_get_default();
  // Without a default display there is no clipboard to ask, and the caller gets none at once.
  if (!display) return async::makeReady(std::optional<std::string>());
  return readTextOf(gtk_clipboard_get_for_display(display, GDK_SELECTION_CLIPBOARD));
}

async::Future<void> pasteCodeFromClipboard(CodeInputClipboardTarget& input) {
  const auto alive = input.codeInputAlive();
  input.closeCodeContextMenu();
  if (!input.codeInputEnabled()) co_return;
  auto reading = readClipboardText(input.codeInputWidget());
  const std::optional<std::string> text = co_await reading;
  // The handle comes first because the other tests use `input`, which may be gone after the wait.
  // The input may also have been hidden or disabled meanwhile.
  if (!alive || !inputShown(input) || !text || !input.codeInputEnabled()) co_return;
  const std::string code = input.extractPastedCode(*text).value_or(*text);
  // If the formatter yields 12345678 for a code length of 6, the field gets 123456. When nothing
  // is left, the field keeps its text.
  const std::string filled = limitCharacters(input.formatCodeText(code), input.codeLength());
  if (!filled.empty()) input.setCodeInputText(filled);
}

async::Future<std::optional<std::string>> readClipboardCode(CodeInputClipboardTarget& input) {
  const auto alive = input.codeInputAlive();
  auto reading = readClipboardText(input.codeInputWidget());
  const std::optional<std::string> text = co_await reading;
  if (!alive || !text) co_return std::nullopt;
  co_return input.extractPastedCode(*text);
}

async::Future<void> snapshotClipboardCode(CodeInputClipboardTarget& input, ClipboardCodeWatch& watch) {
  // The alphanumeric TV-link input does not watch the clipboard.
  if (!input.codeIsNumeric()) co_return;
  const auto alive = input.codeInputAlive();
  auto reading = readClipboardCode(input);
  std::optional<std::string> code = co_await reading;
  if (!alive) co_return;
  // The watch lives in the input's state, hence the check above. A clipboard without a code is
  // stored as none, so any code found later counts as new.
  watch.lastSeenCode = std::move(code);
  watch.firstLookTaken = true;
}

// Say the snapshot saw 111111 and the user returns with 222222: it is filled and remembered, so
// emptying the field and resuming again does not bring it back.
async::Future<void> fillCodeFromClipboardOnResume(CodeInputClipboardTarget& input, ClipboardCodeWatch& watch) {
  if (!watch.firstLookTaken || !input.codeInputEnabled() || !input.codeFieldText().empty()) co_return;
  const auto alive = input.codeInputAlive();
  auto reading = readClipboardCode(input);
  std::optional<std::string> code = co_await reading;
  if (!alive || !inputShown(input) || !code || code == watch.lastSeenCode) co_return;
  // Repeated because the user may have typed during the read. A code turned down here is not
  // remembered and can still fill on a later resume.
  if (!input.codeInputEnabled() || !input.codeFieldText().empty()) co_return;
  watch.lastSeenCode = code;
  input.setCodeInputText(*code);
}

async::Subscription watchResumeForClipboardCode(CodeInputClipboardTarget& input, ClipboardCodeWatch& watch) {
  if (!input.codeIsNumeric()) return {};
  auto alive = input.codeInputAlive();
  return appVisibility().isForeground.listen(alive.guard([&input, &watch](bool foreground) {
    if (foreground) async::spawn(fillCodeFromClipboardOnResume(input, watch));
  }));
}

}  // namespace qv
