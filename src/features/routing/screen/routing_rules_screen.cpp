/*
 * Shows the routing rules page: an app bar, a banner for global mode, the list of categories and
 * the block for all other traffic. The screen builds its frame once its texts are in reach and
 * passes navigation down as a callback. The categories section stores the latest locations,
 * subscription and fallen-back exits from its watches and redraws its whole list when one of these
 * or the profile changes. Rows never edit themselves: a chip's choice goes to the profile
 * notifier, and the changed profile brings new rows.
 */
#include "features/routing/screen/routing_rules_screen.h"

#include <gtkmm/scrolledwindow.h>

#include <algorithm>

#include "connection/controller/connection_providers.h"
#include "features/routing/editor/editor_rules.h"
#include "features/routing/pieces/routing_pieces.h"
#include "features/routing/pieces/rule_action_icon.h"
#include "features/routing/pieces/rule_action_style.h"
#include "features/routing/profile/routing_profile_notifier.h"
#include "features/routing/profile/routing_queries.h"
#include "features/routing/screen/everything_else_section.h"
#include "features/routing/screen/screen_texts.h"
#include "features/routing/sets/ready_made_sets_screen.h"
#include "features/routing/transfer/routing_menu.h"
#include "features/subscriptions/state/active_subscription.h"
#include "locations/choice/location_choice.h"
#include "platform/async/launch.h"
#include "probes/readings/active_location_list.h"
#include "shell/l10n/app_l.h"
#include "shell/l10n/formatters.h"
#include "ui/home/locations/location_reconcile.h"
#include "ui/kit/buttons.h"
#include "ui/kit/haptics.h"
#include "ui/kit/motion.h"
#include "ui/kit/notice_card.h"

namespace qv {

namespace {

// The order in which the actions appear in the chip's menu and in the icons of the empty card.
constexpr RuleAction kActions[] = {RuleAction::vpn, RuleAction::direct, RuleAction::block};
const std::string kCategoryRoute = "/settings/routing/category/";

}  // namespace

// Gathers what a row must know beyond the category itself, so that the summary text and the row's
// look rest on the same facts. The caller passes null entries until a location list has arrived.
CategoryRowFacts categoryRowFacts(const RoutingProfile& profile, const RoutingCategory& category,
                                  const std::vector<LocationEntry>* entries, const std::set<std::string>& fellBack) {
  CategoryRowFacts facts;
  facts.changesNothing = !isCategoryActive(profile, category);
  // A category can keep an exit while its action is direct or block. The exit is taken over only
  // for vpn, so a leftover one is neither shown in the summary nor checked for problems.
  if (category.action == RuleAction::vpn) facts.exit = category.exit;
  const CategoryExitProblem problem = categoryExitProblem(facts.exit, entries, fellBack);
  facts.exitMissing = problem == CategoryExitProblem::missing;
  facts.exitFellBack = problem == CategoryExitProblem::fellBack;
  return facts;
}

std::string categoryRowSummary(const AppL& l10n, const RoutingCategory& category, const CategoryRowFacts& facts) {
  const RoutingRulesTexts& t = routingRulesTexts.pick(l10n);
  // This test comes first: a category without effect says so even when it has an exit.
  if (facts.changesNothing) return std::string(t.changesNothing);
  // The leading flag is split off the exit's name, and the category's usual summary follows after
  // the dot.
  if (facts.exit) return std::string(t.via) + splitLeadingFlag(*facts.exit).rest + " · " + categorySummary(l10n, category);
  return categorySummary(l10n, category);
}

// ---- RuleActionMenuItem ----

RuleActionMenuItem::RuleActionMenuItem(const AppL& l10n, const AppPalette& palette, RuleAction action, bool current)
    : action_(action), current_(current) {
  // The texts and palette come in as arguments because the item is not yet in a widget tree here
  // and could not look them up. Its colours are fixed from then on, which suffices since openMenu
  // builds new items each time.
  set_name("RuleActionMenuItem");
  clearButtonChrome(*this);
  get_style_context()->add_class("qv-pointer-cursor");
  const RuleActionStyle style = ruleActionStyle(action, palette, l10n);
  auto* row = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 12));
  row->set_margin_start(12);
  row->set_margin_end(14);
  row->set_margin_top(8);
  row->set_margin_bottom(8);
  auto* icon = Gtk::manage(new RuleActionIcon(action, 30));
  icon->set_valign(Gtk::ALIGN_START);
  row->pack_start(*icon, Gtk::PACK_SHRINK);
  auto* column = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 2));
  auto* label = Gtk::manage(new PaletteLabel(style.label, {.size = 14, .weight = 600}));
  label->set_xalign(0);
  column->pack_start(*label, Gtk::PACK_SHRINK);
  auto* description = Gtk::manage(
      new PaletteLabel(style.description, {.size = 12, .lineHeight = 1.3, .colour = &AppPalette::textMuted}));
  description->set_xalign(0);
  description->set_line_wrap(true);
  // Limits the natural width of the wrapped description, so that a long text grows downwards
  // instead of widening the menu.
  description->set_max_width_chars(22);
  column->pack_start(*description, Gtk::PACK_SHRINK);
  row->pack_start(*column, Gtk::PACK_EXPAND_WIDGET);
  if (current) {
    auto* check = Gtk::manage(new IconGlyph("check", 20, style.colour));
    check->set_valign(Gtk::ALIGN_CENTER);
    row->pack_start(*check, Gtk::PACK_SHRINK);
  }
  add(*row);
  show_all();
}

