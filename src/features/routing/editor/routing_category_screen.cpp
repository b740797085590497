/*
 * Builds the editor page of one routing category and keeps it in step with the routing profile,
 * which holds the real state. Edits leave as asynchronous notifier calls; the changed profile
 * returns through a listener, and follow() passes it to the header, action tiles, location entry,
 * app rows and domain list. Building waits until the page is in a window, since texts and palette
 * are looked up from there, and the listener starts afterwards because follow() uses the built
 * widgets. If the category vanishes, the page hides and goes back. On destruction the name is
 * committed before a new category is settled.
 */
#include "features/routing/editor/routing_category_screen.h"

#include <glibmm/main.h>
#include <gtkmm/drawingarea.h>

#include <algorithm>

#include "core/config/geo/geo_providers.h"
#include "features/routing/editor/editor_texts.h"
#include "features/routing/picker/app_icon_view.h"
#include "features/routing/pieces/blending_surface.h"
#include "features/routing/pieces/routing_pieces.h"
#include "features/routing/pieces/rule_action_icon.h"
#include "features/routing/pieces/rule_action_style.h"
#include "features/routing/profile/routing_profile_notifier.h"
#include "platform/async/launch.h"
#include "platform/async/microtask.h"
#include "platform/text/text.h"
#include "shell/l10n/app_l.h"
#include "ui/kit/buttons.h"
#include "ui/kit/cards.h"
#include "ui/kit/dialogs.h"
#include "ui/kit/fonts.h"
#include "ui/kit/haptics.h"
#include "ui/kit/mono_caption.h"
#include "ui/kit/motion.h"
#include "ui/kit/titled_scroll_column.h"

namespace qv {

namespace {

// The order in which the picker packs its tiles. An action missing here would have no tile for
// setAction to select or option() to find.
constexpr RuleAction kActions[] = {RuleAction::vpn, RuleAction::direct, RuleAction::block};

// Returns a pointer into `profile`, or null for an unknown id. The pointer is good only while that
// profile object lives unchanged, so callers that read the profile from the container keep it in a
// local first.
const RoutingCategory* categoryWithId(const RoutingProfile& profile, const std::string& id) {
  const auto at = std::find_if(profile.categories.begin(), profile.categories.end(),
                               [&](const RoutingCategory& c) { return c.id == id; });
  return at == profile.categories.end() ? nullptr : &*at;
}

// A full-width outlined stadium with an icon before its text, drawn by the kit.
Gtk::Button* outlinedButton(const std::string& icon, const std::string& text, PaletteColour colour,
                            PaletteColour outline) {
  auto* button = Gtk::manage(new Gtk::Button());
  clearButtonChrome(*button);
  button->get_style_context()->add_class("qv-pointer-cursor");
  auto* surface = Gtk::manage(new TintedSurface({.outline = outline, .radius = 999}));
  surface->setInsets(18, 12);
  auto* row = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 8));
  row->set_halign(Gtk::ALIGN_CENTER);
  row->pack_start(*Gtk::manage(new IconGlyph(icon, 18, colour)), Gtk::PACK_SHRINK);
  row->pack_start(*Gtk::manage(new PaletteLabel(text, {.size = 13.5, .weight = 600, .colour = colour})), Gtk::PACK_SHRINK);
  surface->add(*row);
  button->add(*surface);
  return button;
}

MonoCaption* caption(std::string_view text) {
  auto* label = Gtk::manage(new MonoCaption(std::string(text)));
  label->set_xalign(0);
  return label;
}

}  // namespace

// ---- RuleActionOption ----

RuleActionOption::RuleActionOption(RuleAction action, std::string label, std::function<void()> onTap)
    : action_(action), label_(std::move(label), {.size = 13}) {
  set_name("RuleActionOption");
  clearButtonChrome(*this);
  get_style_context()->add_class("qv-pointer-cursor");
  surface_ = Gtk::manage(new BlendingSurface());
  surface_->setInsets(8, 12);
  auto* column = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 6));
  icon_ = Gtk::manage(new RuleActionIcon(action, 22));
  icon_->set_halign(Gtk::ALIGN_CENTER);
  column->pack_start(*icon_, Gtk::PACK_SHRINK);
  label_.set_ellipsize(Pango::ELLIPSIZE_END);
  label_.set_justify(Gtk::JUSTIFY_CENTER);
  column->pack_start(label_, Gtk::PACK_SHRINK);
  surface_->add(*column);
  add(*surface_);
  // A selectable button to assistive technologies; the selected state follows setSelected.
  atk_object_set_role(gtk_widget_get_accessible(GTK_WIDGET(gobj())), ATK_ROLE_TOGGLE_BUTTON);
  // A tap on the selected tile is ignored, without haptic or callback. Any other tap does not
  // select the tile by itself: selected_ changes when the new action comes back through
  // setSelected, so the tiles show the profile and not the last tap.
  signal_clicked().connect([this, onTap = std::move(onTap)] {
    if (selected_) return;
    tapHaptic();
    onTap();
  });
  refreshLook(false);
  show_all();
}

