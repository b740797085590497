/*
 * Builds the pieces of a subscription card: action chips and the bar that lays them out, stat
 * tiles, and the box that shows remaining and used amounts or devices. Content functions turn a
 * Subscription into plain content structs, and the widgets only display them. Texts depend on the
 * window's language, so the widgets fill in or rebuild when they enter a window. CardActions and
 * DevicesSummaryTile each hold an OwnedDevicesWatch, whose changes make them replace their
 * contents from the newest device map.
 */
#include "features/subscriptions/cards/card_actions.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "features/billing/renewal/renew_sheet.h"
#include "features/subscriptions/devices/subscription_devices.h"
#include "features/subscriptions/rules/subscription_status.h"
#include "features/subscriptions/state/subscription_rules.h"
#include "features/subscriptions/traffic/add_traffic_sheet.h"
#include "shell/l10n/app_l.h"
#include "shell/l10n/formatters.h"
#include "ui/kit/app_palette.h"

namespace qv {
namespace {

const CardTexts& textsOf(const AppL& appL) { return kCardTexts.pick(appL); }

// The pattern is a translated text known only at run time, hence fmt::runtime, and it names its
// argument {n}. A pattern asking for another name makes fmt throw when the text is built.
std::string withN(std::string_view pattern, std::int64_t n) {
  return fmt::format(fmt::runtime(pattern), fmt::arg("n", n));
}

std::string expiryDate(const AppL& appL, const Subscription& s) {
  // expiryTime is in milliseconds and the formatter takes seconds. The integer division drops the
  // rest: 1700000000999 becomes 1700000000.
  return dateTextFromEpochSeconds(s.expiryTime / 1000, appL.localeName());
}

// Returns the label it was given, so that a new label can be adjusted and packed in one
// expression. Ownership does not change.
PaletteLabel* oneLine(PaletteLabel* label) {
  label->set_ellipsize(Pango::ELLIPSIZE_END);
  label->set_single_line_mode(true);
  label->set_xalign(0);
  return label;
}

}  // namespace

// Sharing needs a second device to give away, so a count of 1 is refused and a missing count is
// taken as 0. A subscription without tariffInfo is not treated as a trial.
bool canShareSeats(const Subscription& s) {
  return s.isOwner && s.isActive && s.tariffType == "standard" &&
         !(s.tariffInfo && s.tariffInfo->isTrial) && s.devicesCount.value_or(0) >= 2;
}

// ---- ActionChip ----

ActionChip::ActionChip(ActionChipContent content) : KitButton(content.onTap), content_(std::move(content)) {
  set_name("ActionChip");
  set_hexpand(true);
  set_size_request(-1, 40);
  surface_.setInsets(14, 0);
  row_.set_halign(Gtk::ALIGN_CENTER);
  row_.set_valign(Gtk::ALIGN_CENTER);
  // A chip has either a spinner or an icon, so the pointer of the other stays null. refreshLook
  // relies on this and tests both.
  if (content_.busy) {
    spinner_ = std::make_unique<Spinner>(14, 2);
    spinner_->set_valign(Gtk::ALIGN_CENTER);
    row_.pack_start(*spinner_, Gtk::PACK_SHRINK);
  } else {
    icon_ = std::make_unique<IconGlyph>(content_.icon, 16);
    row_.pack_start(*icon_, Gtk::PACK_SHRINK);
  }
  label_.setText(content_.label);
  oneLine(&label_);
  row_.pack_start(label_, Gtk::PACK_EXPAND_WIDGET);
  surface_.add(row_);
  show_all_children();
  // Comes last because it styles the label and the icon or spinner made above.
  refreshLook();
}

void ActionChip::refreshLook() {
  set_sensitive(hasAction());
  // A busy chip without an action is insensitive but keeps its full colours, so it reads as
  // working and not as unavailable.
  const bool faded = !hasAction() && !content_.busy;
  PaletteColour fill = content_.primary ? PaletteColour(&AppPalette::textPrimary) : PaletteColour(&AppPalette::surfaceHigh);
  const PaletteColour outline =
      content_.primary ? PaletteColour(&AppPalette::textPrimary) : PaletteColour(&AppPalette::border);
  // A primary chip is inverted: its fill is the text colour and its ink the background colour. As
  // `primary` is tested first, a chip that is both primary and danger gets no danger ink.
  PaletteColour ink = content_.primary ? PaletteColour(&AppPalette::background)
                      : content_.danger ? PaletteColour(&AppPalette::danger)
                                        : PaletteColour(&AppPalette::textPrimary);
  if (faded) {
    fill = fill.withOpacity(0.6);
    ink = ink.withOpacity(0.5);
  }
  surface_.setLook({.fill = fill, .outline = outline, .outlineWidth = 1, .radius = 12});
  label_.setStyle({.size = 13.5, .weight = 600, .letterSpacing = -0.1, .colour = ink});
  // The new style replaces the old one, so the font family is carried over from it to keep the
  // glyph drawn from the same font.
  if (icon_) icon_->setStyle({.size = 16, .colour = ink, .family = icon_->textStyle().family});
  if (spinner_) spinner_->setColour(ink);
}

// ---- CardActionBar ----

CardActionBar::CardActionBar(std::optional<ActionChipContent> primary, std::vector<ActionChipContent> secondary) {
  set_name("CardActionBar");
  // Without a window of its own the bar shares its parent's, so the chips' allocations are in the
  // parent's coordinates. That is why on_size_allocate adds the bar's own x and y.
  set_has_window(false);
  set_redraw_on_allocate(false);
  if (primary) {
    primary_ = Gtk::manage(new ActionChip(std::move(*primary)));
    // This container links its children by hand instead of through add(), so each set_parent needs
    // its unparent, made in on_remove or in the destructor.
    primary_->set_parent(*this);
  }
  for (auto& content : secondary) {
    auto* chip = Gtk::manage(new ActionChip(std::move(content)));
    chip->set_parent(*this);
    secondary_.push_back(chip);
  }
  for (auto* chip : all()) chip->show();
}

CardActionBar::~CardActionBar() {
  // The chips are released here because, once this destructor ends, the base destructors no longer
  // reach this class's overrides. all() returns a separate vector, so the loop does not depend on
  // the members.
  for (auto* chip : all()) chip->unparent();
}

std::vector<ActionChip*> CardActionBar::all() const {
  std::vector<ActionChip*> chips;
  if (primary_) chips.push_back(primary_);
  chips.insert(chips.end(), secondary_.begin(), secondary_.end());
  return chips;
}

// Searches the primary chip first and then the secondary ones in order, so the first of two equal
// labels wins. Gives null when none matches.
ActionChip* CardActionBar::chip(const std::string& label) const {
  for (auto* chip : all())
    if (chip->labelText() == label) return chip;
  return nullptr;
}

int CardActionBar::rowHeight(const std::vector<ActionChip*>& chips) {
  int height = 0;
  for (auto* chip : chips) {
    int minimum = 0, natural = 0;
    chip->get_preferred_height(minimum, natural);
    // The tallest natural height counts, so all chips of a row can share one height. An empty row
    // measures 0.
    height = std::max(height, natural);
  }
  return height;
}

void CardActionBar::get_preferred_width_vfunc(int& minimum, int& natural) const {
  // Labels ellipsize: the narrowest bar gives every chip its own minimum.
  int row = 0, widest = 0;
  const auto chips = all();
  for (auto* chip : chips) {
    int min = 0, nat = 0;
    chip->get_preferred_width(min, nat);
    widest = std::max(widest, min);
  }
  const int secondaries = static_cast<int>(secondary_.size());
  // Chips in a row get equal shares, so the widest minimum counts for each: three secondary chips
  // with minimums 50, 60 and 40 need 180 plus two gaps. The inner maximum avoids a negative gap
  // when there are none.
  row = secondaries * widest + std::max(0, secondaries - 1) * kGap;
  // The primary chip is not added to the row, because at narrow widths it stands on a line of its
  // own.
  minimum = std::max(row, primary_ ? widest : 0);
  // Asks for the width at which all chips fit on one line, while the minimum still allows the
  // stacked form.
  natural = std::max(minimum, kWideActionBar);
}

void CardActionBar::get_preferred_height_for_width_vfunc(int width, int& minimum, int& natural) const {
  // Must choose between one line and two just as on_size_allocate does. If the two differed, the
  // chips would overflow the height asked for here or leave part of it empty.
  if (!primary_ || secondary_.empty() || width >= kWideActionBar) {
    minimum = natural = rowHeight(all());
    return;
  }
  minimum = natural = rowHeight({primary_}) + kGap + rowHeight(secondary_);
}

void CardActionBar::get_preferred_height_vfunc(int& minimum, int& natural) const {
  int minWidth = 0, natWidth = 0;
  // With no width given, the height is measured at the narrowest width, where the stacked form
  // needs the most room.
  get_preferred_width_vfunc(minWidth, natWidth);
  get_preferred_height_for_width_vfunc(minWidth, minimum, natural);
}

void CardActionBar::get_preferred_width_for_height_vfunc(int, int& minimum, int& natural) const {
  get_preferred_width_vfunc(minimum, natural);
}

void CardActionBar::on_size_allocate(Gtk::Allocation& allocation) {
  set_allocation(allocation);
  const int width = allocation.get_width();
  auto placeRow = [&](const std::vector<ActionChip*>& chips, int y, int height) {
    if (chips.empty()) return;
    const int n = static_cast<int>(chips.size());
    // The share stays fractional and only the edges are rounded, so rounding errors do not add up.
    // If the gap were 8, three chips in a width of 320 would get 101.33 each and span 0 to 101,
    // 109 to 211 and 219 to 320, ending exactly at the bar's edge.
    const double share = (width - (n - 1) * kGap) / static_cast<double>(n);
    for (int i = 0; i < n; ++i) {
      const int x0 = static_cast<int>(i * (share + kGap) + 0.5);
      const int x1 = static_cast<int>(i * (share + kGap) + share + 0.5);
      // A bar narrower than its gaps would give zero or negative widths, so each chip gets at
      // least one pixel.
      Gtk::Allocation a(allocation.get_x() + x0, allocation.get_y() + y, std::max(1, x1 - x0), height);
      chips[i]->size_allocate(a);
    }
  };
  if (width >= kWideActionBar || !primary_) {
    placeRow(all(), 0, rowHeight(all()));
    return;
  }
  const int top = rowHeight({primary_});
  placeRow({primary_}, 0, top);
  // With no secondary chips placeRow returns at once, which matches the single line measured for
  // that case.
  placeRow(secondary_, top + kGap, rowHeight(secondary_));
}

void CardActionBar::forall_vfunc(gboolean, GtkCallback callback, gpointer data) {
  // Walks a copy of the list, since a callback may remove a chip and so change secondary_ during
  // the walk.
  for (auto* chip : all()) callback(GTK_WIDGET(chip->gobj()), data);
}

void CardActionBar::on_add(Gtk::Widget*) {
  // Its chips are given at construction.
}

void CardActionBar::on_remove(Gtk::Widget* child) {
  if (child == primary_) {
    primary_->unparent();
    // Unparenting may destroy a managed chip, so the pointer is cleared at once. Otherwise all()
    // would hand out a dead widget at the next measuring or drawing.
    primary_ = nullptr;
    return;
  }
  const auto it = std::find(secondary_.begin(), secondary_.end(), child);
  // A widget that is not one of the chips is left alone.
  if (it == secondary_.end()) return;
  (*it)->unparent();
  secondary_.erase(it);
}

// ---- StatTile ----

StatTile::StatTile(StatTileContent content)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0), content_(std::move(content)), caption_(content_.label) {
  // caption_ is initialised from content_ and not from the moved-from parameter, so content_ has
  // to stay declared before caption_ in the class.
  set_name("StatTile");
  set_hexpand(true);
  column_.set_margin_start(14);
  column_.set_margin_end(14);
  column_.set_margin_top(12);
  column_.set_margin_bottom(12);
  caption_.set_xalign(0);
  column_.pack_start(caption_, Gtk::PACK_SHRINK);
  value_.setText(content_.value);
  value_.setStyle(content_.compact ? PaletteTextStyle{.size = 17, .weight = 700}
                                   : PaletteTextStyle{.size = 28, .weight = 700, .letterSpacing = -0.5, .tabularFigures = true});
  value_.set_valign(Gtk::ALIGN_BASELINE);
  if (content_.compact) oneLine(&value_);
  // A compact value is text that may be cut short, so it takes the free width. A large figure
  // keeps its full size and leaves the spare room to the suffix, which ellipsizes instead.
  valueRow_.pack_start(value_, content_.compact ? Gtk::PACK_EXPAND_WIDGET : Gtk::PACK_SHRINK);
  if (content_.suffix) {
    suffix_ = std::make_unique<PaletteLabel>(*content_.suffix,
                                             PaletteTextStyle{.size = 13, .weight = 500, .colour = &AppPalette::textMuted});
    oneLine(suffix_.get());
    suffix_->set_valign(Gtk::ALIGN_BASELINE);
    valueRow_.pack_start(*suffix_, Gtk::PACK_EXPAND_WIDGET);
  }
  valueRow_.set_valign(Gtk::ALIGN_BASELINE);
  column_.pack_start(valueRow_, Gtk::PACK_SHRINK);
  if (content_.description) {
    description_ = std::make_unique<PaletteLabel>(
        *content_.description, PaletteTextStyle{.size = 12, .weight = 500, .colour = &AppPalette::textSecondary});
    oneLine(description_.get());
    column_.pack_start(*description_, Gtk::PACK_SHRINK);
  }
  if (content_.onTap) {
    auto* manage = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 2));
    manage->set_margin_top(4);
    auto* label = Gtk::manage(new PaletteLabel(
        "", PaletteTextStyle{.size = 12.5, .weight = 600, .colour = &AppPalette::textPrimary}));
    manage->pack_start(*label, Gtk::PACK_SHRINK);
    manage->pack_start(*Gtk::manage(new IconGlyph("chevron_right", 16, &AppPalette::textMuted)), Gtk::PACK_SHRINK);
    // Packed from the end, this row stays at the bottom of the tile, and whatever addBelow packs
    // later lands above it.
    column_.pack_end(*manage, Gtk::PACK_SHRINK);
    button_ = Gtk::manage(new Gtk::Button());
    clearButtonChrome(*button_);
    button_->get_style_context()->add_class("qv-pointer-cursor");
    // The button wraps the whole column, so a tap anywhere on the tile counts and not just one on
    // the bottom row.
    button_->add(column_);
    button_->signal_clicked().connect([this] {
      if (content_.onTap) content_.onTap();
    });
    // The language is the window's, known once the tile stands in it.
    signal_hierarchy_changed().connect([this, label](Gtk::Widget*) {
      // The signal also fires when the tile leaves a window. No language is found then, and the
      // label keeps its last text.
      if (const auto* appL = findAppLOf(*this)) label->setText(std::string(textsOf(*appL).manage));
    });
    pack_start(*button_, Gtk::PACK_EXPAND_WIDGET);
  } else {
    pack_start(column_, Gtk::PACK_EXPAND_WIDGET);
  }
  show_all_children();
}

