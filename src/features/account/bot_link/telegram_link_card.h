#pragma once
// The profile's view of the Telegram link: whether it is linked, what linking brings, and,
// while a bot link waits, the steps in the bot with a QR code for a phone and the time the
// link stays valid. Changes of the status come as toasts; the status is read again whenever
// the window comes back to the front while the card is shown.
//
//   auto* card = Gtk::manage(new TelegramLinkCard(container, user.email));

#include <chrono>
#include <optional>
#include <string>

#include <gtkmm/box.h>
#include <gtkmm/drawingarea.h>
#include <gtkmm/eventbox.h>
#include <gtkmm/scrolledwindow.h>

#include "features/account/bot_link/telegram_link_flow.h"
#include "platform/anim/animation_controller.h"
#include "platform/async/subscription.h"
#include "service/models/account/telegram_link.h"
#include "ui/kit/palette_text.h"
#include "ui/kit/widget_ref.h"

namespace qv {

class AppL;
class ErrorRetryView;
class LinkValidityCountdown;
class PrimaryButton;
class StatusPill;
class StepCrossFade;
class SurfaceCard;

// #229ED9, the step markers' colour in every theme.
inline constexpr Argb kTelegramColour{0xFF229ED9};

// "@SomeBot" from the first path segment of the bot link; none without one.
std::optional<std::string> telegramBotName(std::string_view botLink);
// "@name · Linked 5 March 2026", "ID 42", "Linked …", or "Linked" when nothing is known.
std::string linkedTelegramSubtitle(const AppL& texts, const TelegramLinkStatus& status);

enum class _StepState { done, active, upcoming, waiting };

// One step: a 20 px marker column (joined to the next step by a thin line) and its texts.
class LinkStepRow : public Gtk::Box {
 public:
  LinkStepRow(int number, _StepState state, std::string title, std::optional<std::string> subtitle, bool last);
  _StepState state() const { return state_; }
  const std::string& title() const { return title_.plainText(); }

 private:
  bool drawMarker(const Cairo::RefPtr<Cairo::Context>& cr);
  int number_;
  _StepState state_;
  bool last_;
  Gtk::DrawingArea marker_;
  PaletteLabel title_;
};

// A white box with the link's QR code beside a hint for Telegram on a phone.
class BotLinkQrCard : public Gtk::Box {
 public:
  BotLinkQrCard(const std::string& link, const AppL* texts);
};

// A full-width 46 px button; while busy a spinner in place of icon and label.
class TelegramLinkButton : public Gtk::Box {
 public:
  TelegramLinkButton(std::string label, bool busy, std::function<void()> action);
  PrimaryButton& button() { return *button_; }

 private:
  PrimaryButton* button_;
};

// Holds its child at a height it is told while a change of size plays (the child drawn
// clipped to it, anchored at the top), and at the child's own height otherwise.
class LinkBodySizer : public Gtk::Bin {
 public:
  LinkBodySizer();
  void setTweenHeight(std::optional<int> height);
  // The child's own natural height at this width.
  int naturalChildHeight(int width) const;

 protected:
  Gtk::SizeRequestMode get_request_mode_vfunc() const override { return Gtk::SIZE_REQUEST_HEIGHT_FOR_WIDTH; }
  void get_preferred_width_vfunc(int& minimum, int& natural) const override;
  void get_preferred_height_vfunc(int& minimum, int& natural) const override;
  void get_preferred_height_for_width_vfunc(int width, int& minimum, int& natural) const override;
  void on_size_allocate(Gtk::Allocation& allocation) override;
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;

 private:
  std::optional<int> tween_;
};

class TelegramLinkCard : public Gtk::Box, public TelegramLinkHost {
 public:
  static constexpr std::chrono::milliseconds kResize{220};
  static constexpr std::chrono::milliseconds kCrossFade{180};

  enum class Body { none, error, benefits, pending };