void RuleActionOption::setSelected(bool selected) {
  // A repeated value is skipped only once a look has been drawn. Until then even an unchanged
  // value goes on to refreshLook, so a tile that was built outside a window gets another chance to
  // draw.
  if (selected_ == selected && looked_) return;
  // Taken before selected_ is overwritten: it decides both whether assistive technologies are told
  // and whether the look blends.
  const bool changed = selected_ != selected;
  selected_ = selected;
  if (changed) {
    AtkObject* accessible = gtk_widget_get_accessible(GTK_WIDGET(gobj()));
    // The tile is a plain button with the role of a toggle button, so GTK has no active state of
    // its own to report and both states are announced by hand.
    atk_object_notify_state_change(accessible, ATK_STATE_SELECTED, selected);
    atk_object_notify_state_change(accessible, ATK_STATE_CHECKED, selected);
  }
  // The first look of a tile is drawn at once; later changes of selection blend.
  refreshLook(changed && looked_);
}

// Colours and font weight are computed in code from the palette, so a style change has to compute
// them again. They are applied without a blend.
void RuleActionOption::on_style_updated() {
  Gtk::Button::on_style_updated();
  refreshLook(false);
}

const TintedSurface::Look& RuleActionOption::targetLook() const { return surface_->targetLook(); }
const TintedSurface::Look& RuleActionOption::drawnLook() const { return surface_->look(); }
bool RuleActionOption::blending() const { return surface_->blending(); }

void RuleActionOption::refreshLook(bool blend) {
  // Built before it is placed: the look waits for the window's language and palette.
  const AppL* l10n = findAppLOf(*this);
  if (l10n == nullptr) return;
  // Set only after the language was found. An attempt made outside a window therefore does not
  // count as the first look, and the next one is still drawn without a blend.
  looked_ = true;
  const AppPalette& palette = paletteOf(*this);
  const RuleActionStyle style = ruleActionStyle(action_, palette, *l10n);
  surface_->moveTo(actionTileLook(style, palette, selected_, 0.12, 14), blend);
  label_.setStyle({.size = 13, .weight = selected_ ? 700 : 500,
                   .colour = selected_ ? &AppPalette::textPrimary : &AppPalette::textSecondary});
}

// ---- RuleActionPicker ----

RuleActionPicker::RuleActionPicker(const AppL& texts, std::function<void(RuleAction)> onChange)
    : Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 8), onChange_(std::move(onChange)) {
  set_name("RuleActionPicker");
  set_homogeneous(true);
  for (RuleAction action : kActions) {
    // The picker takes just the label from this style. Each tile works out its colours in
    // refreshLook from the palette in force, so the light palette given here does not reach the
    // screen.
    const RuleActionStyle style = ruleActionStyle(action, AppPalette::light(), texts);
    // The action is captured by value because the loop variable changes with each turn, while the
    // handler lives as long as the tile.
    auto* option = Gtk::manage(new RuleActionOption(action, style.label, [this, action] { onChange_(action); }));
    options_.push_back(option);
    pack_start(*option, Gtk::PACK_EXPAND_WIDGET);
  }
  show_all();
}

// Called with the profile's action, this selects the one matching tile and clears the others. It
// does not run the tap handlers, so showing a profile never starts a new edit.
void RuleActionPicker::setAction(RuleAction action) {
  current_ = action;
  for (auto* option : options_) option->setSelected(option->action() == action);
}

RuleActionOption& RuleActionPicker::option(RuleAction action) {
  // The action must be one of kActions, because the search result is dereferenced without a test
  // for the end.
  return **std::find_if(options_.begin(), options_.end(), [&](RuleActionOption* o) { return o->action() == action; });
}

// ---- RuleSectionCard ----

RuleSectionCard::RuleSectionCard(std::string icon, std::string title, std::optional<std::string> description,
                                 Gtk::Widget& content)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0) {
  set_name("RuleSectionCard");
  auto* column = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 10));
  header_.pack_start(*Gtk::manage(new IconGlyph(std::move(icon), 20, &AppPalette::textSecondary)), Gtk::PACK_SHRINK);
  auto* titleLabel = Gtk::manage(new PaletteLabel(std::move(title), {.size = 15.5, .weight = 700}));
  titleLabel->set_xalign(0);
  header_.pack_start(*titleLabel, Gtk::PACK_SHRINK);
  // Stays empty until setCount puts a pill in it, which keeps the pill beside the title whenever
  // it is replaced.
  header_.pack_start(pillSlot_, Gtk::PACK_SHRINK);
  column->pack_start(header_, Gtk::PACK_SHRINK);
  if (description) {
    auto* text = Gtk::manage(new PaletteLabel(*description, {.size = 12.5, .lineHeight = 1.35, .colour = &AppPalette::textMuted}));
    text->set_xalign(0);
    text->set_line_wrap(true);
    column->pack_start(*text, Gtk::PACK_SHRINK);
  }
  column->pack_start(content, Gtk::PACK_SHRINK);
  pack_start(*Gtk::manage(new SurfaceCard(*column, {.insetH = 16, .insetV = 16, .radius = 18})), Gtk::PACK_SHRINK);
  show_all();
}

void RuleSectionCard::setCount(std::size_t count) {
  // An unchanged count keeps the existing pill. Going from 3 to 4 replaces it, and going from 3 to
  // 0 leaves the slot empty, so a zero is never displayed.
  if (count_ == count) return;
  count_ = count;
  clearChildren(pillSlot_);
  // The old pill has just been taken out of its slot, so the pointer is dropped before a new one
  // may take its place.
  pill_ = nullptr;
  if (count > 0) {
    pill_ = Gtk::manage(new CountPill(static_cast<long long>(count)));
    pillSlot_.pack_start(*pill_, Gtk::PACK_SHRINK);
    pillSlot_.show_all();
  }
}

