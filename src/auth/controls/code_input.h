#pragma once
// The one-time code field: one box per character drawn over a single hidden entry that owns
// focus, keyboard and input, so typing, deleting and pasting act on one text. Digits mode
// takes the e-mail codes; letters mode the TV code alphabet. A paste from the context menu or
// the keyboard takes the code out of whatever the clipboard holds, and in digits mode a code
// copied while the window was away is offered when it comes back to the front.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <glibmm/refptr.h>
#include <gtkmm/box.h>
#include <gtkmm/drawingarea.h>
#include <gtkmm/entry.h>
#include <gtkmm/entrybuffer.h>
#include <gtkmm/gesturelongpress.h>
#include <gtkmm/menu.h>
#include <gtkmm/overlay.h>
#include <gtkmm/stack.h>

#include "auth/controls/code_format.h"
#include "platform/anim/animation_controller.h"
#include "platform/async/alive_token.h"
#include "ui/kit/clipboard.h"
#include "ui/kit/palette_text.h"
#include "ui/kit/rejected_input_flash.h"

namespace qv {

struct CodeInputOptions {
  int length = 6;
  int groupSize = 3;  // 0 or less: no groups
  bool digitsOnly = true;
  bool enabled = true;
  bool errorHighlight = false;
  std::optional<std::string> rejectedHint;
  Glib::RefPtr<Gtk::EntryBuffer> controller;  // none: the field makes its own
  std::function<void(const std::string&)> onChanged;
  std::function<void(const std::string&)> onCompleted;
};

class CodeInput;

// The state of a code input (what a screen keeps while the field lives).
using CodeInputState = CodeInput;

class CodeInput : public Gtk::Box, public CodeInputClipboardTarget {
 public:
  static constexpr std::chrono::milliseconds kBoxAnimation{140};
  static constexpr std::chrono::milliseconds kHintFade{150};
  static constexpr int kHintSpace = 23;

  explicit CodeInput(CodeInputOptions options);
  ~CodeInput() override;

  void setEnabled(bool enabled);
  void setErrorHighlight(bool error);
  void setRejectedHint(std::optional<std::string> hint);
  bool enabled() const { return options_.enabled; }
  const std::string text() const { return controller_->get_text(); }

  Gtk::Entry& entry() { return entry_; }
  Gtk::DrawingArea& boxes();
  Gtk::Menu& contextMenu() { return menu_; }
  bool contextMenuShown() const { return menu_.get_visible(); }
  bool rejectedHintShown() const { return flash_.visible && options_.rejectedHint.has_value(); }
  const anim::AnimationController& caret() const { return *caret_; }
  bool caretBlinking() const { return caret_->isAnimating(); }
  // Whether box j is drawn as the active one.
  bool boxActive(int j) const;
  CodeBoxMetrics metrics() const;
  const ClipboardCodeWatch& clipboardWatch() const { return watch_; }

  // Opens the Paste menu at the pointer (right click and long press); nothing when disabled.
  void openContextMenu(const GdkEvent* trigger);
  // The keyboard's paste shortcut and the menu's Paste.
  void paste();
  // A clipboard read of the field (the first look, a paste, a resume offer) is in flight.
  bool clipboardBusy() const;

  // CodeInputClipboardTarget.
  Gtk::Widget& codeInputWidget() override { return *this; }
  async::AliveHandle codeInputAlive() const override { return alive_.handle(); }
  int codeLength() const override { return options_.length; }
  bool codeIsNumeric() const override { return options_.digitsOnly; }
  bool codeInputEnabled() const override { return options_.enabled; }
  std::string codeFieldText() const override { return controller_->get_text(); }
  void closeCodeContextMenu() override;
  std::optional<std::string> extractPastedCode(const std::string& text) const override;
  std::string formatCodeText(const std::string& text) const override;
  void setCodeInputText(const std::string& code) override;

 protected:
  void on_map() override;
  void on_hierarchy_changed(Gtk::Widget* previousToplevel) override;
  void on_style_updated() override;

 private:
  class Boxes;
  void onInsertText(const Glib::ustring& text, int* position);
  void onTextChanged();
  void onActivate();
  void updateCaret();
  void rebuild();
  void followWindow(GtkWindow* window);
  void unfollowWindow();
  static void onWindowNotify(GObject* window, GParamSpec*, gpointer self);
  std::string format(const std::string& text) const;
  void track(async::Future<void> work);

  CodeInputOptions options_;
  Glib::RefPtr<Gtk::EntryBuffer> controller_;
  TvCodeInputFormatter tvFormatter_;
  std::string lastText_;
  bool formatting_ = false;
  bool animationsOff_ = false;
  RejectedInputFlash flash_;
  ClipboardCodeWatch watch_;
  std::vector<async::Future<void>> clipboardWork_;
  int activeBox_ = -1;
  bool refocusWhenEnabled_ = false;

  Gtk::Overlay overlay_;
  std::unique_ptr<Boxes> boxes_;
  Gtk::Entry entry_;
  Glib::RefPtr<Gtk::GestureLongPress> longPress_;
  Gtk::Menu menu_;
  Gtk::Stack hintStack_;
  Gtk::Box hintSpace_;
  PaletteLabel hintLabel_;
  std::unique_ptr<anim::AnimationController> caret_;
  std::unique_ptr<anim::AnimationController> activeAnim_;
  sigc::connection textConnection_;
  // The toplevel followed for its coming back to the front, held weakly: it may go first.
  GWeakRef window_;
  gulong windowHandler_ = 0;
  bool windowActive_ = false;
  bool snapshotTaken_ = false;
  async::AliveToken alive_;
};

// Replaces the field's text with the code, caret after it, nothing selected, and focuses it.
void setCodeInputText(CodeInput& input, const std::string& code);

}  // namespace qv