// ---- RuleActionChip ----

RuleActionChip::RuleActionChip(RuleAction action, bool changesNothing, std::function<void(RuleAction)> onChange)
    : action_(action), changesNothing_(changesNothing), onChange_(std::move(onChange)) {
  set_name("RuleActionChip");
  clearButtonChrome(*this);
  get_style_context()->add_class("qv-pointer-cursor");
  set_valign(Gtk::ALIGN_CENTER);
  surface_ = Gtk::manage(new TintedSurface());
  surface_->setInsets(10, 6);
  auto* row = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 5));
  icon_ = Gtk::manage(new IconGlyph(ruleActionIconName(action), 15));
  // The label starts empty and the glyphs without a colour; refreshLook fills them in once the
  // texts can be found.
  label_ = Gtk::manage(new PaletteLabel("", {.size = 12.5, .weight = 600}));
  expand_ = Gtk::manage(new IconGlyph("expand_more", 16));
  row->pack_start(*icon_, Gtk::PACK_SHRINK);
  row->pack_start(*label_, Gtk::PACK_SHRINK);
  row->pack_start(*expand_, Gtk::PACK_SHRINK);
  surface_->add(*row);
  add(*surface_);
  signal_clicked().connect([this] { openMenu(); });
  show_all();
}

RuleActionChip::~RuleActionChip() {
  // The popover belongs to menu_ and is not a child of the button, so it is detached from the
  // button before the button goes away.
  if (menu_) gtk_popover_set_relative_to(menu_->gobj(), nullptr);
}

void RuleActionChip::on_style_updated() {
  Gtk::Button::on_style_updated();
  refreshLook();
}

// Runs on each style change, so a switch of theme recolours the chip. Before the chip sits under
// the app's texts it returns early and leaves the empty label.
void RuleActionChip::refreshLook() {
  const AppL* l10n = findAppLOf(*this);
  if (l10n == nullptr) return;
  const AppPalette& palette = paletteOf(*this);
  const RuleActionStyle style = ruleActionStyle(action_, palette, *l10n);
  label_->setText(style.label);
  // A category that changes nothing gets the neutral ink and a plain surface, so its action's
  // colour does not suggest an effect. The label still names the action.
  const PaletteColour ink = changesNothing_ ? PaletteColour(&AppPalette::textSecondary) : PaletteColour(style.colour);
  // The casts give the three pointers one common type for the list. Only the colour is replaced;
  // each keeps its own size and weight.
  for (auto* glyph : {static_cast<PaletteLabel*>(icon_), label_, static_cast<PaletteLabel*>(expand_)}) {
    PaletteTextStyle s = glyph->textStyle();
    s.colour = ink;
    glyph->setStyle(s);
  }
  if (changesNothing_) {
    surface_->setLook({.fill = &AppPalette::surface, .outline = &AppPalette::border, .outlineWidth = 1, .radius = 999});
  } else {
    surface_->setLook({.fill = actionTint(style, palette), .outline = scaleAlpha(style.colour, 0.35),
                       .outlineWidth = 1, .radius = 999});
  }
}

