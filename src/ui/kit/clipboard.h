#pragma once
// Text through the system clipboard of a widget's display, and the code input's clipboard
// helpers: the paste button, and picking up a code that the user copied while the
// application was in the background.
//
//   co_await writeClipboardText(*this, value);
//   auto text = co_await readClipboardText(*this);     // none: the clipboard holds no text
//
// A code input implements CodeInputClipboardTarget and keeps a ClipboardCodeWatch:
//   watch_ = {};
//   async::spawn(snapshotClipboardCode(*this, watch_));                  // when it starts
//   resume_ = watchResumeForClipboardCode(*this, watch_);                // removed with it
//   paste.signal_clicked().connect([this] { async::spawn(pasteCodeFromClipboard(*this)); });

#include <optional>
#include <string>

#include "platform/async/alive_token.h"
#include "platform/async/future.h"
#include "platform/async/subscription.h"

namespace Gtk {
class Widget;
}

namespace qv {

// Puts the text on the clipboard of the widget's display and completes once it is there.
async::Future<void> writeClipboardText(const Gtk::Widget& widget, std::string text);
// The clipboard's text, or none when it holds none (a failed read counts as none).
async::Future<std::optional<std::string>> readClipboardText(const Gtk::Widget& widget);
// The same for the application's display, for work that has no widget of its own.
async::Future<std::optional<std::string>> readDisplayClipboardText();

// What the clipboard helpers need of a code input of the sign-in screens.
class CodeInputClipboardTarget {
 public:
  virtual ~CodeInputClipboardTarget() = default;

  // The input's view: its display's clipboard is read, and it must still be shown.
  virtual Gtk::Widget& codeInputWidget() = 0;
  // False once the input's state has been released.
  virtual async::AliveHandle codeInputAlive() const = 0;
  virtual int codeLength() const = 0;
  virtual bool codeIsNumeric() const = 0;
  virtual bool codeInputEnabled() const = 0;
  virtual std::string codeFieldText() const = 0;
  virtual void closeCodeContextMenu() = 0;
  // The code found in a pasted text for this input's length and kind, or none.
  virtual std::optional<std::string> extractPastedCode(const std::string& text) const = 0;
  // The input's own formatter over a text typed into an empty field (digits only for
  // numeric codes, the TV-code formatter for the alphanumeric one).
  virtual std::string formatCodeText(const std::string& text) const = 0;
  // Replaces the field's text with the code, caret at the end.
  virtual void setCodeInputText(const std::string& code) = 0;
};

// The clipboard code watch of a code input: kept in the input's state, as long as it lives.
struct ClipboardCodeWatch {
  std::optional<std::string> lastSeenCode;
  bool firstLookTaken = false;
};

// The paste button: the clipboard's code (or, when none is found, its whole text) through the
// input's formatter and its length limit, into the field.
async::Future<void> pasteCodeFromClipboard(CodeInputClipboardTarget& input);
// The code on the clipboard for this input, or none.
async::Future<std::optional<std::string>> readClipboardCode(CodeInputClipboardTarget& input);
// When the input starts: whatever code is on the clipboard now is never filled automatically.
async::Future<void> snapshotClipboardCode(CodeInputClipboardTarget& input, ClipboardCodeWatch& watch);
// On each resume of the application: a new code copied meanwhile fills an empty field once.
async::Future<void> fillCodeFromClipboardOnResume(CodeInputClipboardTarget& input, ClipboardCodeWatch& watch);
// Runs fillCodeFromClipboardOnResume each time the application comes back to the foreground,
// until the subscription ends (numeric inputs only: an alphanumeric one gets an empty one).
async::Subscription watchResumeForClipboardCode(CodeInputClipboardTarget& input, ClipboardCodeWatch& watch);

}  // namespace qv