// ---- CategoryNameField ----

CategoryNameField::CategoryNameField(std::string hint, std::string name, std::function<void(const std::string&)> rename)
    : Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 6),
      pencil_("edit", 18, &AppPalette::textMuted),
      lastCommitted_(name),
      rename_(std::move(rename)) {
  set_name("CategoryNameField");
  entry_.get_style_context()->add_class("qv-category-name");
  entry_.set_placeholder_text(hint);
  // The text is set before the handlers are connected, and lastCommitted_ starts with the same
  // name, so opening the field sends no rename.
  entry_.set_text(name);
  entry_.set_hexpand(true);
  entry_.set_activates_default(false);
  entry_.set_input_hints(Gtk::INPUT_HINT_UPPERCASE_SENTENCES);
  entry_.signal_activate().connect([this] { commit(); });
  // Leaving the field is a commit point, like Enter. The handler returns false so that the event
  // still reaches GTK's own focus handling, and the last argument connects it ahead of the default
  // handler.
  entry_.signal_focus_out_event().connect(
      [this](GdkEventFocus*) {
        commit();
        refreshLook();
        return false;
      },
      false);
  entry_.signal_focus_in_event().connect(
      [this](GdkEventFocus*) {
        refreshLook();
        return false;
      },
      false);
  // This runs for each change of the text and touches the look alone; nothing is sent to the
  // profile while the user types.
  entry_.signal_changed().connect([this] { refreshLook(); });
  // A window that closes takes the field down before its destructor runs: its text is read
  // while the entry still holds it.
  entry_.signal_unrealize().connect([this] { commit(); });
  pack_start(entry_, Gtk::PACK_EXPAND_WIDGET);
  pencil_.set_valign(Gtk::ALIGN_CENTER);
  // show_all must not reveal the pencil on its own, since its visibility follows the focus in
  // refreshLook.
  pencil_.set_no_show_all(true);
  pack_start(pencil_, Gtk::PACK_SHRINK);
  show_all();
  refreshLook();
}

CategoryNameField::~CategoryNameField() {
  // Closing the editor is a commit point too; the entry's text is still there.
  if (entry_.gobj() != nullptr) commit();
}

// Several events lead here for the same text: Enter, loss of focus, unrealize, the destructor and
// the screen's own destructor. The comparison with lastCommitted_ makes the repeats harmless, as a
// text is sent once and then only after it changes.
void CategoryNameField::commit() {
  const std::string text = entry_.get_text();
  // A name cannot be erased: with "Work" committed, a field left at "  " returns to "Work" and
  // sends nothing. A category whose name was blank from the start passes this test and may stay
  // blank, which settleNewCategory deals with later.
  if (text::trim(text).empty() && !text::trim(lastCommitted_).empty()) {
    entry_.set_text(lastCommitted_);
    return;
  }
  if (text != lastCommitted_) {
    // Recorded before the callback runs, so a commit reached from within it finds nothing left to
    // send. The text goes out as typed, since trimming is used for the blank tests alone.
    lastCommitted_ = text;
    rename_(text);
  }
}

// The pencil invites editing while the field is idle and hides during it. The class for an empty
// name applies only to a blank field without focus, so it goes away as soon as the user enters the
// field.
void CategoryNameField::refreshLook() {
  const bool focused = entry_.has_focus();
  pencil_.set_visible(!focused);
  auto style = entry_.get_style_context();
  if (!focused && text::trim(entry_.get_text().raw()).empty()) {
    style->add_class("qv-category-name-empty");
  } else {
    style->remove_class("qv-category-name-empty");
  }
}

// ---- CategoryHeaderCard ----

CategoryHeaderCard::CategoryHeaderCard(const RoutingCategory& category, const CategoryEditorTexts& texts,
                                       std::function<void(const std::string&)> rename)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0), summary_("", {.size = 12.5, .colour = &AppPalette::textMuted}) {
  set_name("CategoryHeaderCard");
  auto* row = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 14));
  icon_ = Gtk::manage(new RuleActionIcon(category.action, 48));
  icon_->set_valign(Gtk::ALIGN_CENTER);
  row->pack_start(*icon_, Gtk::PACK_SHRINK);
  auto* column = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 4));
  name_ = Gtk::manage(new CategoryNameField(std::string(texts.nameHint), category.name, std::move(rename)));
  column->pack_start(*name_, Gtk::PACK_SHRINK);
  auto* summaryRow = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 8));
  summary_.set_xalign(0);
  summary_.set_ellipsize(Pango::ELLIPSIZE_END);
  summaryRow->pack_start(summary_, Gtk::PACK_SHRINK);
  fromASet_ = Gtk::manage(new SmallTag(std::string(texts.fromASet)));
  // show_all passes the tag by; setCategory shows it for categories that carry a preset id.
  fromASet_->set_no_show_all(true);
  summaryRow->pack_start(*fromASet_, Gtk::PACK_SHRINK);
  column->pack_start(*summaryRow, Gtk::PACK_SHRINK);
  row->pack_start(*column, Gtk::PACK_EXPAND_WIDGET);
  pack_start(*Gtk::manage(new SurfaceCard(*row, {.insetH = 16, .insetV = 16, .radius = 20})), Gtk::PACK_SHRINK);
  show_all();
}