// The widget goes into the same column as the value, so on a tappable tile it becomes part of the
// button.
void StatTile::addBelow(Gtk::Widget& widget) {
  column_.pack_start(widget, Gtk::PACK_SHRINK);
  widget.show_all();
}

StatTileContent remainingTileContent(const AppL& appL, const Subscription& s) {
  const auto& t = textsOf(appL);
  const auto usage = subscriptionUsage(s);
  const bool english = appLanguageOf(appL) == AppLanguage::en;
  const auto language = english ? AppLanguage::en : AppLanguage::ru;
  StatTileContent content{.label = std::string(t.left)};
  // Traffic is tested before expiry, so a traffic subscription shows its gigabytes even when its
  // status is expired.
  if (isTrafficBasedSubscription(s)) {
    // Without a limit there is no remainder to work out, so the tile shows a dash and no suffix.
    if (!usage.limitGb) {
      content.value = "—";
      return content;
    }
    content.value = formatGb(usage.remainingGb.value_or(0), true, language);
    content.suffix = fmt::format(fmt::runtime(t.ofGigabytes), fmt::arg("limit", *usage.limitGb));
    return content;
  }
  if (subscriptionStatus(s) == SubStatus::expired) {
    content.label = std::string(t.ended);
    content.value = expiryDate(appL, s);
    // A date is longer than a number, so it uses the smaller one-line style that may ellipsize.
    content.compact = true;
    return content;
  }
  const std::int64_t days = usage.daysLeft.value_or(0);
  content.value = std::to_string(days);
  // The word is chosen to fit the number and the locale, as some languages have several plural
  // forms. A missing daysLeft counts as 0 days.
  content.suffix = pluralText(appL.localeName(), days, t.days);
  content.description = fmt::format(fmt::runtime(t.until), fmt::arg("date", expiryDate(appL, s)));
  return content;
}

