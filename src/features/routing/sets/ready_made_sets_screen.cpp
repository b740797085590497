/*
 * Shows the preset catalog as cards that install sets or single presets into the routing profile.
 * The screen builds itself once it can find the localized texts among its ancestors, shows a
 * spinner while the catalog loads, then swaps in the list. Bundle and preset cards each listen to
 * the routing profile, derive a small state from it through the free functions at the top, and
 * redraw only when that state changes. Taps start asynchronous operations that write to the
 * profile, and the cards learn of the result through the same subscription.
 */
#include "features/routing/sets/ready_made_sets_screen.h"

#include <gtkmm/scrolledwindow.h>
#include <gtkmm/spinner.h>

#include <algorithm>

#include "features/routing/pieces/routing_pieces.h"
#include "features/routing/pieces/rule_action_icon.h"
#include "features/routing/pieces/rule_action_style.h"
#include "features/routing/profile/routing_profile_notifier.h"
#include "features/routing/sets/preset_install.h"
#include "features/routing/sets/sets_texts.h"
#include "platform/async/launch.h"
#include "shell/l10n/app_l.h"
#include "ui/kit/buttons.h"
#include "ui/kit/cairo_extras.h"
#include "ui/kit/mono_caption.h"
#include "ui/kit/notice_card.h"

namespace qv {

namespace {

// A category's id is appended to this to make the route that an installed preset's card opens.
const std::string kCategoryRoute = "/settings/routing/category/";

// Pills that wrap into rows as the width allows.
Gtk::FlowBox* wrappedRow() {
  auto* flow = Gtk::manage(new Gtk::FlowBox());
  flow->set_selection_mode(Gtk::SELECTION_NONE);
  flow->set_homogeneous(false);
  flow->set_column_spacing(6);
  flow->set_row_spacing(6);
  flow->set_min_children_per_line(1);
  flow->set_max_children_per_line(12);
  flow->set_halign(Gtk::ALIGN_FILL);
  return flow;
}

PaletteLabel* wrappingLabel(const std::string& text, PaletteTextStyle style) {
  auto* label = Gtk::manage(new PaletteLabel(text, style));
  label->set_xalign(0);
  label->set_line_wrap(true);
  return label;
}

}  // namespace

// Follows the bundle's order, not the catalog's, and leaves out ids the catalog does not have:
// {"a", "x", "b"} with no "x" in the catalog gives a, b. If the catalog repeats an id, the first
// entry is used.
std::vector<RoutingPreset> resolvedBundlePresets(const PresetBundle& bundle, const PresetCatalog& catalog) {
  std::vector<RoutingPreset> resolved;
  for (const auto& id : bundle.presetIds) {
    const auto at = std::find_if(catalog.presets.begin(), catalog.presets.end(),
                                 [&](const RoutingPreset& p) { return p.presetId == id; });
    if (at != catalog.presets.end()) resolved.push_back(*at);
  }
  return resolved;
}

BundleCardState bundleCardState(const RoutingProfileNotifier& notifier, const PresetBundle& bundle,
                                const std::vector<RoutingPreset>& resolved) {
  // std::all_of is true for an empty range, so without the check for emptiness a bundle with no
  // known presets would appear as already applied.
  const bool allInstalled = !resolved.empty() && std::all_of(resolved.begin(), resolved.end(), [&](const RoutingPreset& p) {
    return notifier.isPresetInstalled(p.presetId);
  });
  if (!allInstalled) return BundleCardState::apply;
  // A bundle without a mode matches any profile. One that wants direct on while the profile has it
  // off gives switchTo when all its presets are installed, since applying it would then change
  // just the mode.
  const bool modeMatches = !bundle.defaultDirect || *bundle.defaultDirect == notifier.state().defaultDirect;
  return modeMatches ? BundleCardState::applied : BundleCardState::switchTo;
}

PresetCardState presetCardState(const RoutingProfileNotifier& notifier, const RoutingPreset& preset) {
  PresetCardState state;
  state.installed = notifier.isPresetInstalled(preset.presetId);
  // A category installed without a version counts as version 0, so any preset with a positive
  // version offers it an update. With 2 installed and 2 in the catalog there is none.
  state.updateAvailable = state.installed && notifier.installedPresetVersion(preset.presetId).value_or(0) < preset.presetVersion;
  // The note needs all three: the preset recommends direct mode, the profile has it off, and the
  // preset is not installed yet. An absent recommendation is treated like false.
  state.directModeNote =
      preset.recommendedDefaultDirect.value_or(false) && !notifier.state().defaultDirect && !state.installed;
  if (state.installed) state.installedCategoryId = notifier.presetCategoryId(preset.presetId);
  return state;
}

// ---- HighlightCard and PresetsBadge ----

HighlightCard::HighlightCard(Gtk::Widget& child, std::function<void()> onTap) : TappableRow(std::move(onTap)) {
  set_name("HighlightCard");
  child.set_margin_start(16);
  child.set_margin_end(16);
  child.set_margin_top(14);
  child.set_margin_bottom(14);
  add(child);
  show_all();
}

// Paints the card's background and border itself and does not call the base class, so the child
// has to be drawn explicitly at the end.
bool HighlightCard::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
  const AppPalette& palette = paletteOf(*this);
  const double w = get_allocated_width(), h = get_allocated_height();
  const Argb overlay = palette.overlay;
  // The gradient stops below carry no alpha, so the translucent overlay is first blended into the
  // raised surface. An overlay alpha of 51 gives 51 / 255 = 0.2, a colour one fifth of the way to
  // the opaque overlay.
  const Argb start = lerpArgb(palette.surfaceRaised, overlay.withAlpha(0xFF), overlay.alpha() / 255.0);
  auto gradient = Cairo::LinearGradient::create(0, 0, w, h);
  gradient->add_color_stop_rgb(0, start.red() / 255.0, start.green() / 255.0, start.blue() / 255.0);
  gradient->add_color_stop_rgb(1, palette.surface.red() / 255.0, palette.surface.green() / 255.0,
                               palette.surface.blue() / 255.0);
  // A line of width 1 is centred on its path. The inset of half a pixel makes it cover exactly the
  // outermost pixel row, where a path on the edge itself would be half cut off and blurred.
  roundedRectPath(cr, 0.5, 0.5, w - 1, h - 1, 18);
  cr->set_source(gradient);
  // Keeps the path, so that the border below is stroked along the same outline.
  cr->fill_preserve();
  setSourceArgb(cr, palette.borderStrong);
  cr->set_line_width(1);
  cr->stroke();
  if (auto* child = get_child()) propagate_draw(*child, cr);
  return true;
}