// Refreshes the icon, the summary and the tag, but leaves the name field as it is. The name is
// filled in once, at construction, so a profile update that arrives while the user types does not
// overwrite the text.
void CategoryHeaderCard::setCategory(const AppL& l10n, const RoutingCategory& category) {
  icon_->setAction(category.action);
  summary_.setText(categorySummary(l10n, category));
  fromASet_->set_visible(category.presetId.has_value());
}

bool CategoryHeaderCard::showsFromASet() const { return fromASet_->get_visible(); }

// ---- CategoryAppRow and CategoryAppsSection ----

namespace {
Gtk::Widget* appRowContent(const std::string& appId, const std::optional<std::string>& label) {
  // Without a label, or with one equal to the id, a second line would add nothing, so the id
  // stands alone in the monospace font. Otherwise the label comes first with the id in small text
  // below.
  if (!label || *label == appId) {
    auto* id = Gtk::manage(new PaletteLabel(appId, {.size = 13.5, .weight = 500, .family = std::string(kMonoFontFamily)}));
    id->set_xalign(0);
    id->set_ellipsize(Pango::ELLIPSIZE_END);
    return id;
  }
  auto* column = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 2));
  auto* name = Gtk::manage(new PaletteLabel(*label, {.size = 14, .weight = 500}));
  name->set_xalign(0);
  name->set_ellipsize(Pango::ELLIPSIZE_END);
  auto* id = Gtk::manage(new PaletteLabel(appId, {.size = 11.5, .colour = &AppPalette::textMuted}));
  id->set_xalign(0);
  id->set_ellipsize(Pango::ELLIPSIZE_END);
  column->pack_start(*name, Gtk::PACK_SHRINK);
  column->pack_start(*id, Gtk::PACK_SHRINK);
  return column;
}
}  // namespace

namespace {
// An app's own icon in 30 × 30 with corners of radius 6.
class RoundedAppIcon : public Gtk::DrawingArea {
 public:
  explicit RoundedAppIcon(Cairo::RefPtr<Cairo::Surface> icon) : icon_(std::move(icon)) {
    set_name("RoundedAppIcon");
    set_size_request(30, 30);
    set_halign(Gtk::ALIGN_CENTER);
    set_valign(Gtk::ALIGN_CENTER);
  }

 protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override {
    const double w = get_allocated_width(), h = get_allocated_height();
    roundedRectPath(cr, 0, 0, w, h, 6);
    // The clip is set before the transform below, so the rounded corners keep their radius on the
    // widget whatever the scale of the icon.
    cr->clip();
    double x1 = 0, y1 = 0, x2 = 0, y2 = 0;
    // The icon's size in points: the surface carries the pixel ratio it was decoded for.
    auto probe = Cairo::Context::create(icon_);
    probe->get_clip_extents(x1, y1, x2, y2);
    // The lower bound of 1 keeps an empty surface from causing a division by zero in the next
    // step.
    const double iw = std::max(1.0, x2 - x1), ih = std::max(1.0, y2 - y1);
    // The smaller ratio fits the whole icon without distortion, and the translation centres it. A
    // 48 × 24 icon in 30 × 30 gets min(0.625, 1.25) = 0.625, so it is drawn as 30 × 15 with an
    // offset of 0 and 7.5.
    const double fit = std::min(w / iw, h / ih);
    cr->translate((w - iw * fit) / 2, (h - ih * fit) / 2);
    cr->scale(fit, fit);
    // Set after the transform, because cairo ties a source to the coordinate system in force at
    // the time of this call.
    cr->set_source(icon_, 0, 0);
    cr->paint();
    return true;
  }

 private:
  Cairo::RefPtr<Cairo::Surface> icon_;
};

Gtk::Widget* appRowLeading(const Cairo::RefPtr<Cairo::Surface>& icon, bool mobile) {
  // An app without an icon gets a generic tile instead, chosen by platform kind.
  if (icon) return Gtk::manage(new RoundedAppIcon(icon));
  return Gtk::manage(new RuleIconTile(mobile ? "android" : "terminal"));
}
}  // namespace

CategoryAppRow::CategoryAppRow(const std::string& appId, std::optional<std::string> label,
                               Cairo::RefPtr<Cairo::Surface> icon, bool mobile, std::string removeTooltip,
                               std::function<void()> onRemove)
    : RuleRow(appRowLeading(icon, mobile), *appRowContent(appId, label), std::move(removeTooltip), std::move(onRemove)),
      appId_(appId),
      label_(std::move(label)),
      showsIcon_(static_cast<bool>(icon)) {
  // The base row has already used the label by the time it is moved into label_, since a base
  // class is initialised before the members.
  set_name("CategoryAppRow");
}