StatTileContent usedTrafficTileContent(const AppL& appL, const Subscription& s) {
  const auto& t = textsOf(appL);
  const auto language = appLanguageOf(appL);
  return {.label = std::string(t.used),
          .value = formatGb(s.trafficUsedGb.value_or(0), false, language),
          .suffix = std::string(t.gigabytes)};
}

// ---- the owned devices ----

OwnedDevicesWatch::OwnedDevicesWatch(state::ProviderContainer& container, std::function<void()> changed) {
  watch_ = container.listen(
      ownedSubscriptionDevicesProvider,
      [this, changed = std::move(changed)](const auto*, const state::AsyncValue<std::map<std::int64_t, DevicesListResponse>>& next) {
        // A new value replaces the map, and loading without a value keeps the last one, so the
        // tiles do not fall back to dashes during a refresh. Only a finished read without a value
        // clears it.
        if (const auto* value = next.valueOrNull()) {
          map_ = *value;
        } else if (!next.isLoading()) {
          map_.reset();  // a failed read: no device information
        }
        changed();
      },
      {.fireImmediately = false});
  // The present value is read directly instead of through the listener, so `changed` is not called
  // from here. The owner is still being constructed at this point, and its rebuild would use this
  // very member.
  const auto now = container.read(ownedSubscriptionDevicesProvider);
  if (const auto* value = now.valueOrNull()) map_ = *value;
}