  TelegramLinkCard(state::ProviderContainer& container, std::string email);
  ~TelegramLinkCard() override;

  Gtk::Widget& linkContext() override { return *this; }
  bool linkBusy() const override { return busy_; }
  void setLinkBusy(bool busy) override;
  async::AliveHandle linkAlive() const override { return alive_.handle(); }

  Body body() const { return body_; }
  // No change of body is still fading or resizing.
  bool settled() const;
  bool busy() const { return busy_; }
  bool cancelling() const { return cancelling_; }
  const std::string& subtitle() const { return subtitle_.plainText(); }
  // The pill's text; "" without one.
  std::string pillText() const;
  bool showsLinkedMark() const { return linkedMark_ != nullptr; }
  Gtk::Button* linkButton() const;
  Gtk::Button* cancelButton() const { return cancelButton_; }
  Gtk::Button* openBotButton() const;
  LinkValidityCountdown* countdown() const { return countdown_; }
  Gtk::Widget* qrCard() const { return qrCard_; }
  LinkStepRow* step(int index) const { return steps_[index]; }
  Gtk::Button* retryButton() const;

  async::Future<void> linkTelegramFromCard();
  async::Future<void> cancelLinkFromCard();

 protected:
  void on_hierarchy_changed(Gtk::Widget* previousToplevel) override;

 private:
  void onStatus(const state::AsyncValue<TelegramLinkStatus>* previous, const state::AsyncValue<TelegramLinkStatus>& next);
  void announce(const TelegramLinkStatus& before, const TelegramLinkStatus& now);
  void refresh();
  void showBody(Body body, Gtk::Widget* content);
  Gtk::Widget* buildBenefits();
  Gtk::Widget* buildPending(const TelegramBotLink& request);
  Gtk::Widget* buildError(std::exception_ptr error);
  void toast(const std::string& text);
  void watchWindow();
  void unwatchWindow();
  void onForeground();
  void startWork(async::Future<void> work);

  state::ProviderContainer* container_;
  std::string email_;
  const AppL* builtFor_ = nullptr;
  bool busy_ = false;
  bool cancelling_ = false;
  Body body_ = Body::none;
  bool bodyShown_ = false;
  int bodyKey_ = 0;
  // What the pending body shows: rebuilt only when the request or the bot's sight of it changes.
  std::optional<std::string> shownLink_;
  std::optional<std::int64_t> shownTgId_;
  std::optional<TelegramBotLink> shownRequest_;

  SurfaceCard* card_ = nullptr;
  Gtk::Box column_{Gtk::ORIENTATION_VERTICAL, 14};
  Gtk::Box head_{Gtk::ORIENTATION_HORIZONTAL, 12};
  PaletteLabel title_;
  PaletteLabel subtitle_;
  Gtk::Box right_{Gtk::ORIENTATION_HORIZONTAL, 0};
  StatusPill* pill_ = nullptr;
  Gtk::EventBox* linkedMark_ = nullptr;
  LinkBodySizer sizer_;
  StepCrossFade* fade_ = nullptr;
  std::unique_ptr<anim::AnimationController> resize_;
  int resizeFrom_ = 0;
  int resizeTo_ = 0;

  TelegramLinkButton* linkButton_ = nullptr;
  TelegramLinkButton* openButton_ = nullptr;
  Gtk::Button* cancelButton_ = nullptr;
  ErrorRetryView* errorView_ = nullptr;
  LinkValidityCountdown* countdown_ = nullptr;
  Gtk::Widget* qrCard_ = nullptr;
  LinkStepRow* steps_[3] = {nullptr, nullptr, nullptr};

  async::Subscription statusWatch_;
  sigc::connection focusIn_, focusOut_, mapped_, unmapped_;
  WidgetRef watchedWindow_;
  bool wasAway_ = false;
  std::optional<async::Future<void>> work_;
  async::AliveToken alive_;
};

}  // namespace qv