PresetsBadge::PresetsBadge() : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0) {
  set_name("PresetsBadge");
  auto* square = Gtk::manage(new TintedSurface({.fill = &AppPalette::inverseFill, .radius = 10}));
  square->setInsets(8, 8);
  square->add(*Gtk::manage(new IconGlyph("auto_awesome", 18, &AppPalette::onInverse)));
  pack_start(*square, Gtk::PACK_SHRINK);
  set_valign(Gtk::ALIGN_CENTER);
  show_all();
}

// ---- PresetSetsEntryCard ----

PresetSetsEntryCard::PresetSetsEntryCard(std::function<void()> open) : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0) {
  set_name("PresetSetsEntryCard");
  auto* row = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 12));
  row->pack_start(*Gtk::manage(new PresetsBadge()), Gtk::PACK_SHRINK);
  auto* column = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 2));
  column->set_valign(Gtk::ALIGN_CENTER);
  // Both labels start empty because the language is looked up through the ancestors, and the card
  // has none while it is being constructed.
  title_ = Gtk::manage(new PaletteLabel("", {.size = 15, .weight = 700}));
  title_->set_xalign(0);
  subtitle_ = wrappingLabel("", {.size = 12.5, .colour = &AppPalette::textMuted});
  column->pack_start(*title_, Gtk::PACK_SHRINK);
  column->pack_start(*subtitle_, Gtk::PACK_SHRINK);
  row->pack_start(*column, Gtk::PACK_EXPAND_WIDGET);
  row->pack_start(*Gtk::manage(new IconGlyph("chevron_right", 22, &AppPalette::textMuted)), Gtk::PACK_SHRINK);
  card_ = Gtk::manage(new HighlightCard(*row, std::move(open)));
  pack_start(*card_, Gtk::PACK_SHRINK);
  // Runs whenever the card gets another toplevel. While no texts can be found, the labels stay as
  // they are.
  signal_hierarchy_changed().connect([this](Gtk::Widget*) {
    if (const AppL* l10n = findAppLOf(*this)) {
      const PresetSetsTexts& t = presetSetsTexts.pick(*l10n);
      title_->setText(std::string(t.entryTitle));
      subtitle_->setText(std::string(t.entrySubtitle));
    }
  });
  show_all();
}