// The pointer leads into map_ and is good only until the next notification replaces or clears the
// map, so use it at once and do not store it. Null stands both for no map and for no entry.
const DevicesListResponse* OwnedDevicesWatch::entry(std::int64_t subscriptionId) const {
  if (!map_) return nullptr;
  const auto it = map_->find(subscriptionId);
  return it == map_->end() ? nullptr : &it->second;
}

// ---- the owner's bar ----

ActionChipContent participantsChipContent(const AppL& appL, const Subscription& s, const DevicesListResponse* info,
                                          const CardNavigation& navigation) {
  const auto& t = textsOf(appL);
  const std::int64_t n = info ? info->shareParticipants : 0;
  // The action copies the push function and the id, so it outlives the arguments given here. No
  // device information counts as 0 participants and gives the plain label without a number.
  return {.icon = "group",
          .label = n < 1 ? std::string(t.participants) : withN(t.participantsCount, n),
          .onTap = [push = navigation.push, id = s.id] {
            if (push) push("/subscriptions/" + std::to_string(id) + "/share");
          }};
}

ActionChipContent androidTvChipContent(const Subscription& s, const CardNavigation& navigation) {
  // The label is taken from the English texts whatever the window's language, which is why no AppL
  // is passed in.
  return {.icon = "tv", .label = std::string(kCardTexts.en.androidTv), .onTap = [push = navigation.push, id = s.id] {
            if (push) push("/subscriptions/" + std::to_string(id) + "/link-tv");
          }};
}

