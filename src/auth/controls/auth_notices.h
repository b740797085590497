#pragma once
// Error and success lines, the e-mail chip and the "No code?" hint of the sign-in screens.

#include <functional>
#include <memory>
#include <string>

#include <gtkmm/box.h>
#include <gtkmm/revealer.h>

#include "auth/controls/auth_buttons.h"
#include "auth/controls/auth_layout.h"
#include "platform/anim/animation_controller.h"
#include "ui/kit/motion_boxes.h"
#include "ui/kit/dialogs.h"
#include "ui/kit/notice_card.h"

namespace qv {

// The tinted box in `danger` with an error-outline icon.
class AuthErrorBanner : public TintedMessageBox {
 public:
  explicit AuthErrorBanner(std::string text);
};

// The same box tinted `inverseFill` with a check-circle icon, its text in `textSecondary`.
class SuccessNotice : public TintedMessageBox {
 public:
  explicit SuccessNotice(std::string text);
};

// An outlined pill with a mail icon and the address on one line, cut with an ellipsis.
class AuthEmailChip : public TintedSurface {
 public:
  // A chip for another kind of address (a web host) takes its own icon.
  explicit AuthEmailChip(std::string address, std::string icon = "mail");
  PaletteLabel& addressLabel() { return address_; }
  const IconGlyph& icon() const { return icon_; }

 private:
  Gtk::Box row_{Gtk::ORIENTATION_HORIZONTAL, 8};
  IconGlyph icon_;
  PaletteLabel address_;
};

// "No code?" with an arrow that turns half a turn when expanded (160 ms), and the explanation
// revealed under it (280 ms). The owner holds the expanded flag and passes the toggle.
class NoCodeHint : public Gtk::Box {
 public:
  static constexpr std::chrono::milliseconds kTurn{160};
  static constexpr std::chrono::milliseconds kReveal{280};

  NoCodeHint(bool expanded, std::function<void()> toggle);
  void setExpanded(bool expanded);
  bool expanded() const { return expanded_; }
  AuthButtonBase& button() { return button_; }
  Gtk::Revealer& revealer() { return revealer_; }
  anim::AnimationController& arrowTurn() { return *turn_; }

 protected:
  void on_hierarchy_changed(Gtk::Widget* previousToplevel) override;

 private:
  class Button : public AuthButtonBase {
   public:
    explicit Button(std::function<void()> toggle) { action_ = std::move(toggle); }
  };
  bool expanded_;
  Button button_;
  Gtk::Box row_{Gtk::ORIENTATION_HORIZONTAL, 2};
  PaletteLabel label_;
  TurnsBox arrowBox_;
  IconGlyph arrow_;
  std::unique_ptr<anim::AnimationController> turn_;
  Gtk::Revealer revealer_;
  AuthSubtitle explanation_;
};

}  // namespace qv

namespace qv {

// The body of the dialog that lets a television user open a document on a phone: the title,
// the link as a QR code (black on white), the instruction, the link in monospace, and "Close".
class DocumentQrDialog : public TintedSurface {
 public:
  static constexpr int kQrSize = 200;
  DocumentQrDialog(std::string title, std::string link, std::function<void()> onClose);
  bool hasQrCode() const { return qrDrawn_; }
  Gtk::Button& closeButton() { return close_; }

 private:
  class Qr;
  bool qrDrawn_ = false;
  Gtk::Box column_{Gtk::ORIENTATION_VERTICAL, 12};
  PaletteLabel title_;
  std::unique_ptr<Gtk::Widget> qr_;
  PaletteLabel instruction_;
  PaletteLabel link_;
  Gtk::Button close_;
  std::function<void()> onClose_;
};

// Shows it through the application's dialog; completes when it is closed or dismissed.
async::Future<std::optional<bool>> showDocumentQrDialog(const Gtk::Widget& context, const std::string& title,
                                                        const std::string& link);

}  // namespace qv