// ---- chips ----

BundleTrafficModeChip::BundleTrafficModeChip(bool direct) : Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 0) {
  set_name("BundleTrafficModeChip");
  set_halign(Gtk::ALIGN_START);
  // The chip borrows the icon and colours of the matching rule action, so that the mode looks like
  // the categories which route the same way.
  const RuleAction action = direct ? RuleAction::direct : RuleAction::vpn;
  auto* surface = Gtk::manage(new TintedSurface());
  surface->setInsets(10, 6);
  auto* row = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 6));
  auto* icon = Gtk::manage(new IconGlyph(ruleActionIconName(action), 15));
  text_ = Gtk::manage(new PaletteLabel("", {.size = 12.5, .weight = 500, .colour = &AppPalette::textSecondary}));
  row->pack_start(*icon, Gtk::PACK_SHRINK);
  row->pack_start(*text_, Gtk::PACK_SHRINK);
  surface->add(*row);
  pack_start(*surface, Gtk::PACK_SHRINK);
  // The tint and the icon's colour are computed from the palette, so they are worked out again
  // with each style change instead of being fixed in the constructor. The captured pointers are
  // children of this chip.
  signal_style_updated().connect([this, surface, icon, action, direct] {
    const AppL* l10n = findAppLOf(*this);
    if (l10n == nullptr) return;
    const AppPalette& palette = paletteOf(*this);
    const RuleActionStyle style = ruleActionStyle(action, palette, *l10n);
    surface->setLook({.fill = actionTint(style, palette, 0.10), .radius = 10});
    // Starts from the icon's present style, so that its size is kept and only the colour changes.
    PaletteTextStyle s = icon->textStyle();
    s.colour = style.colour;
    icon->setStyle(s);
    const PresetSetsTexts& t = presetSetsTexts.pick(*l10n);
    text_->setText(std::string(direct ? t.everythingElseDirect : t.everythingElseVpn));
  });
  show_all();
}

BundlePresetChip::BundlePresetChip(const RoutingPreset& preset, const std::string& language)
    : Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 0) {
  set_name("BundlePresetChip");
  auto* surface = Gtk::manage(new TintedSurface({.fill = &AppPalette::surface, .outline = &AppPalette::border, .radius = 999}));
  surface->setInsets(10, 5);
  auto* row = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 5));
  auto* icon = Gtk::manage(new IconGlyph(ruleActionIconName(preset.category.action), 14));
  name_ = Gtk::manage(new PaletteLabel(localizedPresetText(preset.name, language),
                                       {.size = 12, .colour = &AppPalette::textSecondary}));
  row->pack_start(*icon, Gtk::PACK_SHRINK);
  row->pack_start(*name_, Gtk::PACK_SHRINK);
  surface->add(*row);
  pack_start(*surface, Gtk::PACK_SHRINK);
  // Copied out of the preset because the handler below runs long after the constructor's reference
  // may have ended.
  const RuleAction action = preset.category.action;
  signal_style_updated().connect([this, icon, action] {
    const AppL* l10n = findAppLOf(*this);
    if (l10n == nullptr) return;
    PaletteTextStyle s = icon->textStyle();
    s.colour = ruleActionStyle(action, paletteOf(*this), *l10n).colour;
    icon->setStyle(s);
  });
  show_all();
}

// ---- PresetBundleCard ----