// No bar is built here, as the language is unknown outside a window. The first build comes with
// the hierarchy change, and later ones with each change of hierarchy or devices.
CardActions::CardActions(state::ProviderContainer& container, Subscription subscription, CardNavigation navigation)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0),
      container_(container),
      subscription_(std::move(subscription)),
      navigation_(std::move(navigation)),
      devices_(container, [this] { rebuild(); }) {
  set_name("CardActions");
  signal_hierarchy_changed().connect([this](Gtk::Widget*) { rebuild(); });
}

void CardActions::rebuild() {
  const auto* appL = findAppLOf(*this);
  // A devices change can arrive while the widget is outside a window. The current bar then stays,
  // and entering a window builds a new one.
  if (!appL) return;
  const auto& t = textsOf(*appL);
  const bool traffic = isTrafficBasedSubscription(subscription_);
  ActionChipContent primary{.icon = traffic ? "add" : "refresh",
                            .label = std::string(traffic ? t.topUpTraffic : t.renew),
                            .primary = true};
  // Without tariffInfo the chip gets no action, so it is still shown but faded and insensitive.
  if (subscription_.tariffInfo) primary.onTap = [this] { openPrimary(); };
  std::vector<ActionChipContent> secondary;
  if (canShareSeats(subscription_))
    secondary.push_back(participantsChipContent(*appL, subscription_, devices_.entry(subscription_.id), navigation_));
  if (canLinkTv(subscription_)) secondary.push_back(androidTvChipContent(subscription_, navigation_));
  // The old bar is managed, so removing it also releases its chips. bar_ must be given the new bar
  // before anything uses it again.
  if (bar_) remove(*bar_);
  bar_ = Gtk::manage(new CardActionBar(std::move(primary), std::move(secondary)));
  pack_start(*bar_, Gtk::PACK_SHRINK);
  bar_->show();
}

