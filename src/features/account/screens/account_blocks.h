#pragma once
// The pieces the account security screens are built of: the frame with its title bar, the
// head of each step, bullet lines, the danger button and the rows of the subscriptions that
// keep a deletion waiting. None of them holds state or talks to the service.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtkmm/box.h>
#include <gtkmm/stack.h>

#include "auth/controls/auth_buttons.h"
#include "auth/controls/auth_layout.h"
#include "features/account/security/account_security_api.h"
#include "ui/kit/notice_card.h"
#include "ui/kit/palette_text.h"
#include "ui/kit/spinner.h"

namespace qv {

class AppL;

// "{x}" in `text` replaced by `value` (the texts keep the value's place in the sentence).
std::string fillIn(std::string_view text, std::string_view placeholder, const std::string& value);

// A page on the background with a top bar (the back arrow when `back` is given, and the
// title), and under it one centred scrolling column, at most 440 px wide, whose children stand
// at the full width.
class AccountScreenFrame : public Gtk::Box {
 public:
  AccountScreenFrame(std::string title, std::function<void()> back);
  Gtk::Box& column() { return column_; }
  PaletteLabel& title() { return title_; }
  AuthIconLink* backButton() { return back_; }

 private:
  Gtk::Box column_{Gtk::ORIENTATION_VERTICAL};
  AuthScaffold scaffold_{column_};
  PaletteLabel title_;
  AuthIconLink* back_ = nullptr;
};

struct AccountStepHeaderOptions {
  std::string icon;
  std::string title;
  std::string text;
  std::optional<int> stepNumber;
  std::optional<int> stepCount;
  bool danger = false;
  Gtk::Widget* extra = nullptr;  // managed
};

// Centred: the icon (a danger-tinted circle, or a glow card), the step line when both numbers
// are given, the title, the text and the extra piece; 24 px below it all.
class AccountStepHeader : public Gtk::Box {
 public:
  AccountStepHeader(const AppL& texts, AccountStepHeaderOptions options);
  // "Step 1 of 2", or empty when there is none.
  const std::string& stepLine() const { return stepLine_; }
  const std::string& titleText() const { return title_.plainText(); }
  const std::string& text() const { return text_.plainText(); }
  bool danger() const { return danger_; }

 private:
  bool danger_;
  std::string stepLine_;
  AuthTitle title_;
  AuthSubtitle text_;
};

// An 18 px muted icon and the wrapping text, 12 px under the row.
class AccountBulletRow : public Gtk::Box {
 public:
  AccountBulletRow(const std::string& icon, const std::string& text);
  const std::string& text() const { return text_.plainText(); }

 private:
  IconGlyph icon_;
  PaletteLabel text_;
};

// The deletion's steps: the primary button in the danger colour.
class BusyPrimaryButton : public AuthPrimaryButton {
 public:
  BusyPrimaryButton(std::string label, bool busy, std::function<void()> action)
      : AuthPrimaryButton(std::move(label), std::move(action), busy, Tone::danger) {
    set_name("BusyPrimaryButton");
  }
};

// One subscription that keeps a deletion waiting: its icon (a group for a seat, else a key),
// its name and, at the right, until when it runs.
class SubscriptionEndRow : public Gtk::Box {
 public:
  SubscriptionEndRow(const AppL& texts, const BlockingSubscription& subscription);
  const std::string& iconName() const { return icon_.plainText(); }
  const std::string& nameText() const { return name_.plainText(); }
  const std::string& endText() const { return end_.plainText(); }

 private:
  IconGlyph icon_;
  PaletteLabel name_;
  PaletteLabel end_;
};

// The latest end of the list; none as soon as one of them has no end (or for an empty list).
std::optional<ApiTime> latestSubscriptionEnd(const std::vector<BlockingSubscription>& subscriptions);
// The date as the account screens write it, in the interface's language.
std::string accountDateText(const AppL& texts, ApiTime time);

}  // namespace qv