PresetBundleCard::PresetBundleCard(state::ProviderContainer& container, const AppL& l10n, PresetBundle bundle,
                                   const PresetCatalog& catalog)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0), container_(container), l10n_(l10n), bundle_(std::move(bundle)),
      resolved_(resolvedBundlePresets(bundle_, catalog)) {
  // The presets were resolved once, from the bundle_ member, because the parameter had already
  // been moved from. This relies on bundle_ being declared before resolved_.
  set_name("PresetBundleCard");
  const std::string& language = l10n.localeName();
  const PresetSetsTexts& t = presetSetsTexts.pick(l10n);
  auto* column = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 10));
  auto* head = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 12));
  head->pack_start(*Gtk::manage(new PresetsBadge()), Gtk::PACK_SHRINK);
  head->pack_start(*wrappingLabel(localizedPresetText(bundle_.name, language), {.size = 17, .weight = 700}),
                   Gtk::PACK_EXPAND_WIDGET);
  column->pack_start(*head, Gtk::PACK_SHRINK);
  if (const std::string description = localizedPresetText(bundle_.description, language); !description.empty()) {
    column->pack_start(*wrappingLabel(description, {.size = 12.5, .lineHeight = 1.35, .colour = &AppPalette::textSecondary}),
                       Gtk::PACK_SHRINK);
  }
  // Tests whether the bundle names a mode at all, not which one: a value of false still gets a
  // chip, the one for the VPN.
  if (bundle_.defaultDirect) {
    modeChip_ = Gtk::manage(new BundleTrafficModeChip(*bundle_.defaultDirect));
    column->pack_start(*modeChip_, Gtk::PACK_SHRINK);
  }
  if (!resolved_.empty()) {
    auto* caption = Gtk::manage(new MonoCaption(std::string(t.included)));
    caption->set_xalign(0);
    column->pack_start(*caption, Gtk::PACK_SHRINK);
    auto* pills = wrappedRow();
    for (const auto& preset : resolved_) {
      auto* chip = Gtk::manage(new BundlePresetChip(preset, language));
      chips_.push_back(chip);
      // The cell is made by hand so that it can be aligned to the start. Otherwise the chip would
      // be stretched to the width of its column.
      auto* cell = Gtk::manage(new Gtk::FlowBoxChild());
      cell->set_halign(Gtk::ALIGN_START);
      cell->add(*chip);
      pills->add(*cell);
    }
    column->pack_start(*pills, Gtk::PACK_SHRINK);
  }
  button_ = Gtk::manage(new Gtk::Button());
  clearButtonChrome(*button_);
  buttonSurface_ = Gtk::manage(new TintedSurface());
  buttonSurface_->setInsets(16, 12);
  auto* buttonRow = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 8));
  buttonRow->set_halign(Gtk::ALIGN_CENTER);
  buttonCheck_ = Gtk::manage(new IconGlyph("check", 18, &AppPalette::textMuted));
  // Keeps the show_all() below from revealing the tick; its visibility is decided by refresh()
  // alone.
  buttonCheck_->set_no_show_all(true);
  buttonText_ = Gtk::manage(new PaletteLabel("", {.size = 14, .weight = 600, .colour = &AppPalette::onInverse}));
  buttonRow->pack_start(*buttonCheck_, Gtk::PACK_SHRINK);
  buttonRow->pack_start(*buttonText_, Gtk::PACK_SHRINK);
  buttonSurface_->add(*buttonRow);
  button_->add(*buttonSurface_);
  button_->set_margin_top(4);
  button_->signal_clicked().connect([this] {
    // Nothing is left to apply in this state. The other two both run the whole operation, which
    // skips presets that are already installed.
    if (state_ == BundleCardState::applied) return;
    // The operation takes the bundle and the presets by value, so it has its own copies if the
    // card goes while the question is open. The handle tells it whether the card is still there to
    // show a toast on.
    lastApply_ = confirmApplyBundle(*this, alive_.handle(), container_, bundle_, resolved_);
  });
  column->pack_start(*button_, Gtk::PACK_SHRINK);
  // The empty callback is deliberate: a bundle's card opens nothing, and only its button acts.
  auto* card = Gtk::manage(new HighlightCard(*column, nullptr));
  pack_start(*card, Gtk::PACK_SHRINK);
  show_all();
  // Has to come last: fireImmediately calls refresh() from inside this call, and refresh() uses
  // the button, its text, its tick and its surface.
  profileWatch_ = container_.listen(routingProfileProvider, [this](const RoutingProfile&) { refresh(); },
                                    {.fireImmediately = true});
}