void CardActions::openPrimary() {
  if (isTrafficBasedSubscription(subscription_)) {
    // The sheet runs on by itself after detach(), and nothing here waits for its result.
    showAddTrafficSheet(*this, container_, subscription_).detach();
  } else {
    showRenewSheet(*this, container_, subscription_).detach();
  }
}

// ---- the devices tile ----

DevicesSummaryTile::DevicesSummaryTile(state::ProviderContainer& container, Subscription subscription,
                                       CardNavigation navigation)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0),
      subscription_(std::move(subscription)),
      navigation_(std::move(navigation)),
      devices_(container, [this] { rebuild(); }) {
  set_name("DevicesSummaryTile");
  set_hexpand(true);
  signal_hierarchy_changed().connect([this](Gtk::Widget*) { rebuild(); });
}

// Reads the chips back from the widgets as pairs of text and tooltip. It depends on the row built
// in rebuild(), an icon followed by a label; a row with any other number of children is skipped
// without notice.
std::vector<std::pair<std::string, std::string>> DevicesSummaryTile::chips() const {
  std::vector<std::pair<std::string, std::string>> out;
  if (!chips_) return out;
  for (auto* child : chips_->get_children()) {
    auto* flowChild = dynamic_cast<Gtk::FlowBoxChild*>(child);
    auto* row = flowChild ? dynamic_cast<Gtk::Box*>(flowChild->get_child()) : nullptr;
    if (!row) continue;
    const auto parts = row->get_children();
    const auto* text = parts.size() == 2 ? dynamic_cast<PaletteLabel*>(parts[1]) : nullptr;
    if (text) out.emplace_back(text->plainText(), row->get_tooltip_text());
  }
  return out;
}

void DevicesSummaryTile::rebuild() {
  const auto* appL = findAppLOf(*this);
  if (!appL) return;
  const auto& t = textsOf(*appL);
  const auto& s = subscription_;
  // Makes a tap action for a path, holding its own copies of the path and the navigation function.
  // When that function is empty the tile is still tappable, but the tap does nothing.
  auto push = [push = navigation_.push](std::string to) {
    return [push, to = std::move(to)] {
      if (push) push(to);
    };
  };
  StatTileContent content{.label = std::string(t.devices)};
  struct Chip {
    std::string icon, text, tooltip;
  };
  std::vector<Chip> chips;
  // A seat holder's tile uses only the subscription itself, since the watched map covers owned
  // subscriptions.
  if (!s.isOwner) {
    content.value = s.devicesCount ? std::to_string(*s.devicesCount) : "—";
    if (canOpenSeatDevices(s)) content.onTap = push("/subscriptions/seats/" + std::to_string(s.id) + "/devices");
  } else {
    const auto* info = devices_.entry(s.id);
    // The first limit that is present wins, from the owner's own share down to the tariff's
    // default. With devicesLimit 5, no ownerDevicesLimit and devicesCount 3, the tile shows 5.
    const std::int64_t limit = info && info->ownerDevicesLimit ? *info->ownerDevicesLimit
                               : info && info->devicesLimit    ? *info->devicesLimit
                               : s.devicesCount                ? *s.devicesCount
                               : s.tariffInfo                  ? s.tariffInfo->defaultDevices
                                                               : 0;
    const std::int64_t shared = info ? info->sharedDevices : 0;
    // A dash means the devices are not known, while "0" means they are known and none is online.
    content.value = info ? std::to_string(info->onlineCount) : "—";
    content.suffix = withN(t.ofDevices, limit);
    if (shared > 0) chips.push_back({"group", withN(t.shared, shared), withN(t.sharedTooltip, shared)});
    if (s.pendingDevicesCount)
      chips.push_back({"calendar_today", withN(t.pending, *s.pendingDevicesCount),
                       withN(t.pendingTooltip, *s.pendingDevicesCount)});
    content.onTap = push("/subscriptions/" + std::to_string(s.id) + "/devices");
  }
  if (tile_) remove(*tile_);
  // The old FlowBox went with the old tile. Clearing the pointer keeps chips() from reading it
  // when the new tile has no chips.
  chips_ = nullptr;
  tile_ = Gtk::manage(new StatTile(std::move(content)));
  if (!chips.empty()) {
    chips_ = Gtk::manage(new Gtk::FlowBox());
    chips_->set_selection_mode(Gtk::SELECTION_NONE);
    chips_->set_row_spacing(4);
    chips_->set_column_spacing(4);
    chips_->set_homogeneous(false);
    chips_->set_max_children_per_line(4);
    chips_->set_margin_top(4);
    for (const auto& chip : chips) {
      auto* row = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 4));
      row->pack_start(*Gtk::manage(new IconGlyph(chip.icon, 12, &AppPalette::textSecondary)), Gtk::PACK_SHRINK);
      row->pack_start(*oneLine(Gtk::manage(new PaletteLabel(
                          chip.text, PaletteTextStyle{.size = 11.5, .weight = 500, .colour = &AppPalette::textSecondary}))),
                      Gtk::PACK_SHRINK);
      row->set_tooltip_text(chip.tooltip);
      chips_->add(*row);
    }
    tile_->addBelow(*chips_);
  }
  pack_start(*tile_, Gtk::PACK_EXPAND_WIDGET);
  tile_->show();
}

