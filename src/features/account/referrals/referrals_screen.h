/*
 * Two streams of data drive the widgets declared here, each through its own subscription.
 * ReferralsScreen turns an AsyncValue of ReferralStats into its loading, failed or content look,
 * while InviteesSection turns an AsyncValue of a paged list into looks of its own, so one can fail
 * while the other shows data. The figures reach the section through its constructor and later
 * through setStats, because the rows' bonuses depend on the percentage in them. The cards have no
 * such setter: they take their figures at construction and offer accessors that read the shown
 * text back.
 */
#pragma once
// The referral programme's screen at "/referrals": the link and the code to hand out, the
// figures of the bonus balance, how the programme works, and the invited users with the
// bonus each has brought, 20 at a time. A pull re-reads the figures and the invitees together.
//
//   auto* screen = new ReferralsScreen(container, [router](const std::string& to) { router->push(to); });

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/scrolledwindow.h>

#include "features/account/paged/paged_list.h"
#include "features/account/referrals/referral_texts.h"
#include "platform/async/subscription.h"
#include "platform/state/state.h"
#include "service/models/billing/referral_records.h"
#include "ui/kit/animated_controls.h"
#include "ui/kit/buttons.h"
#include "ui/kit/cards.h"
#include "ui/kit/palette_text.h"
#include "ui/kit/status_views.h"
#include "ui/kit/value_controls.h"

namespace qv {

class AppL;

// The name a row shows: the username unless it is blank, else the e-mail.
std::string inviteeDisplayName(const InvitedUser& user);
// The avatar's letter: the first user-perceived character of the name in capitals, "?" for none.
std::string inviteeInitial(const std::string& displayName);
// "+99.99 ₽", or "—" when the invitee has brought nothing.
std::string inviteeBonusText(const InvitedUser& user, std::int64_t bonusPercentage);

// A round tile holding one short text.
class RoundTile : public TintedSurface {
 public:
  RoundTile(double size, double radius, PaletteColour fill, std::string text, PaletteTextStyle style);
  const std::string& text() const { return text_.plainText(); }

 private:
  PaletteLabel text_;
};

// Keeps its own copy of the code, so code() does not depend on the ReferralStats the chip was
// built from.
class ReferralCodeChip : public Gtk::Button {
 public:
  ReferralCodeChip(const ReferralTexts& texts, const std::string& code);
  const std::string& code() const { return code_; }

 private:
  std::string code_;
};

class ReferralHeroCard : public GradientCard {
 public:
  ReferralHeroCard(const ReferralTexts& texts, const ReferralStats& stats);
  CopyableValueField& linkField() { return *link_; }
  ReferralCodeChip& codeChip() { return *chip_; }
  SecondaryButton& shareButton() { return *share_; }
  const std::string& headline() const { return headline_->plainText(); }

 private:
  // Taking the column as a parameter lets a delegating public constructor make the box once and
  // use the same pointer both for the base class and for filling it.
  ReferralHeroCard(const ReferralTexts& texts, const ReferralStats& stats, Gtk::Box* column);
  // These pointers start null and the accessors above dereference them unchecked, so the
  // constructor has to set all four.
  PaletteLabel* headline_ = nullptr;
  CopyableValueField* link_ = nullptr;
  ReferralCodeChip* chip_ = nullptr;
  SecondaryButton* share_ = nullptr;
};

class ReferralStatsCard : public SurfaceCard {
 public:
  // The card knows no route: a click on the withdraw row reaches the screen's Push through
  // openWithdrawals, which ends in "/withdrawals".
  ReferralStatsCard(const ReferralTexts& texts, const ReferralStats& stats, std::function<void()> openWithdrawals);
  const std::string& available() const { return available_->plainText(); }
  Gtk::Button& withdrawRow() { return *withdraw_; }

 private:
  ReferralStatsCard(const ReferralTexts& texts, const ReferralStats& stats, std::function<void()> openWithdrawals,
                    Gtk::Box* column);
  PaletteLabel* available_ = nullptr;
  Gtk::Button* withdraw_ = nullptr;
};

class HowItWorksCard : public SurfaceCard {
 public:
  HowItWorksCard(const ReferralTexts& texts, std::int64_t bonusPercentage);
  // Reads the steps back from the labels. At a bonusPercentage of 10 the last one says "You get
  // 10% of each of their payments in bonuses".
  std::vector<std::string> steps() const;

 private:
  HowItWorksCard(const ReferralTexts& texts, std::int64_t bonusPercentage, Gtk::Box* column);
  std::vector<PaletteLabel*> steps_;
};

class InviteeRow : public Gtk::Box {
 public:
  InviteeRow(const ReferralTexts& texts, const std::string& locale, const InvitedUser& user,
             std::int64_t bonusPercentage);
  const std::string& name() const { return name_.plainText(); }
  const std::string& joined() const { return joined_.plainText(); }
  const std::string& bonus() const { return bonus_.plainText(); }
  const std::string& initial() const { return avatar_->text(); }
  bool brought() const { return brought_; }