CategoryAppsSection::CategoryAppsSection(state::ProviderContainer& container, const CategoryEditorTexts& texts,
                                         const RuleInputTexts& inputTexts, AppRuleKind kind,
                                         std::function<void()> addApps,
                                         std::function<void(const std::string&)> removeApp)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0),
      texts_(texts),
      inputTexts_(inputTexts),
      kind_(kind),
      removeApp_(std::move(removeApp)) {
  set_name("CategoryAppsSection");
  // Empty slots take no room: each shows only while it holds something.
  warningSlot_.set_no_show_all(true);
  rowsSlot_.set_no_show_all(true);
  content_.pack_start(warningSlot_, Gtk::PACK_SHRINK);
  content_.pack_start(rowsSlot_, Gtk::PACK_SHRINK);
  add_ = outlinedButton("add", std::string(texts.addApps), &AppPalette::textPrimary, &AppPalette::borderStrong);
  add_->set_name("AddAppsButton");
  add_->signal_clicked().connect(std::move(addApps));
  content_.pack_start(*add_, Gtk::PACK_SHRINK);
  card_ = Gtk::manage(new RuleSectionCard("apps", std::string(texts.apps), std::nullopt, content_));
  pack_start(*card_, Gtk::PACK_SHRINK);
  show_all();
  // Installed apps are watched for this kind alone. For other kinds installed_ stays empty, so
  // their rows show the bare ids with the generic tile.
  if (kind_ == AppRuleKind::installedApps) {
    // System packages too: a category may hold any of them. While the host has not answered,
    // or cannot, the rows show the package ids.
    installedWatch_ = container.listen(
        installedAppsProvider(true),
        [this](const state::AsyncValue<std::vector<InstalledApp>>& answer) {
          // Indexed by package so that setCategory can look up each id. Apps without a package are
          // left out, the first of two equal packages wins, and an answer without a value gives an
          // empty map.
          std::map<std::string, InstalledApp> known;
          if (const auto* apps = answer.valueOrNull()) {
            for (const auto& app : *apps) {
              if (!app.package.empty()) known.emplace(app.package, app);
            }
          }
          // An answer that changes nothing must not rebuild the rows.
          if (known == installed_) return;
          installed_ = std::move(known);
          // The ids in the category are the same as before, so setCategory would skip the rebuild.
          // Clearing the flag forces it, and the new names and icons appear.
          built_ = false;
          // The listener fires at once, during construction, when no category has been set yet.
          // The answer then just waits in installed_ for the first setCategory.
          if (category_) setCategory(*category_);
        },
        {.fireImmediately = true});
  }
}

void CategoryAppsSection::setCategory(const RoutingCategory& category) {
  category_ = category;
  const bool mobile = kind_ == AppRuleKind::installedApps;
  const bool warn = mobile && category.action == RuleAction::block;
  // The banner pointer doubles as the record of what is shown, so the banner is created or removed
  // only when the need for it changes and otherwise stays untouched.
  if (warn != (blockWarning_ != nullptr)) {
    clearChildren(warningSlot_);
    blockWarning_ = nullptr;
    if (warn) {
      blockWarning_ = Gtk::manage(new NoticeBanner(std::string(texts_.androidCantBlock), true));
      warningSlot_.pack_start(*blockWarning_, Gtk::PACK_SHRINK);
      warningSlot_.show_all_children();
    }
    warningSlot_.set_visible(warn);
  }
  // A sorted copy gives the rows a stable order and lets the comparison with shownApps_ disregard
  // the order in the category.
  std::vector<std::string> apps(category.apps.begin(), category.apps.end());
  std::sort(apps.begin(), apps.end());
  card_->setCount(apps.size());
  // Profile updates about other things stop here and keep the rows. The flag is needed besides the
  // comparison because new app names or icons call for a rebuild even when the ids are equal.
  if (built_ && apps == shownApps_) return;
  built_ = true;
  shownApps_ = apps;
  clearChildren(rowsSlot_);
  // These pointers refer to the rows just removed, so the list is emptied along with the slot and
  // filled again below.
  rows_.clear();
  rowsSlot_.set_visible(!apps.empty());
  if (apps.empty()) return;
  std::vector<Gtk::Widget*> rows;
  for (const auto& app : apps) {
    std::optional<std::string> label;
    Cairo::RefPtr<Cairo::Surface> icon;
    if (auto known = installed_.find(app); known != installed_.end()) {
      // An empty name leaves the label unset, and the row falls back to the id.
      if (!known->second.name.empty()) label = known->second.name;
      // 30 is the size RoundedAppIcon asks for. The scale factor goes along so that the icon suits
      // the pixel density, with 1 as its lower bound.
      icon = installedAppIcon(known->second, 30, std::max(1, get_scale_factor()));
    }
    // The id is copied into the remove handler, because the local list of ids ends with this call
    // while the row lives on.
    auto* row = Gtk::manage(new CategoryAppRow(app, label, icon, mobile, std::string(inputTexts_.remove),
                                               [this, app] { removeApp_(app); }));
    rows_.push_back(row);
    rows.push_back(row);
  }
  rowsSlot_.pack_start(*Gtk::manage(new RuleRowsCard(rows)), Gtk::PACK_SHRINK);
  rowsSlot_.show_all_children();
}

// ---- the close-time clean-up ----

async::Future<void> settleNewCategory(state::ProviderContainer& container, std::string categoryId,
                                      std::string defaultName) {
  // Read before the first await and then held by this coroutine, so the steps after an await do
  // not go back to the container.
  auto notifier = container.read(routingProfileProvider.notifier());
  // A copy of the profile, which keeps the category pointer below valid for as long as this
  // coroutine needs it.
  const RoutingProfile profile = container.read(routingProfileProvider);
  const RoutingCategory* category = categoryWithId(profile, categoryId);
  // A category that is already gone or has a real name needs no settling. What remains is one with
  // a blank name.
  if (category == nullptr || !text::trim(category->name).empty()) co_return;
  // With no apps and no domains the user has entered nothing worth keeping, so the category is
  // deleted. A single rule is enough to keep it, and it is then given a name.
  if (category->apps.empty() && category->domains.empty()) {
    auto deleting = notifier->deleteCategory(categoryId);
    co_await deleting;
    co_return;
  }
  // The existing categories are passed along with the default name, so the name is settled in view
  // of those already there.
  const std::string name = settledCategoryName(profile.categories, defaultName);
  auto renaming = notifier->renameCategory(categoryId, name);
  co_await renaming;
}