void RuleActionChip::openMenu() {
  const AppL& l10n = appLOf(*this);
  // The popover and its column are made at the first opening and reused later; only the items are
  // new each time.
  if (!menu_) {
    menu_ = std::make_unique<Gtk::Popover>();
    menu_->set_relative_to(*this);
    menu_->set_position(Gtk::POS_BOTTOM);
    menuColumn_ = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0));
    menuColumn_->set_margin_top(6);
    menuColumn_->set_margin_bottom(6);
    menuColumn_->set_size_request(270, -1);
    menu_->add(*menuColumn_);
  }
  // The old items go when removed from the column, so items_ must be emptied along with them.
  // Building them anew puts the check mark on the present action and picks up the present palette.
  for (auto* child : menuColumn_->get_children()) menuColumn_->remove(*child);
  items_.clear();
  for (RuleAction action : kActions) {
    auto* item = Gtk::manage(new RuleActionMenuItem(l10n, paletteOf(*this), action, action == action_));
    item->signal_clicked().connect([this, action] {
      menu_->popdown();
      // Choosing the action already in force just closes the menu, with no haptic and no edit.
      if (action == action_) return;
      tapHaptic();
      onChange_(action);
    });
    items_.push_back(item);
    menuColumn_->pack_start(*item, Gtk::PACK_SHRINK);
  }
  menuColumn_->show_all();
  // The menu hangs off the window, outside the scopes of the page.
  setPaletteScope(*menu_, paletteOf(*this));
  // Asked again at each opening, so a changed animation setting applies to a menu that already
  // exists.
  menu_->set_transitions_enabled(!animationsDisabled(*this));
  menu_->popup();
}

// ---- CategoryRow ----