 private:
  // Declared first and so initialised first, which means the initialisers of the labels below may
  // rely on it. It is false for a row whose bonus shows as a dash, even if the invitee paid a
  // little.
  bool brought_;
  RoundTile* avatar_ = nullptr;
  Gtk::Box texts_{Gtk::ORIENTATION_VERTICAL, 2};
  PaletteLabel name_;
  PaletteLabel joined_;
  PaletteLabel bonus_;
};

class InviteesSection : public Gtk::Box {
 public:
  enum class Look { loading, failed, rows, empty };
  InviteesSection(state::ProviderContainer& container, const ReferralTexts& texts, const std::string& locale,
                  ReferralStats stats);
  ~InviteesSection() override;
  // The screen's figures changed (a pull): the header and the rows' bonuses follow.
  void setStats(ReferralStats stats);

  Look look() const { return look_; }
  const std::string& countText() const { return count_.plainText(); }
  bool countShown() const { return count_.get_visible(); }
  // The pointers belong to the rows of the moment; fetch them anew after a reload instead of
  // keeping them.
  const std::vector<InviteeRow*>& rows() const { return rows_; }
  ShowMoreButton* showMore() const { return showMore_; }
  ErrorRetryView* errorView() const { return error_; }

 private:
  void show(const state::AsyncValue<PagedListState<InvitedUser>>& state);
  void clear();

  // The container and the texts are held by reference and must outlive the section; the locale and
  // the figures are copies.
  state::ProviderContainer& container_;
  const ReferralTexts& texts_;
  std::string locale_;
  ReferralStats stats_;
  Look look_ = Look::loading;
  Gtk::Box header_{Gtk::ORIENTATION_HORIZONTAL, 6};
  PaletteLabel caption_;
  PaletteLabel count_;
  Gtk::Box body_{Gtk::ORIENTATION_VERTICAL, 8};
  std::vector<InviteeRow*> rows_;
  ShowMoreButton* showMore_ = nullptr;
  ErrorRetryView* error_ = nullptr;
  // Declared last, so it is destroyed before the labels, boxes and pointers that show() works on.
  async::Subscription list_;
};

class ReferralsScreen : public Gtk::Box {
 public:
  enum class Look { loading, failed, content };
  using Push = std::function<void(const std::string&)>;
  ReferralsScreen(state::ProviderContainer& container, Push push);
  ~ReferralsScreen() override;

  // What a pull runs: both providers invalidated, done once both have settled.
  async::Future<void> refresh();

  Look look() const { return look_; }
  PaletteLabel& titleLabel() { return title_; }
  RefreshIndicatorFrame& refreshFrame() { return *refresh_; }
  Gtk::ScrolledWindow& scroller() { return scroller_; }
  // The accessors from here to errorView() return null until the widget in question has been
  // built, so check them before use.
  ReferralHeroCard* hero() const { return hero_; }
  ReferralStatsCard* statsCard() const { return statsCard_; }
  HowItWorksCard* howItWorks() const { return how_; }
  InviteesSection* invitees() const { return invitees_; }
  ErrorRetryView* errorView() const { return error_; }
  int skeletonCount() const { return skeletons_; }

 protected:
  // GTK calls this when the widget enters or leaves a toplevel window; previousToplevel is null if
  // it had none.
  void on_hierarchy_changed(Gtk::Widget* previousToplevel) override;

 private:
  void show(const state::AsyncValue<ReferralStats>& state);
  void clear();

  state::ProviderContainer& container_;
  Push push_;
  // A pointer, not a reference as in InviteesSection, so that it can start null and be set after
  // construction.
  const ReferralTexts* texts_ = nullptr;
  std::string locale_;
  Look look_ = Look::loading;
  // Empty until there are figures, which keeps "none yet" apart from figures that are all zero.
  std::optional<ReferralStats> shown_;
  Gtk::Box appBar_{Gtk::ORIENTATION_HORIZONTAL, 0};
  PaletteLabel title_;
  Gtk::ScrolledWindow scroller_;
  Gtk::Box content_{Gtk::ORIENTATION_VERTICAL, 0};
  ReferralHeroCard* hero_ = nullptr;
  ReferralStatsCard* statsCard_ = nullptr;
  HowItWorksCard* how_ = nullptr;
  InviteesSection* invitees_ = nullptr;
  ErrorRetryView* error_ = nullptr;
  int skeletons_ = 0;
  // Declared after the scroller and the content box, so it is destroyed before them; stats_ below
  // goes earlier still.
  std::unique_ptr<RefreshIndicatorFrame> refresh_;
  async::Subscription stats_;
};

}  // namespace qv
