#pragma once
// The gifts screen at "/gifts": an invitation to give a subscription (to "/gifts/new"), the
// activation of a gift received by its code or link, and "My gifts", the gifts bought with
// their status and, while one waits for activation, its link to pass on. A pull reads the
// gifts again.
//
//   auto* screen = new GiftsScreen(container, [router](const std::string& to) { router->push(to); });
//
// An activation the service answers after the screen has gone still refreshes the gifts and the
// subscriptions: the gift is activated either way.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/scrolledwindow.h>

#include "auth/controls/auth_text_field.h"
#include "features/account/gifts/gift_texts.h"
#include "features/account/gifts/gifts_api.h"
#include "platform/async/alive_token.h"
#include "platform/async/future.h"
#include "platform/async/subscription.h"
#include "platform/state/state.h"
#include "ui/kit/badges.h"
#include "ui/kit/buttons.h"
#include "ui/kit/cards.h"
#include "ui/kit/palette_text.h"
#include "ui/kit/status_views.h"
#include "ui/kit/value_controls.h"

namespace qv {

class AppL;

// "Activated" in the success colour, or "Awaiting activation" in the warning colour.
class GiftStatusPill : public StatusPill {
 public:
  GiftStatusPill(const GiftTexts& texts, bool activated);
};

// The code shown, the link copied; "Share" copies the link too (no share sheet here).
class GiftCodeField : public CopyableValueField {
 public:
  GiftCodeField(const GiftTexts& texts, const std::string& code, const std::string& link);
};

class GiftHeroCard : public GradientCard {
 public:
  GiftHeroCard(const GiftTexts& texts, std::function<void()> giftSubscription);
  PrimaryButton& giftButton() { return *button_; }

 private:
  GiftHeroCard(const GiftTexts& texts, std::function<void()> giftSubscription, Gtk::Box* column);
  PrimaryButton* button_ = nullptr;
};

class GiftActivationCard : public SurfaceCard {
 public:
  GiftActivationCard(state::ProviderContainer& container, const GiftTexts& texts);
  ~GiftActivationCard() override;

  // The keyboard's done key and "Activate": nothing while busy or for an empty field.
  void submitGiftActivation();
  // The clipboard's trimmed text into the field; it does not activate.
  async::Future<void> pasteGiftCode();

  bool busy() const { return busy_; }
  const std::optional<std::string>& errorText() const { return errorText_; }
  AuthTextField& codeField() { return field_; }
  Gtk::Button& pasteButton() { return paste_; }
  PrimaryButton& activateButton() { return activate_; }
  // The last activation's work, which may outlive the card.
  async::Future<void> lastWork() const { return work_; }

 private:
  GiftActivationCard(state::ProviderContainer& container, const GiftTexts& texts, Gtk::Box* column);
  static async::Future<void> activate(state::ProviderContainer* container, GiftActivationCard* card,
                                      async::AliveHandle alive, std::string code);
  void setError(std::optional<std::string> error);
  void refresh();

  state::ProviderContainer& container_;
  const GiftTexts& texts_;
  bool busy_ = false;
  std::optional<std::string> errorText_;
  AuthTextField field_;
  Gtk::Button paste_;
  PrimaryButton activate_;
  async::Future<void> work_ = async::makeReady();
  async::AliveToken alive_;
};

class GiftHistoryCard : public SurfaceCard {
 public:
  GiftHistoryCard(const AppL& l10n, const GiftInfo& gift, const std::string& link);
  const std::string& title() const { return title_->plainText(); }
  std::optional<std::string> recipient() const;
  const std::string& dates() const { return dates_->plainText(); }
  std::optional<std::string> amount() const;
  const std::string& pill() const { return pill_->text(); }
  GiftCodeField* codeField() const { return code_; }

 private:
  GiftHistoryCard(const AppL& l10n, const GiftInfo& gift, const std::string& link, Gtk::Box* column);
  PaletteLabel* title_ = nullptr;
  PaletteLabel* recipient_ = nullptr;
  PaletteLabel* dates_ = nullptr;
  PaletteLabel* amount_ = nullptr;
  GiftStatusPill* pill_ = nullptr;
  GiftCodeField* code_ = nullptr;
};

class GiftSummaryTiles : public Gtk::Box {
 public:
  GiftSummaryTiles(const GiftTexts& texts, const GiftHistory& history);
  std::vector<std::string> captions() const { return captions_; }
  std::vector<std::string> values() const { return values_; }

 private:
  std::vector<std::string> captions_, values_;
};

class GiftHistorySection : public Gtk::Box {
 public:
  enum class Look { loading, failed, gifts, empty };
  GiftHistorySection(state::ProviderContainer& container, const AppL& l10n);
  ~GiftHistorySection() override;

  Look look() const { return look_; }
  bool countShown() const { return count_.get_visible(); }
  const std::string& countText() const { return count_.plainText(); }
  const std::vector<GiftHistoryCard*>& cards() const { return cards_; }
  GiftSummaryTiles* tiles() const { return tiles_; }
  ErrorRetryView* errorView() const { return error_; }

 private:
  void show(const state::AsyncValue<GiftHistory>& state);
  void clear();

  state::ProviderContainer& container_;
  const AppL& l10n_;
  Look look_ = Look::loading;
  std::optional<GiftHistory> shown_;
  Gtk::Box header_{Gtk::ORIENTATION_HORIZONTAL, 6};
  PaletteLabel caption_;
  PaletteLabel count_;
  Gtk::Box body_{Gtk::ORIENTATION_VERTICAL, 10};
  std::vector<GiftHistoryCard*> cards_;
  GiftSummaryTiles* tiles_ = nullptr;
  ErrorRetryView* error_ = nullptr;
  async::Subscription history_;
};

class GiftsScreen : public Gtk::Box {
 public:
  using Push = std::function<void(const std::string&)>;
  GiftsScreen(state::ProviderContainer& container, Push push);

  // The pull: the gifts read again, done once they have settled.
  async::Future<void> refresh();

  PaletteLabel& titleLabel() { return title_; }
  RefreshIndicatorFrame& refreshFrame() { return *refresh_; }
  Gtk::ScrolledWindow& scroller() { return scroller_; }
  GiftHeroCard* hero() const { return hero_; }
  GiftActivationCard* activation() const { return activation_; }
  GiftHistorySection* history() const { return history_; }

 protected:
  void on_hierarchy_changed(Gtk::Widget* previousToplevel) override;

 private:
  state::ProviderContainer& container_;
  Push push_;
  bool built_ = false;
  Gtk::Box appBar_{Gtk::ORIENTATION_HORIZONTAL, 0};
  PaletteLabel title_;
  Gtk::ScrolledWindow scroller_;
  Gtk::Box content_{Gtk::ORIENTATION_VERTICAL, 0};
  GiftHeroCard* hero_ = nullptr;
  GiftActivationCard* activation_ = nullptr;
  GiftHistorySection* history_ = nullptr;
  std::unique_ptr<RefreshIndicatorFrame> refresh_;
};

}  // namespace qv