CategoryRow::CategoryRow(const AppL& l10n, const RoutingCategory& category, const CategoryRowFacts& facts,
                         std::function<void()> open, std::function<void(RuleAction)> setAction)
    : Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 0), id_(category.id), facts_(facts) {
  // A row is a picture of one category at one moment. It has no way to update itself; the section
  // replaces it when something changes.
  set_name("CategoryRow");
  const RoutingRulesTexts& t = routingRulesTexts.pick(l10n);
  auto* card = Gtk::manage(new TintedSurface({.fill = &AppPalette::surface, .outline = &AppPalette::border, .radius = 16}));
  card->setInsets(12, 10);
  auto* row = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 10));

  // The body and the chip are separate buttons side by side, so a click on the chip opens its menu
  // without also opening the category.
  clearButtonChrome(body_);
  body_.get_style_context()->add_class("qv-pointer-cursor");
  auto* left = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 12));
  icon_ = Gtk::manage(new RuleActionIcon(category.action, 40));
  icon_->set_valign(Gtk::ALIGN_CENTER);
  icon_->set_opacity(facts.changesNothing ? 0.5 : 1.0);
  left->pack_start(*icon_, Gtk::PACK_SHRINK);
  auto* column = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 3));
  column->set_valign(Gtk::ALIGN_CENTER);
  auto* nameLine = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 5));
  // An unnamed category shows the text for a new one. This is display only; the stored name stays
  // empty.
  name_ = Gtk::manage(new PaletteLabel(category.name.empty() ? std::string(t.newCategory) : category.name,
                                       {.size = 15, .weight = 600}));
  name_->set_xalign(0);
  name_->set_ellipsize(Pango::ELLIPSIZE_END);
  nameLine->pack_start(*name_, Gtk::PACK_SHRINK);
  if (category.presetId) {
    sparkle_ = Gtk::manage(new IconGlyph("auto_awesome", 14, &AppPalette::textMuted));
    sparkle_->set_tooltip_text(std::string(t.fromASet));
    nameLine->pack_start(*sparkle_, Gtk::PACK_SHRINK);
  }
  column->pack_start(*nameLine, Gtk::PACK_SHRINK);
  auto* summaryLine = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 4));
  // One tone serves both the mark and the summary, so a warning row shows them in the same colour.
  const PaletteColour tone = facts.warning() ? PaletteColour(&AppPalette::warning) : PaletteColour(&AppPalette::textMuted);
  if (facts.warning()) {
    warningMark_ = Gtk::manage(new IconGlyph("warning_amber", 14, tone));
    summaryLine->pack_start(*warningMark_, Gtk::PACK_SHRINK);
  }
  summary_ = Gtk::manage(new PaletteLabel(categoryRowSummary(l10n, category, facts), {.size = 12.5, .colour = tone}));
  summary_->set_xalign(0);
  summary_->set_ellipsize(Pango::ELLIPSIZE_END);
  summaryLine->pack_start(*summary_, Gtk::PACK_SHRINK);
  column->pack_start(*summaryLine, Gtk::PACK_SHRINK);
  left->pack_start(*column, Gtk::PACK_EXPAND_WIDGET);
  body_.add(*left);
  body_.signal_clicked().connect(std::move(open));
  row->pack_start(body_, Gtk::PACK_EXPAND_WIDGET);

  chip_ = Gtk::manage(new RuleActionChip(category.action, facts.changesNothing, std::move(setAction)));
  row->pack_start(*chip_, Gtk::PACK_SHRINK);
  card->add(*row);
  pack_start(*card, Gtk::PACK_EXPAND_WIDGET);
  show_all();
}

// ---- CreateCategoryButton and NoRulesCard ----

CreateCategoryButton::CreateCategoryButton(std::string text, std::function<void()> create) {
  set_name("CreateCategoryButton");
  clearButtonChrome(*this);
  get_style_context()->add_class("qv-pointer-cursor");
  auto* surface = Gtk::manage(new TintedSurface({.outline = &AppPalette::borderStrong, .radius = 999}));
  surface->setInsets(18, 12);
  auto* row = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 8));
  row->set_halign(Gtk::ALIGN_CENTER);
  row->pack_start(*Gtk::manage(new IconGlyph("add", 18)), Gtk::PACK_SHRINK);
  row->pack_start(*Gtk::manage(new PaletteLabel(std::move(text), {.size = 13.5, .weight = 600})), Gtk::PACK_SHRINK);
  surface->add(*row);
  add(*surface);
  signal_clicked().connect(std::move(create));
  show_all();
}

// Stands in for the list while there is nothing to show. Its button runs the same create action as
// the one under a filled list.
NoRulesCard::NoRulesCard(const RoutingRulesTexts& texts, std::function<void()> create)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0) {
  set_name("NoRulesCard");
  auto* card = Gtk::manage(new TintedSurface({.fill = &AppPalette::surface, .outline = &AppPalette::border, .radius = 18}));
  card->setInsets(20, 22);
  auto* column = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 12));
  auto* icons = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 8));
  icons->set_halign(Gtk::ALIGN_CENTER);
  for (RuleAction action : kActions) icons->pack_start(*Gtk::manage(new RuleActionIcon(action, 38)), Gtk::PACK_SHRINK);
  column->pack_start(*icons, Gtk::PACK_SHRINK);
  auto* title = Gtk::manage(new PaletteLabel(std::string(texts.noRulesTitle), {.size = 17, .weight = 700}));
  column->pack_start(*title, Gtk::PACK_SHRINK);
  auto* text = Gtk::manage(new PaletteLabel(std::string(texts.noRulesText),
                                            {.size = 13, .lineHeight = 1.4, .colour = &AppPalette::textSecondary}));
  text->set_line_wrap(true);
  text->set_justify(Gtk::JUSTIFY_CENTER);
  text->set_max_width_chars(40);
  column->pack_start(*text, Gtk::PACK_SHRINK);
  create_ = Gtk::manage(new CreateCategoryButton(std::string(texts.createCategory), std::move(create)));
  create_->set_margin_top(4);
  column->pack_start(*create_, Gtk::PACK_SHRINK);
  card->add(*column);
  pack_start(*card, Gtk::PACK_SHRINK);
  show_all();
}