// ---- RoutingCategoryScreen ----

RoutingCategoryScreen::RoutingCategoryScreen(state::ProviderContainer& container, std::string id, bool isNew,
                                             CategoryEditorNavigation navigation)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0),
      container_(container),
      id_(std::move(id)),
      isNew_(isNew),
      navigation_(std::move(navigation)),
      title_("", {.size = 17, .weight = 700}) {
  set_name("RoutingCategoryScreen");
  get_style_context()->add_class("qv-background");
}

RoutingCategoryScreen::~RoutingCategoryScreen() {
  // Listening stops first. The commit below can change the profile, and follow() must not run on a
  // screen that is being taken down.
  profileWatch_ = {};
  // From here the queued step back and a delete still waiting for its answer find the handle dead
  // and leave the screen alone.
  alive_.invalidate();
  // A screen that never reached a window has no name field and no default name, so there is
  // nothing to commit or settle.
  if (!built_) return;
  // The name commits first (its field goes with the screen), then a new category settles.
  if (gobj() != nullptr && header_ && category_) header_->nameField().commit();
  if (isNew_) {
    state::ProviderContainer* container = &container_;
    // The check for a blank name is deferred so that it comes after the rename started by the
    // commit above. The screen is gone by then, so the id and the name are copied and the
    // container is reached through a pointer of its own; it must outlive this task.
    async::scheduleMicrotask([container, id = id_, name = defaultName_] {
      async::spawn(settleNewCategory(*container, id, name));
    });
  }
}

std::shared_ptr<RoutingProfileNotifier> RoutingCategoryScreen::notifier() const {
  return container_.read(routingProfileProvider.notifier());
}

void RoutingCategoryScreen::on_hierarchy_changed(Gtk::Widget* previousToplevel) {
  Gtk::Box::on_hierarchy_changed(previousToplevel);
  // get_toplevel returns the topmost ancestor even when that is no window, hence the second test.
  // built_ makes this a one-time step, so moving the page to another parent does not build it
  // twice.
  if (built_ || !get_toplevel() || !get_toplevel()->get_is_toplevel()) return;
  built_ = true;
  build();
  // The immediate first call runs follow() before this statement ends. That fills the widgets and
  // sets category_, which the focus test below relies on.
  profileWatch_ = container_.listen(
      routingProfileProvider, [this](const RoutingProfile& profile) { follow(profile); }, {.fireImmediately = true});
  // A new category starts with the cursor in its name field. If the category was not found,
  // category_ is empty and the hidden page takes no focus.
  if (isNew_ && header_ && category_) header_->nameField().entry().grab_focus();
}

bool RoutingCategoryScreen::showsLocation() const { return locationBox_.get_visible() && location_ != nullptr; }