PresetBundleCard::~PresetBundleCard() {
  // Outstanding operations are told first that the card is going, then the subscription is
  // dropped, so that no profile change calls refresh() on a card half destroyed.
  alive_.invalidate();
  profileWatch_ = {};
}

void PresetBundleCard::refresh() {
  // The state is derived from the notifier's queries, so the profile handed to the listener is not
  // needed.
  const BundleCardState next = bundleCardState(*container_.read(routingProfileProvider.notifier()), bundle_, resolved_);
  // refreshed_ forces the first pass through. Without it, a first result equal to the initial
  // state_ would return here and leave the button with no text and no look.
  if (refreshed_ && next == state_) return;
  refreshed_ = true;
  state_ = next;
  const PresetSetsTexts& t = presetSetsTexts.pick(l10n_);
  const bool applied = state_ == BundleCardState::applied;
  buttonText_->setText(std::string(applied ? t.setApplied : state_ == BundleCardState::switchTo ? t.switchToSet : t.applySet));
  PaletteTextStyle s = buttonText_->textStyle();
  s.colour = applied ? PaletteColour(&AppPalette::textMuted) : PaletteColour(&AppPalette::onInverse);
  buttonText_->setStyle(s);
  buttonCheck_->set_visible(applied);
  buttonSurface_->setLook(applied ? TintedSurface::Look{.fill = &AppPalette::surfaceHigh, .radius = 999}
                                  : TintedSurface::Look{.fill = &AppPalette::inverseFill, .radius = 999});
  // An applied set's button neither reacts nor shows the pointer cursor. Both are reversed when
  // the user later removes one of its categories and the state goes back to apply.
  button_->set_sensitive(!applied);
  auto style = button_->get_style_context();
  if (applied) {
    style->remove_class("qv-pointer-cursor");
  } else {
    style->add_class("qv-pointer-cursor");
  }
}

// ---- PresetInstallButton ----

PresetInstallButton::PresetInstallButton(bool installed, bool updateAvailable, std::function<void()> install,
                                         std::function<void()> update, std::function<void()> open) {
  // The button has one of three forms, fixed for its lifetime: install, update, or installed. It
  // does not follow the profile; the card puts a new button in its place when the state changes.
  set_name("PresetInstallButton");
  clearButtonChrome(*this);
  set_valign(Gtk::ALIGN_CENTER);
  auto* row = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 4));
  text_ = Gtk::manage(new PaletteLabel("", {.size = 13, .weight = 600}));
  signal_hierarchy_changed().connect([this, installed, updateAvailable](Gtk::Widget*) {
    if (const AppL* l10n = findAppLOf(*this)) {
      const PresetSetsTexts& t = presetSetsTexts.pick(*l10n);
      // updateAvailable counts only for an installed preset; for one that is not installed the
      // text is the install one whatever the flag says.
      text_->setText(std::string(!installed ? t.install : updateAvailable ? t.update : t.installed));
    }
  });
  if (installed && !updateAvailable) {
    PaletteTextStyle s = text_->textStyle();
    s.colour = &AppPalette::textMuted;
    text_->setStyle(s);
    row->pack_start(*Gtk::manage(new IconGlyph("check_circle", 16, &AppPalette::success)), Gtk::PACK_SHRINK);
    row->pack_start(*text_, Gtk::PACK_SHRINK);
    // Has to look at open before it is moved into onTap_ below. The arrow appears only when there
    // is something to open.
    if (open) row->pack_start(*Gtk::manage(new IconGlyph("chevron_right", 18, &AppPalette::textMuted)), Gtk::PACK_SHRINK);
    row->set_margin_start(6);
    row->set_margin_end(2);
    add(*row);
    onTap_ = std::move(open);
  } else {
    auto* surface = Gtk::manage(new TintedSurface({.fill = &AppPalette::surfaceHigh, .outline = &AppPalette::borderStrong,
                                                   .radius = 999}));
    surface->setInsets(14, 7);
    if (installed) row->pack_start(*Gtk::manage(new IconGlyph("refresh", 16)), Gtk::PACK_SHRINK);
    row->pack_start(*text_, Gtk::PACK_SHRINK);
    surface->add(*row);
    add(*surface);
    // An installed preset reaches this branch only when an update is available, so installed alone
    // is enough to choose between the two callbacks.
    onTap_ = installed ? std::move(update) : std::move(install);
  }
  if (onTap_) get_style_context()->add_class("qv-pointer-cursor");
  signal_clicked().connect([this] {
    // The callback may be empty, for instance when an installed preset was given nothing to open,
    // and calling an empty std::function throws.
    if (onTap_) onTap_();
  });
  show_all();
}