// ---- RoutingCategoriesSection ----

RoutingCategoriesSection::RoutingCategoriesSection(state::ProviderContainer& container,
                                                   std::function<void(const std::string&)> push)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 12), container_(container), push_(std::move(push)) {
  set_name("RoutingCategoriesSection");
}

RoutingCategoriesSection::~RoutingCategoriesSection() {
  // Invalidated before anything else goes, so that a category creation still under way finds the
  // section gone and does not navigate.
  alive_.invalidate();
  profileWatch_ = {};
  listWatch_ = {};
  subscriptionWatch_ = {};
  fellBackWatch_ = {};
}

void RoutingCategoriesSection::on_hierarchy_changed(Gtk::Widget* previousToplevel) {
  Gtk::Box::on_hierarchy_changed(previousToplevel);
  if (!started_ && findAppLOf(*this) != nullptr) start();
}

// Runs once, when the texts are first in reach. Three watches are given their present values at
// once and merely store them, because watching_ is still false; the single rebuild at the end then
// sees all of them together.
void RoutingCategoriesSection::start() {
  started_ = true;
  presets_ = Gtk::manage(new PresetSetsEntryCard([this] { push_("/settings/routing/presets"); }));
  pack_start(*presets_, Gtk::PACK_SHRINK);
  pack_start(listSlot_, Gtk::PACK_SHRINK);
  show_all();
  // Every watch fires once at once; the first build waits for all of them.
  listWatch_ = container_.listen(
      activeLocationListProvider,
      [this](const state::AsyncValue<PulledLocations>& list) {
        // The latest list is kept while it reloads or after a failed reload.
        if (const auto* pulled = list.valueOrNull()) {
          entries_ = pulled->entries;
          if (watching_) rebuild();
        }
      },
      {.fireImmediately = true});
  subscriptionWatch_ = container_.listen(
      currentSubscriptionProvider,
      [this](const std::optional<Subscription>& subscription) {
        const auto id = subscription ? std::optional<std::int64_t>(subscription->id) : std::nullopt;
        // While running, only a different id matters: a refresh of the same subscription does not
        // redraw the list. Before watching_ is set, the id is stored regardless.
        if (id == subscriptionId_ && watching_) return;
        subscriptionId_ = id;
        if (watching_) rebuild();
      },
      {.fireImmediately = true});
  fellBackWatch_ = container_.listen(
      categoryLocationsProvider,
      [this](const CategoryLocations& locations) {
        // Other changes in the category locations do not concern the rows, so an equal set ends
        // here without a rebuild.
        if (locations.fellBack == fellBack_) return;
        fellBack_ = locations.fellBack;
        if (watching_) rebuild();
      },
      {.fireImmediately = true});
  // Added last and without an immediate call, since the rebuild below reads the profile itself.
  profileWatch_ = container_.listen(routingProfileProvider, [this](const RoutingProfile&) { rebuild(); });
  watching_ = true;
  rebuild();
}