// ---- the usage box ----

UsageSplitCard::UsageSplitCard(state::ProviderContainer& container, Subscription subscription, CardNavigation navigation)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0) {
  set_name("UsageSplitCard");
  // on_draw paints the background and border itself, so the theme is told to leave them alone.
  set_app_paintable(true);
  row_.set_homogeneous(true);
  const bool traffic = isTrafficBasedSubscription(subscription);
  // The tiles' texts are the window's language: the halves are built once the box stands in it.
  signal_hierarchy_changed().connect([this, c = &container, subscription, navigation, traffic](Gtk::Widget*) {
    const auto* appL = findAppLOf(*this);
    // remaining_ marks the halves as built. Later hierarchy changes return here, so the tiles are
    // neither added twice nor made anew.
    if (!appL || remaining_) return;
    remaining_ = Gtk::manage(new StatTile(remainingTileContent(*appL, subscription)));
    row_.pack_start(*remaining_, Gtk::PACK_EXPAND_WIDGET);
    if (traffic) {
      used_ = Gtk::manage(new StatTile(usedTrafficTileContent(*appL, subscription)));
      row_.pack_start(*used_, Gtk::PACK_EXPAND_WIDGET);
    } else {
      devices_ = Gtk::manage(new DevicesSummaryTile(*c, subscription, navigation));
      row_.pack_start(*devices_, Gtk::PACK_EXPAND_WIDGET);
    }
    row_.show_all();
  });
  pack_start(row_, Gtk::PACK_EXPAND_WIDGET);
  row_.show();
}

bool UsageSplitCard::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
  const auto& palette = paletteOf(*this);
  const double w = get_allocated_width(), h = get_allocated_height(), r = 14;
  auto setColour = [&](Argb c) { setSourceArgb(cr, c); };
  cr->begin_new_sub_path();
  // The half pixel puts the one-pixel border on whole pixels: at a width of 200 the arc's centre
  // is 185.5 and its edge 199.5, so the line covers 199 to 200. The four arcs run clockwise from
  // the top right, and cairo joins them with straight sides.
  cr->arc(w - r - 0.5, r + 0.5, r, -M_PI / 2, 0);
  cr->arc(w - r - 0.5, h - r - 0.5, r, 0, M_PI / 2);
  cr->arc(r + 0.5, h - r - 0.5, r, M_PI / 2, M_PI);
  cr->arc(r + 0.5, r + 0.5, r, M_PI, 3 * M_PI / 2);
  cr->close_path();
  setColour(palette.surfaceHigh);
  // Keeps the path after filling, so the stroke below follows the same outline.
  cr->fill_preserve();
  setColour(palette.border);
  cr->set_line_width(1);
  cr->stroke();
  // row_ is homogeneous, so its halves meet in the middle and the divider falls between them. For
  // a width of 201 the line stands at 100.5, again on a whole pixel.
  cr->move_to(std::floor(w / 2) + 0.5, 0);
  cr->line_to(std::floor(w / 2) + 0.5, h);
  cr->stroke();
  // The base draws the tiles, so it has to come after the background or they would be painted
  // over.
  return Gtk::Box::on_draw(cr);
}

}  // namespace qv