// ---- PresetCard ----

PresetCard::PresetCard(state::ProviderContainer& container, const AppL& l10n, RoutingPreset preset,
                       std::function<void(const std::string&)> push)
    : TappableRow(nullptr), container_(container), l10n_(l10n), preset_(std::move(preset)), push_(std::move(push)) {
  // The base class was given no tap callback; refresh() sets one once it knows whether the preset
  // is installed.
  set_name("PresetCard");
  const std::string& language = l10n.localeName();
  auto* surface = Gtk::manage(new TintedSurface({.fill = &AppPalette::surface, .outline = &AppPalette::border, .radius = 16}));
  surface->setInsets(14, 12);
  auto* column = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 8));
  auto* head = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 12));
  auto* icon = Gtk::manage(new RuleActionIcon(preset_.category.action, 40));
  icon->set_valign(Gtk::ALIGN_START);
  head->pack_start(*icon, Gtk::PACK_SHRINK);
  auto* texts = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 2));
  texts->set_valign(Gtk::ALIGN_CENTER);
  auto* name = Gtk::manage(new PaletteLabel(localizedPresetText(preset_.name, language), {.size = 15, .weight = 600}));
  name->set_xalign(0);
  name->set_ellipsize(Pango::ELLIPSIZE_END);
  texts->pack_start(*name, Gtk::PACK_SHRINK);
  auto* line = Gtk::manage(new Gtk::Label());
  line->set_xalign(0);
  line->set_line_wrap(true);
  // The limit of two lines works together with wrapping and ellipsizing: a long summary wraps once
  // and is then cut off with dots.
  line->set_lines(2);
  line->set_ellipsize(Pango::ELLIPSIZE_END);
  texts->pack_start(*line, Gtk::PACK_SHRINK);
  head->pack_start(*texts, Gtk::PACK_EXPAND_WIDGET);
  // This slot and the one for the note stay in place for the card's whole life. refresh() only
  // exchanges their contents, so the layout around them is built once.
  head->pack_start(buttonSlot_, Gtk::PACK_SHRINK);
  column->pack_start(*head, Gtk::PACK_SHRINK);
  column->pack_start(*wrappingLabel(localizedPresetText(preset_.description, language),
                                    {.size = 12.5, .lineHeight = 1.35, .colour = &AppPalette::textSecondary}),
                     Gtk::PACK_SHRINK);
  column->pack_start(noteSlot_, Gtk::PACK_SHRINK);
  surface->add(*column);
  add(*surface);
  // The action's label in its colour, then the summary, in the palette of the moment.
  const RuleAction action = preset_.category.action;
  const RoutingCategory category = preset_.category;
  // The colours are written into the markup as values, so a change of theme cannot reach them by
  // itself and the whole text is put together again.
  line->signal_style_updated().connect([this, line, action, category] {
    const AppL* l10n = findAppLOf(*this);
    if (l10n == nullptr) return;
    const AppPalette& palette = paletteOf(*this);
    const RuleActionStyle style = ruleActionStyle(action, palette, *l10n);
    // The same line as plain text, without the markup that goes into the label.
    actionLine_ = style.label + " · " + categorySummary(*l10n, category);
    const std::string label = paletteMarkup(*line, {.size = 12.5, .weight = 600, .colour = style.colour}, style.label);
    const std::string rest = paletteMarkup(*line, {.size = 12.5, .colour = &AppPalette::textMuted},
                                           " · " + categorySummary(*l10n, category));
    line->set_markup(label + rest);
  });
  show_all();
  // Subscribed at the end because refresh() runs at once and fills the two slots, which must
  // already be part of the card.
  profileWatch_ = container_.listen(routingProfileProvider, [this](const RoutingProfile&) { refresh(); },
                                    {.fireImmediately = true});
}