// Draws the list from scratch out of the profile and the stored values. Nothing is carried over
// from the old rows, so a menu open on one of them does not survive a rebuild.
void RoutingCategoriesSection::rebuild() {
  ++builds_;
  const AppL& l10n = appLOf(*this);
  const RoutingRulesTexts& t = routingRulesTexts.pick(l10n);
  // A copy that lives until the end of this method; the listed pointers point into it and must not
  // be kept longer.
  const RoutingProfile profile = container_.read(routingProfileProvider);
  auto notifier = container_.read(routingProfileProvider.notifier());

  // Checking exits needs a location list, so nothing is reconciled before the first one arrives.
  // The edit is not awaited: the rows are drawn from the profile as read above, and a change it
  // makes comes back through profileWatch_ as another rebuild.
  if (entries_ && needsCategoryExitReconcile(*notifier, *entries_, subscriptionId_)) {
    async::spawn(notifier->reconcileCategoryExits(connectableLocationNames(*entries_), subscriptionId_));
  }

  for (auto* child : listSlot_.get_children()) listSlot_.remove(*child);
  rows_.clear();
  noRules_ = nullptr;
  create_ = nullptr;
  std::vector<const RoutingCategory*> listed;
  for (const auto& category : profile.categories) {
    // This category is left out of the list and of the count. With three categories of which it is
    // one, the title shows 2; if it is the only one, the page shows the card for no rules.
    if (category.id != kMobileBypassCategoryId) listed.push_back(&category);
  }
  title_ = Gtk::manage(new TitleWithCount(
      std::string(t.categories), listed.empty() ? std::nullopt : std::optional<std::string>(t.categoriesHint),
      static_cast<long long>(listed.size())));
  title_->set_margin_top(12);
  title_->set_margin_bottom(2);
  listSlot_.pack_start(*title_, Gtk::PACK_SHRINK);
  if (listed.empty()) {
    noRules_ = Gtk::manage(new NoRulesCard(t, [this] { create(); }));
    listSlot_.pack_start(*noRules_, Gtk::PACK_SHRINK);
  } else {
    for (const RoutingCategory* category : listed) {
      // The id is copied for the callbacks, which outlive this method and with it the profile copy
      // that the category pointer refers to.
      const std::string id = category->id;
      auto* row = Gtk::manage(new CategoryRow(
          l10n, *category, categoryRowFacts(profile, *category, entries_ ? &*entries_ : nullptr, fellBack_),
          [this, id] { push_(kCategoryRoute + id); },
          [container = &container_, id](RuleAction next) {
            auto edit = container->read(routingProfileProvider.notifier())
                            ->updateCategory(id, [next](const RoutingCategory& c) -> std::optional<RoutingCategory> {
                              // Compared inside the edit, against the category as it is when the
                              // edit is applied and not as it was drawn; returning none asks for
                              // no change.
                              if (c.action == next) return std::nullopt;
                              return c.copyWith({.action = next});
                            });
            async::spawn(std::move(edit));
          }));
      rows_.push_back(row);
      listSlot_.pack_start(*row, Gtk::PACK_SHRINK);
    }
    create_ = Gtk::manage(new CreateCategoryButton(std::string(t.createCategory), [this] { create(); }));
    create_->set_margin_top(4);
    listSlot_.pack_start(*create_, Gtk::PACK_SHRINK);
  }
  listSlot_.show_all();
}

// Creates a category and opens its editor once its id is known.
void RoutingCategoriesSection::create() {
  auto notifier = container_.read(routingProfileProvider.notifier());
  // The new category gets the other action than the default: with a direct default it starts as
  // vpn, otherwise as direct, so what it matches is treated differently from the rest.
  const RuleAction action = container_.read(routingProfileProvider).defaultDirect ? RuleAction::vpn : RuleAction::direct;
  auto creating = notifier->createCategory(action);
  // The section may be gone when the id arrives, so the coroutine holds copies of what it needs
  // and no pointer to the section. An empty id opens nothing; an id "abc" opens
  // /settings/routing/category/abc?new=1.
  lastCreate_ = async::launch([creating, alive = alive_.handle(), push = push_]() -> async::Future<void> {
    const std::string id = co_await creating;
    // Opened only while the section is still on screen.
    if (alive && !id.empty()) push(kCategoryRoute + id + "?new=1");
  });
}

// ---- RoutingRulesScreen ----

RoutingRulesScreen::RoutingRulesScreen(state::ProviderContainer& container, RoutingRulesNavigation navigation)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0), container_(container), navigation_(std::move(navigation)) {
  set_name("RoutingRulesScreen");
}

