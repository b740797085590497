#pragma once
// Buttons and links of the sign-in screens.

#include <functional>
#include <optional>
#include <string>

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/drawingarea.h>
#include <gtkmm/image.h>
#include <gtkmm/stack.h>

#include "platform/async/alive_token.h"
#include "platform/async/future.h"
#include "ui/kit/notice_card.h"
#include "ui/kit/palette_text.h"
#include "ui/kit/spinner.h"

struct _RsvgHandle;

namespace qv {

// The insets of a text link's content: 8 px at the sides, 6 above and below.
void setLinkPadding(Gtk::Widget& content);

// A button that draws itself: a plain GTK button (focus, keyboard, accessibility, the click
// cursor) around a tinted surface.
class AuthButtonBase : public Gtk::Button {
 public:
  void setAction(std::function<void()> action);
  bool hasAction() const { return static_cast<bool>(action_); }
  // What a press runs (nothing without an action).
  void press();

 protected:
  AuthButtonBase();
  virtual void refreshLook() {}
  std::function<void()> action_;
};

// Full width, 52 px, filled in the inverse colour (or the danger colour, for a step that cannot
// be undone) under its label; a 20 px spinner replaces the label while busy. Without an action
// it is disabled.
class AuthPrimaryButton : public AuthButtonBase {
 public:
  enum class Tone { inverse, danger };
  AuthPrimaryButton(std::string label, std::function<void()> action, bool busy = false, Tone tone = Tone::inverse);
  void setBusy(bool busy);
  bool busy() const { return busy_; }
  void setLabel(const std::string& label) { label_.setText(label); }
  const std::string& labelText() const { return label_.plainText(); }
  Spinner& spinner() { return spinner_; }
  bool pressable() const { return hasAction() && !busy_; }

 protected:
  void refreshLook() override;

 private:
  bool busy_ = false;
  Tone tone_;
  TintedSurface surface_;
  Gtk::Stack stack_;
  PaletteLabel label_;
  Spinner spinner_;
};

// Full width, outlined, a leading icon (a PNG file or a material icon) and the centred label;
// a spinner replaces the icon while busy.
class AuthSecondaryButton : public AuthButtonBase {
 public:
  struct Icon {
    std::string pngPath;   // drawn at 20 px when given, with its "@2x" file on a doubled scale
    std::string glyph;     // else this material icon
  };
  AuthSecondaryButton(Icon icon, std::string label, bool busy, std::function<void()> action);
  void setBusy(bool busy);
  bool busy() const { return busy_; }
  void setLabel(const std::string& label) { label_.setText(label); }
  // A busy button that can still be pressed (to cancel what it runs).
  void setPressableWhileBusy(bool pressable);
  const std::string& labelText() const { return label_.plainText(); }

 protected:
  void refreshLook() override;

 private:
  bool busy_ = false;
  bool pressableWhileBusy_ = false;
  TintedSurface surface_;
  Gtk::Box row_{Gtk::ORIENTATION_HORIZONTAL, 10};
  Gtk::Stack lead_;
  std::unique_ptr<Gtk::Widget> icon_;
  Spinner spinner_{18, 2};
  PaletteLabel label_;
};

// A text button in the given colour; no action disables it.
class AuthTextLink : public AuthButtonBase {
 public:
  AuthTextLink(std::string label, PaletteColour colour, std::function<void()> action, double size = 13.5);
  PaletteLabel& label() { return label_; }

 protected:
  void refreshLook() override;

 private:
  PaletteColour colour_;
  PaletteLabel label_;
};

// Two hair lines with the caption, upper-cased in the mono caption style, between them.
class AuthOrDivider : public Gtk::Box {
 public:
  explicit AuthOrDivider(const std::string& caption);
  const std::string& captionText() const;

 private:
  class HairLine;
  std::unique_ptr<Gtk::Widget> left_, right_;
  std::unique_ptr<PaletteLabel> caption_;
};

inline constexpr const char* kTechnicalLogRoute = "/debug/logs";

// A text button led by a small icon, both in the colour; no action disables it.
class AuthIconLink : public AuthButtonBase {
 public:
  AuthIconLink(std::string icon, std::string label, PaletteColour colour, std::function<void()> action,
               double size = 13.5);
  PaletteLabel& label() { return label_; }
  IconGlyph& icon() { return icon_; }

 protected:
  void refreshLook() override;

 private:
  PaletteColour colour_;
  Gtk::Box row_{Gtk::ORIENTATION_HORIZONTAL, 6};
  IconGlyph icon_;
  PaletteLabel label_;
};

// A small text button with a receipt icon; a tap pushes the technical log's route.
class TechnicalLogLink : public AuthIconLink {
 public:
  explicit TechnicalLogLink(std::function<void(const std::string&)> push);

 private:
  std::function<void(const std::string&)> push_;
};

// What opens the mail application: true when it opened. A screen has one only where the host
// can open a mail application; on this desktop it has none, and the link is not placed.
using MailAppHandle = std::function<async::Future<bool>()>;

// "Open mail": asks the handle; a false answer or any failure shows the "No mail app found"
// toast.
class OpenMailLink : public AuthTextLink {
 public:
  explicit OpenMailLink(MailAppHandle handle);
  // The tap's work, awaited by tests.
  async::Future<void> open();

 private:
  MailAppHandle handle_;
  async::AliveToken alive_;
};

}  // namespace qv

namespace qv {

// Draws the SVG handle into the square at (x, y).
void drawSvgHandle(const Cairo::RefPtr<Cairo::Context>& cr, ::_RsvgHandle* handle, double x, double y, double size);

}  // namespace qv