void RoutingCategoryScreen::build() {
  const AppL& l10n = appLOf(*this);
  const CategoryEditorTexts& t = categoryEditorTexts.pick(l10n);
  const RuleInputTexts& inputTexts = ruleInputTexts.pick(l10n);
  // Kept in a member for the destructor, which needs it when the window's language may no longer
  // be within reach.
  defaultName_ = std::string(t.defaultName);
  title_.setText(std::string(isNew_ ? t.titleNew : t.title));

  appBar_.set_margin_start(8);
  appBar_.set_margin_end(8);
  appBar_.set_margin_top(8);
  if (navigation_.back) {
    appBar_.pack_start(*Gtk::manage(new RoundIconButton("arrow_back", std::string(t.back), navigation_.back)),
                       Gtk::PACK_SHRINK);
  }
  title_.set_xalign(0);
  title_.set_margin_start(8);
  appBar_.pack_start(title_, Gtk::PACK_EXPAND_WIDGET);
  pack_start(appBar_, Gtk::PACK_SHRINK);

  const RoutingProfile profile = container_.read(routingProfileProvider);
  const RoutingCategory* category = categoryWithId(profile, id_);
  // An unknown id still builds the complete page from an empty category. follow() hides it right
  // afterwards, so the rest of this method needs no case for a missing category.
  RoutingCategory seed = category ? *category : RoutingCategory{};

  page_ = Gtk::manage(new TitledScrollColumn(0));
  // The app bar already carries the title. Hiding alone would not last, because the show_all at
  // the end would bring this one back.
  page_->title().hide();
  page_->title().set_no_show_all(true);
  page_->content().pack_start(body_, Gtk::PACK_SHRINK);
  pack_start(*page_, Gtk::PACK_EXPAND_WIDGET);

  body_.pack_start(globalSlot_, Gtk::PACK_SHRINK);
  // The field commits once more as it goes, after the screen: the rename reaches the notifier
  // through the container, never through the screen.
  header_ = Gtk::manage(new CategoryHeaderCard(seed, t, [container = &container_, id = id_](const std::string& name) {
    auto notifier = container->read(routingProfileProvider.notifier());
    async::spawn(notifier->renameCategory(id, name));
  }));
  body_.pack_start(*header_, Gtk::PACK_SHRINK);

  auto* action = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 10));
  action->pack_start(*caption(t.actionCaption), Gtk::PACK_SHRINK);
  actionPicker_ = Gtk::manage(new RuleActionPicker(l10n, [this](RuleAction next) {
    // The edit is a function of the category the notifier hands in, not of category_, so the other
    // fields are taken from that one. An equal action yields nullopt instead of a changed copy.
    auto edit = notifier()->updateCategory(id_, [next](const RoutingCategory& c) -> std::optional<RoutingCategory> {
      if (c.action == next) return std::nullopt;
      return c.copyWith({.action = next});
    });
    async::spawn(std::move(edit));
  }));
  action->pack_start(*actionPicker_, Gtk::PACK_SHRINK);
  // There is more than one label so that the old text can stay readable while the new one fades
  // in; follow() alternates between them.
  for (auto& label : descriptions_) {
    label.setStyle({.size = 12.5, .lineHeight = 1.35, .colour = &AppPalette::textMuted});
    label.set_xalign(0);
    label.set_valign(Gtk::ALIGN_START);
    label.set_line_wrap(true);
    descriptionStack_.add(label);
  }
  descriptionStack_.set_transition_type(Gtk::STACK_TRANSITION_TYPE_CROSSFADE);
  // The stack takes the height of the visible description instead of the tallest one, and the next
  // setting animates the difference, so the content below slides instead of jumping.
  descriptionStack_.set_homogeneous(false);
  descriptionStack_.set_interpolate_size(true);
  action->pack_start(descriptionStack_, Gtk::PACK_SHRINK);
  action->pack_start(vpnInfoSlot_, Gtk::PACK_SHRINK);
  body_.pack_start(*action, Gtk::PACK_SHRINK);

  // Shown for "through VPN" categories only, whatever shows the page.
  locationBox_.set_no_show_all(true);
  locationBox_.pack_start(*caption(t.locationCaption), Gtk::PACK_SHRINK);
  location_ = Gtk::manage(new CategoryLocationEntry(container_, id_));
  locationBox_.pack_start(*location_, Gtk::PACK_SHRINK);
  body_.pack_start(locationBox_, Gtk::PACK_SHRINK);

  const AppRuleKind kind = container_.read(platformCapabilitiesProvider).appRules;
  apps_ = Gtk::manage(new CategoryAppsSection(
      container_, t, inputTexts, kind,
      [this] {
        // The callback is optional, and without it the button does nothing. For the id "abc" the
        // route is /settings/routing/category/abc/apps.
        if (navigation_.push) navigation_.push("/settings/routing/category/" + id_ + "/apps");
      },
      [this](const std::string& app) { async::spawn(notifier()->removeAppFromCategory(id_, app)); }));
  body_.pack_start(*apps_, Gtk::PACK_SHRINK);

  const std::string description = std::string(t.domainsDescriptionBefore) + std::string(kExampleDomain) +
                                  std::string(t.domainsDescriptionMiddle) + std::string(kExampleSubdomain) +
                                  std::string(t.domainsDescriptionAfter);
  // The callbacks hold inputTexts by reference, so the texts picked above have to live as long as
  // this section.
  domains_ = Gtk::manage(new RuleListSection(
      inputTexts,
      {.hint = std::string(kExampleDomain),
       .emptyText = std::string(inputTexts.noDomains),
       .refuseWhitespace = false,
       .entryView = [&inputTexts](const std::string& entry) -> Gtk::Widget* {
         return Gtk::manage(new DomainRuleEntry(entry, inputTexts));
       },
       .onAdd = [this](const std::string& text) { async::spawn(notifier()->addDomainToCategory(id_, text)); },
       .onRemove =
           [this](const std::string& removed) {
             // Builds a new list without the entries equal to the removed text. Duplicates go
             // together: removing "a" from a, b, a leaves b.
             auto edit = notifier()->updateCategory(id_, [removed](const RoutingCategory& c) {
               std::vector<std::string> domains;
               for (const auto& entry : c.domains) {
                 if (entry != removed) domains.push_back(entry);
               }
               return std::optional<RoutingCategory>(c.copyWith({.domains = std::move(domains)}));
             });
             async::spawn(std::move(edit));
           },
       .advanced = true,
       .check = [this, &inputTexts](const std::string& text) -> std::optional<RuleInputIssue> {
         // While the catalogue loads, tags are not judged.
         const auto catalog = container_.read(geoTagCatalogProvider);
         return validateDomainEntry(text, catalog.valueOrNull(), inputTexts);
       }}));
  domainsCard_ = Gtk::manage(new RuleSectionCard("language", std::string(t.domains), description, *domains_));
  body_.pack_start(*domainsCard_, Gtk::PACK_SHRINK);

  delete_ = outlinedButton("delete", std::string(t.deleteCategory), &AppPalette::danger,
                           PaletteColour(&AppPalette::danger).withOpacity(0.35));
  delete_->set_name("DeleteCategoryButton");
  delete_->signal_clicked().connect([this] { lastDelete_ = confirmDelete(); });
  body_.pack_start(*delete_, Gtk::PACK_SHRINK);
  show_all();
  // The page hides while its category is gone, whatever shows the window.
  page_->set_no_show_all(true);
}