PresetCard::~PresetCard() {
  alive_.invalidate();
  profileWatch_ = {};
}

void PresetCard::refresh() {
  state_ = presetCardState(*container_.read(routingProfileProvider.notifier()), preset_);
  // Most profile changes do not concern this preset. Stopping here keeps the present button, which
  // would otherwise be replaced on each of them.
  if (shown_ == state_) return;
  shown_ = state_;
  // get_children() returns a list of its own, so removing while walking it is fine. The children
  // are managed, so taking them out of the slot also gives them up, and install_ must be set anew
  // below.
  for (auto* child : buttonSlot_.get_children()) buttonSlot_.remove(*child);
  std::function<void()> open;
  if (state_.installedCategoryId) {
    // The id is copied into the callback, because state_ is overwritten by the next refresh while
    // a button may still hold this one.
    open = [this, id = *state_.installedCategoryId] { push_(kCategoryRoute + id); };
  }
  // Only an installed preset's card opens something: its category.
  setTap(open);
  // Both callbacks start the same operation and differ in the last argument, which says whether it
  // is an update. The future is kept in lastInstall_, and the handle lets the operation notice
  // that the card has gone.
  install_ = Gtk::manage(new PresetInstallButton(
      state_.installed, state_.updateAvailable,
      [this] { lastInstall_ = confirmInstallPreset(*this, alive_.handle(), container_, preset_, false); },
      [this] { lastInstall_ = confirmInstallPreset(*this, alive_.handle(), container_, preset_, true); }, open));
  buttonSlot_.pack_start(*install_, Gtk::PACK_SHRINK);
  buttonSlot_.show_all();
  for (auto* child : noteSlot_.get_children()) noteSlot_.remove(*child);
  // The row it pointed to has just been removed, and a new one is made only if the note still
  // applies.
  note_ = nullptr;
  if (state_.directModeNote) {
    auto* row = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 6));
    row->pack_start(*Gtk::manage(new IconGlyph("info_outline", 15, &AppPalette::warning)), Gtk::PACK_SHRINK);
    row->pack_start(*wrappingLabel(std::string(presetSetsTexts.pick(l10n_).worksWhenDirect),
                                   {.size = 12, .colour = &AppPalette::textMuted}),
                    Gtk::PACK_EXPAND_WIDGET);
    note_ = row;
    noteSlot_.pack_start(*row, Gtk::PACK_SHRINK);
    noteSlot_.show_all();
  }
}

// ---- PresetSetsList ----

PresetSetsList::PresetSetsList(state::ProviderContainer& container, const AppL& l10n, const PresetCatalog& catalog,
                               std::function<void(const std::string&)> push)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 12) {
  set_name("PresetSetsList");
  const PresetSetsTexts& t = presetSetsTexts.pick(l10n);
  // An empty catalog gets a single centred text and returns early, which leaves both lists of
  // cards empty.
  if (catalog.isEmpty()) {
    empty_ = true;
    auto* text = Gtk::manage(new PaletteLabel(std::string(t.empty), {.size = 14, .colour = &AppPalette::textMuted}));
    text->set_valign(Gtk::ALIGN_CENTER);
    text->set_vexpand(true);
    pack_start(*text, Gtk::PACK_EXPAND_WIDGET);
    show_all();
    return;
  }
  for (const auto& bundle : catalog.bundles) {
    auto* card = Gtk::manage(new PresetBundleCard(container, l10n, bundle, catalog));
    bundles_.push_back(card);
    pack_start(*card, Gtk::PACK_SHRINK);
  }
  // The heading and its count appear only when presets follow it, so a catalog with nothing but
  // bundles ends after its last bundle.
  if (!catalog.presets.empty()) {
    auto* title = Gtk::manage(new TitleWithCount(std::string(t.individualRules), std::nullopt,
                                                 static_cast<long long>(catalog.presets.size())));
    title->set_margin_top(12);
    pack_start(*title, Gtk::PACK_SHRINK);
  }
  // Every preset of the catalog gets a card here, including those that are also part of a bundle
  // above, so each can be installed or updated alone.
  for (const auto& preset : catalog.presets) {
    auto* card = Gtk::manage(new PresetCard(container, l10n, preset, push));
    presets_.push_back(card);
    pack_start(*card, Gtk::PACK_SHRINK);
  }
  show_all();
}

