#pragma once
// The blocks the subscriptions and details screens are assembled from: the list's header with
// its counts and shortcuts, the groups of cards (VPN plans, then traffic plans) with their
// headers, the hero card with its usage ring, and the label-and-value row of the details.

#include <optional>
#include <string>
#include <vector>

#include <gtkmm/box.h>
#include <gtkmm/drawingarea.h>
#include <gtkmm/overlay.h>

#include "features/subscriptions/cards/subscription_card.h"

namespace qv {

// The kind of a group of cards; the order is the screen's.
enum class SubGroupKind { vpn = 0, bypass = 1 };
// "_SubGroupKind.bypass".
std::string toString(SubGroupKind kind);

struct SubscriptionGroup {
  SubGroupKind kind;
  std::vector<Subscription> subscriptions;  // in list order
  bool showHeader = false;                  // only when both kinds are present
};
std::vector<SubscriptionGroup> subscriptionGroupsOf(const std::vector<Subscription>& list);

// The header's sub-line: "3 subscriptions", and "1 needs attention" when any does; none for an
// empty list.
struct ListCounts {
  std::string count;
  std::optional<std::string> attention;  // drawn in the warning colour
};
std::optional<ListCounts> listCountsOf(const AppL& appL, const std::vector<Subscription>& list);

class SubscriptionListHeader : public Gtk::Box {
 public:
  SubscriptionListHeader(std::vector<Subscription> subscriptions, CardNavigation navigation);
  const std::optional<ListCounts>& counts() const { return counts_; }
  Gtk::Label* subLine() const { return subLine_; }
  // The sub-line's markup for the palette it stands in: the count, then the warning part.
  std::string subLineMarkup() const;
  RoundIconButton* joinButton() const { return join_; }
  Gtk::Button* buyButton() const { return buy_; }

 private:
  void build();
  std::vector<Subscription> subscriptions_;
  CardNavigation navigation_;
  std::optional<ListCounts> counts_;
  Gtk::Label* subLine_ = nullptr;
  RoundIconButton* join_ = nullptr;
  Gtk::Button* buy_ = nullptr;
};

class SubscriptionGroupHeader : public Gtk::Box {
 public:
  SubscriptionGroupHeader(SubGroupKind kind, int count);
  const std::string& titleText() const { return title_.plainText(); }

 private:
  SubGroupKind kind_;
  PaletteLabel title_;
};

class SubscriptionGroupList : public Gtk::Box {
 public:
  SubscriptionGroupList(state::ProviderContainer& container, double horizontalInset, SubscriptionGroup group,
                        CardNavigation navigation);
  SubscriptionGroupHeader* header() const { return header_; }
  const std::vector<SubscriptionCard*>& cards() const { return cards_; }

 private:
  SubscriptionGroupHeader* header_ = nullptr;
  std::vector<SubscriptionCard*> cards_;
};

// What the hero card writes: the figure in the ring, its unit and the lines beside it.
struct HeroFigures {
  std::string figure, unit;
  std::vector<std::string> lines;
  double fraction = 0;
  bool operator==(const HeroFigures&) const = default;
};
HeroFigures heroFiguresOf(const AppL& appL, const Subscription& s);

class SubscriptionHeroCard : public Gtk::Box {
 public:
  explicit SubscriptionHeroCard(Subscription subscription);
  const std::optional<HeroFigures>& figures() const { return figures_; }

 private:
  void build();
  Subscription subscription_;
  std::optional<HeroFigures> figures_;
};

class DetailInfoRow : public Gtk::Box {
 public:
  DetailInfoRow(const std::string& icon, const std::string& label, const std::string& value,
                Gtk::Widget* trailing = nullptr);
  const std::string& valueText() const { return value_.plainText(); }

 private:
  PaletteLabel label_;
  PaletteLabel value_;
};

}  // namespace qv