void RoutingCategoryScreen::follow(const RoutingProfile& profile) {
  const RoutingCategory* category = categoryWithId(profile, id_);
  // An empty id counts as missing, even if a category with an empty id should exist.
  if (id_.empty() || category == nullptr) {
    // Also stops later actions on the vanished category: the destructor skips the name commit and
    // confirmDelete returns at once.
    category_.reset();
    page_->set_visible(false);
    if (!popScheduled_) {
      // Several profile updates may arrive before the idle step runs. The flag stays set, so the
      // page goes back at most once.
      popScheduled_ = true;
      // Going back can destroy this screen, so it is put off until the listener call has returned.
      // The guard drops the step if the screen is gone by then.
      Glib::signal_idle().connect_once(alive_.handle().guard([this] {
        // A page already taken off the navigator (still held elsewhere) is in no window: its
        // back would pop whatever page shows now.
        if (!get_toplevel()->get_is_toplevel()) return;
        if (navigation_.canPop && navigation_.canPop() && navigation_.back) navigation_.back();
      }));
    }
    return;
  }
  // A copy, because the pointer leads into the profile passed in and must not be kept after this
  // call.
  category_ = *category;
  page_->set_visible(true);
  const AppL& l10n = appLOf(*this);
  const CategoryEditorTexts& t = categoryEditorTexts.pick(l10n);

  // The same pattern serves the banner here and the notice below: the pointer tells whether one is
  // shown, and widgets are touched only when that has to change.
  if (profile.global != (globalBanner_ != nullptr)) {
    clearChildren(globalSlot_);
    globalBanner_ = nullptr;
    if (profile.global) {
      globalBanner_ = Gtk::manage(new GlobalModeBanner(l10n));
      globalSlot_.pack_start(*globalBanner_, Gtk::PACK_SHRINK);
      globalSlot_.show_all();
    }
  }
  header_->setCategory(l10n, *category);
  actionPicker_->setAction(category->action);
  // Without this test each profile update, such as a new domain, would start the crossfade again
  // with the same text.
  if (describedAction_ != category->action) {
    const bool first = !describedAction_.has_value();
    describedAction_ = category->action;
    const std::string text = ruleActionStyle(category->action, paletteOf(*this), l10n).description;
    // The first description goes straight into label 0 without a change of label, so opening the
    // page shows no fade.
    if (first) {
      descriptions_[0].setText(text);
      descriptionStack_.set_visible_child(descriptions_[0]);
    } else {
      // Flips between 0 and 1. The new text goes into the hidden label, and the outgoing label
      // keeps its old text while it fades.
      shownDescription_ = 1 - shownDescription_;
      descriptions_[shownDescription_].setText(text);
      const auto duration =
          std::chrono::duration_cast<std::chrono::milliseconds>(motionDuration(*this, std::chrono::milliseconds(180)));
      descriptionStack_.set_transition_duration(static_cast<guint>(duration.count()));
      descriptionStack_.set_visible_child(descriptions_[shownDescription_]);
    }
  }
  const bool vpn = category->action == RuleAction::vpn;
  // True when traffic goes through the VPN by default and the category names no exit of its own:
  // its rules then repeat the default. Choosing an exit, or making direct the default, removes the
  // notice.
  const bool changesNothing = vpn && !profile.defaultDirect && !category->exit;
  if (changesNothing != (vpnInfo_ != nullptr)) {
    clearChildren(vpnInfoSlot_);
    vpnInfo_ = nullptr;
    if (changesNothing) {
      vpnInfo_ = Gtk::manage(new NoticeBanner(std::string(t.vpnChangesNothing), false));
      vpnInfoSlot_.pack_start(*vpnInfo_, Gtk::PACK_SHRINK);
      vpnInfoSlot_.show_all();
    }
  }
  if (vpn) {
    // The box is exempt from show_all, so the show_all at the end of build() passed over its
    // children too. They are shown here before the box itself.
    locationBox_.show_all_children();
    locationBox_.show();
  } else {
    locationBox_.hide();
  }
  location_->setCategory(*category, profile.selectedServer);
  apps_->setCategory(*category);
  domainsCard_->setCount(category->domains.size());
  domains_->setEntries(category->domains);
}

async::Future<void> RoutingCategoryScreen::confirmDelete() {
  if (!category_) co_return;
  // Taken before the wait. The handle lives in the coroutine's frame, so it can still be asked
  // after the screen is destroyed.
  auto alive = alive_.handle();
  const CategoryEditorTexts& t = categoryEditorTexts.pick(appLOf(*this));
  // A category without a name is called by the default name, so the question never has a gap in
  // it.
  const std::string name = category_->name.empty() ? std::string(t.defaultName) : category_->name;
  const std::string message = std::string(t.deleteBefore) + name + std::string(t.deleteAfter);
  auto asking = showConfirmDialog(*this, message, std::string(t.deleteConfirm), {.destructive = true});
  const bool yes = co_await asking;
  // The screen may have closed while the question was open. This test comes before container_ and
  // id_ are read, since both belong to the screen.
  if (!yes || !alive) co_return;
  auto notifier = container_.read(routingProfileProvider.notifier());
  // Nothing here closes the page. The deletion changes the profile, follow() no longer finds the
  // category, and that path hides the page and goes back. No member is used after the wait, as the
  // screen may be gone by then.
  auto deleting = notifier->deleteCategory(id_);
  co_await deleting;
}

}  // namespace qv