// ---- ReadyMadeSetsScreen ----

ReadyMadeSetsScreen::ReadyMadeSetsScreen(state::ProviderContainer& container, ReadyMadeSetsNavigation navigation)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0), container_(container), navigation_(std::move(navigation)) {
  // Nothing else is built yet: the texts come from an ancestor, and there is none until the screen
  // is placed in a window.
  set_name("ReadyMadeSetsScreen");
}

ReadyMadeSetsScreen::~ReadyMadeSetsScreen() { alive_.invalidate(); }

void ReadyMadeSetsScreen::on_hierarchy_changed(Gtk::Widget* previousToplevel) {
  Gtk::Box::on_hierarchy_changed(previousToplevel);
  // The signal comes again when the screen is moved or taken out, so built_ keeps the contents
  // from being made twice. Without texts the screen simply waits for the next change.
  if (!built_ && findAppLOf(*this) != nullptr) build();
}

void ReadyMadeSetsScreen::build() {
  built_ = true;
  const PresetSetsTexts& t = presetSetsTexts.pick(appLOf(*this));
  auto* appBar = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 4));
  appBar->set_margin_start(8);
  appBar->set_margin_end(8);
  appBar->set_margin_top(8);
  // The arrow is left out when the caller gave no way back.
  if (navigation_.back) {
    appBar->pack_start(*Gtk::manage(new RoundIconButton("arrow_back", "", navigation_.back)), Gtk::PACK_SHRINK);
  }
  auto* title = Gtk::manage(new PaletteLabel(std::string(t.screenTitle), {.size = 20, .weight = 700}));
  title->set_xalign(0);
  title->set_margin_start(8);
  appBar->pack_start(*title, Gtk::PACK_EXPAND_WIDGET);
  pack_start(*appBar, Gtk::PACK_SHRINK);

  auto* spinner = Gtk::manage(new Gtk::Spinner());
  spinner->set_size_request(28, 28);
  spinner->set_halign(Gtk::ALIGN_CENTER);
  spinner->set_valign(Gtk::ALIGN_CENTER);
  spinner->start();
  // As the first child of the stack the spinner is what shows until the list takes over.
  body_.add(*spinner, "loading");
  pack_start(body_, Gtk::PACK_EXPAND_WIDGET);
  show_all();

  auto loading = container_.read(presetCatalogProvider);
  // The coroutine may resume after the screen is destroyed, so it carries its own handle and the
  // future by value. Everything reached through this has to wait until the handle has been
  // checked.
  async::spawn(async::launch([this, loading, alive = alive_.handle()]() -> async::Future<void> {
    const PresetCatalog catalog = co_await loading;
    // From here to the end there is no further suspension, so this single check covers all the
    // uses of the members below.
    if (!alive) co_return;
    scroller_ = Gtk::manage(new Gtk::ScrolledWindow());
    scroller_->set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
    // Goes through navigation_ at the moment of the tap and does nothing when no push was given.
    list_ = Gtk::manage(new PresetSetsList(container_, appLOf(*this), catalog, [this](const std::string& to) {
      if (navigation_.push) navigation_.push(to);
    }));
    list_->set_margin_start(16);
    list_->set_margin_end(16);
    list_->set_margin_top(8);
    list_->set_margin_bottom(24);
    scroller_->add(*list_);
    body_.add(*scroller_, "list");
    // A Gtk::Stack does not switch to a child that is still hidden, so the scroller has to be
    // shown before it is chosen.
    scroller_->show_all();
    body_.set_visible_child("list");
  }));
}

}  // namespace qv