// The watch's callback uses globalSlot_ and the banner, so it is dropped before the members are
// destroyed.
RoutingRulesScreen::~RoutingRulesScreen() { globalWatch_ = {}; }

void RoutingRulesScreen::on_hierarchy_changed(Gtk::Widget* previousToplevel) {
  Gtk::Box::on_hierarchy_changed(previousToplevel);
  // The texts can be looked up only from inside the widget tree, so building waits for a hierarchy
  // change that brings them into reach, and happens once.
  if (!built_ && findAppLOf(*this) != nullptr) build();
}

void RoutingRulesScreen::build() {
  built_ = true;
  const AppL& l10n = appLOf(*this);
  const RoutingRulesTexts& t = routingRulesTexts.pick(l10n);
  appBar_.set_margin_start(8);
  appBar_.set_margin_end(8);
  appBar_.set_margin_top(8);
  // Without a way back there is no button, and the title starts the bar.
  if (navigation_.back) {
    appBar_.pack_start(*Gtk::manage(new RoundIconButton("arrow_back", std::string(t.back), navigation_.back)),
                       Gtk::PACK_SHRINK);
  }
  title_.setStyle({.size = 20, .weight = 700});
  title_.setText(std::string(t.title));
  title_.set_xalign(0);
  title_.set_margin_start(8);
  title_.set_ellipsize(Pango::ELLIPSIZE_END);
  appBar_.pack_start(title_, Gtk::PACK_EXPAND_WIDGET);
  menu_ = Gtk::manage(new RoutingMenuButton(container_, container_.read(rulesTransferProvider)));
  appBar_.pack_start(*menu_, Gtk::PACK_SHRINK);
  pack_start(appBar_, Gtk::PACK_SHRINK);

  scroller_ = Gtk::manage(new Gtk::ScrolledWindow());
  // With no horizontal scrolling, the content's minimum width becomes the page's own; a long label
  // in the column has to wrap or ellipsize, or it would force the window wider.
  scroller_->set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  auto* column = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0));
  column->set_margin_start(16);
  column->set_margin_end(16);
  column->set_margin_top(8);
  column->set_margin_bottom(24);
  column->pack_start(globalSlot_, Gtk::PACK_SHRINK);
  // The wrapper makes a missing push harmless: calling an empty std::function would throw, whereas
  // here the tap does nothing.
  categories_ = Gtk::manage(new RoutingCategoriesSection(container_, [this](const std::string& to) {
    if (navigation_.push) navigation_.push(to);
  }));
  column->pack_start(*categories_, Gtk::PACK_SHRINK);
  everythingElse_ = Gtk::manage(new EverythingElseSection(container_));
  everythingElse_->set_margin_top(32);
  column->pack_start(*everythingElse_, Gtk::PACK_SHRINK);
  scroller_->add(*column);
  // Up to here the column hangs outside the screen. Packing it gives both sections a hierarchy
  // change, on which they look for their texts and build.
  pack_start(*scroller_, Gtk::PACK_EXPAND_WIDGET);
  show_all();

  globalWatch_ = container_.listen(
      routingProfileProvider.select([](const RoutingProfile& p) { return p.global; }),
      [this](bool global) {
        // The banner pointer doubles as the record of what is shown. A first call with global off
        // finds it null and does nothing, and a repeated value never adds a second banner.
        if (global == (globalBanner_ != nullptr)) return;
        if (global) {
          globalBanner_ = Gtk::manage(new GlobalModeBanner(appLOf(*this)));
          globalBanner_->set_margin_bottom(12);
          globalSlot_.pack_start(*globalBanner_, Gtk::PACK_SHRINK);
          globalSlot_.show_all();
        } else {
          // Removing the managed banner releases it, so the pointer is cleared right after; the
          // next switch to global mode makes a new one.
          globalSlot_.remove(*globalBanner_);
          globalBanner_ = nullptr;
        }
      },
      {.fireImmediately = true});
}

}  // namespace qv
