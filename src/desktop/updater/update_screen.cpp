/*
 * Listens to the shared release check and turns each of its states into the page below a title
 * bar. Nothing is filled in until the widget stands in a real window, because the texts come from
 * a scope found through its ancestors. From then on follow() receives each state, picks a body and
 * either just updates the busy state of the button on show, or has statusBody() or updateBody()
 * build new content, which setBody() puts in place. The pointers to the button, action area and
 * notes card belong to the body on show, so they are cleared before each rebuild and set again by
 * the builders.
 */
#include "desktop/updater/update_screen.h"

#include <gtkmm/drawingarea.h>
#include <gtkmm/flowbox.h>

#include "desktop/updater/release/release_notes.h"
#include "desktop/updater/update_check.h"
#include "desktop/updater/updater_texts.h"
#include "shell/l10n/app_l.h"
#include "shell/l10n/formatters.h"
#include "ui/kit/app_palette.h"
#include "ui/kit/badges.h"
#include "ui/kit/buttons.h"
#include "ui/kit/cairo_extras.h"
#include "ui/kit/cards.h"

namespace qv {

namespace {

// The label is managed, so the container it is packed into takes it over. An xalign of 0 is left,
// 0.5 centred and 1 right.
PaletteLabel* label(std::string text, PaletteTextStyle style, float xalign = 0) {
  auto* l = Gtk::manage(new PaletteLabel(std::move(text), style));
  l->set_xalign(xalign);
  l->set_line_wrap(true);
  return l;
}

// A wrapping row of pills.
Gtk::FlowBox* pillRow(const std::vector<StatusPillContent>& pills, Gtk::Align align) {
  auto* row = Gtk::manage(new Gtk::FlowBox());
  row->set_selection_mode(Gtk::SELECTION_NONE);
  row->set_homogeneous(false);
  row->set_column_spacing(6);
  row->set_row_spacing(6);
  // Centred rows keep their few pills on one line; others fill the width and wrap.
  row->set_min_children_per_line(align == Gtk::ALIGN_CENTER ? static_cast<guint>(pills.size()) : 1);
  row->set_max_children_per_line(8);
  row->set_halign(align);
  // A filling row needs the full width to decide where it wraps, while a centred one keeps its
  // natural width.
  if (align != Gtk::ALIGN_CENTER) row->set_hexpand(true);
  for (const auto& pill : pills) {
    auto* p = Gtk::manage(new StatusPill(pill));
    row->add(*p);
  }
  // FlowBox puts each pill in a FlowBoxChild of its own, and those wrappers are what
  // get_children() returns. Left focusable, each would be a Tab stop that does nothing; left
  // filling, each would stretch its pill to the cell.
  for (auto* child : row->get_children()) {
    child->set_can_focus(false);
    child->set_halign(Gtk::ALIGN_START);
  }
  return row;
}

// The hero card's ground: the tone at 8 % in the top-left corner fading to the surface.
class HeroCard : public TintedSurface {
 public:
  // The tone drives the gradient and the outline together: warning for a mandatory release,
  // otherwise the neutral fill with a plain border. The radius of 20 is repeated in on_draw() and
  // has to change in both places, or the ground and its outline part at the corners.
  HeroCard(bool mandatory, Gtk::Widget& child)
      : TintedSurface({.outline = mandatory ? PaletteColour(&AppPalette::warning).withOpacity(0.45)
                                            : PaletteColour(&AppPalette::border),
                       .radius = 20}),
        tone_(mandatory ? PaletteColour(&AppPalette::warning) : PaletteColour(&AppPalette::inverseFill)) {
    set_name("UpdateHeroCard");
    setInsets(18, 18);
    add(child);
  }

 protected:
  // Paints the gradient first and then lets the base class draw, so that the card's content lands
  // on top of the ground instead of under it.
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override {
    drawGuarded(cr, [&] {
      const AppPalette& p = paletteOf(*this);
      const double w = get_allocated_width();
      const double h = get_allocated_height();
      // The tone is made opaque before mixing, so only the 8 % decides its share. A channel of 255
      // in the surface and 55 in the tone starts at 255 - 0.08 * 200 = 239.
      const Argb from = lerpArgb(p.surface, tone_.resolve(p).withAlpha(255), 0.08);
      auto gradient = Cairo::LinearGradient::create(0, 0, w, h);
      gradient->add_color_stop_rgba(0, from.red() / 255.0, from.green() / 255.0, from.blue() / 255.0, 1);
      gradient->add_color_stop_rgba(1, p.surface.red() / 255.0, p.surface.green() / 255.0, p.surface.blue() / 255.0,
                                    p.surface.alpha() / 255.0);
      roundedRectPath(cr, 0, 0, w, h, 20);
      cr->set_source(gradient);
      cr->fill();
    });
    return TintedSurface::on_draw(cr);
  }

 private:
  PaletteColour tone_;
};

// A 5 px disc in the text colour, centred on the first line of its item.
class NotesDot : public Gtk::DrawingArea {
 public:
  explicit NotesDot(double size) : size_(size) {
    // The top margin of 7 fits the notes text: size 14 at line height 1.4 gives lines of about
    // 19.6, with their middle at 9.8, and a dot of 5 has its centre at 7 + 2.5 = 9.5. A change to
    // the text size needs a new margin.
    set_size_request(static_cast<int>(size), static_cast<int>(size));
    set_valign(Gtk::ALIGN_START);
    set_margin_top(7);
  }

 protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override {
    setSourceArgb(cr, paletteOf(*this).textSecondary);
    cr->arc(size_ / 2, size_ / 2, size_ / 2, 0, 2 * M_PI);
    cr->fill();
    return true;
  }

 private:
  double size_;
};

// A 1 px line in the border colour.
class TopBorder : public Gtk::DrawingArea {
 public:
  // A width of -1 leaves the width to the parent, so the line spans whatever box it is packed
  // into.
  TopBorder() { set_size_request(-1, 1); }

 protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override {
    setSourceArgb(cr, paletteOf(*this).border);
    cr->paint();
    return true;
  }
};

// Adds no separator, so a space between the word and the number has to be part of buildPrefix.
std::string buildText(const UpdaterTexts& t, std::int64_t build) { return std::string(t.buildPrefix) + std::to_string(build); }

}  // namespace

// Sets up the empty frame only. The title starts blank and the back button is left out, because
// both need texts that can't be looked up before the screen is placed.
UpdateScreen::UpdateScreen(state::ProviderContainer& container, UpdateScreenActions actions)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0),
      container_(container),
      actions_(std::move(actions)),
      title_("", {.size = 18, .weight = 700}) {
  set_name("UpdateScreen");
  get_style_context()->add_class("qv-background");
  titleBar_.set_margin_start(8);
  titleBar_.set_margin_end(16);
  titleBar_.set_margin_top(8);
  titleBar_.set_margin_bottom(8);
  title_.set_xalign(0);
  pack_start(titleBar_, Gtk::PACK_SHRINK);
  bodySlot_.set_vexpand(true);
  pack_start(bodySlot_, Gtk::PACK_EXPAND_WIDGET);
  show_all();
}

// The listener's lambda holds `this`, so it is dropped while the members it would touch are still
// alive.
UpdateScreen::~UpdateScreen() { watch_ = {}; }

// GTK calls this on every change of ancestors, removal included. get_toplevel() returns the
// topmost ancestor even if that is a loose box, hence the extra test for a real toplevel.
// `filled_` makes the rest run once: a second run would add another back button and another
// listener. The title therefore keeps its first language, while the bodies pick their texts again
// on each rebuild.
void UpdateScreen::on_hierarchy_changed(Gtk::Widget* previous) {
  Gtk::Box::on_hierarchy_changed(previous);
  // Texts come from the localization scope above, so the screen fills itself once placed.
  if (filled_ || !get_toplevel() || !get_toplevel()->get_is_toplevel()) return;
  filled_ = true;
  const auto& t = updaterTexts.pick(appLOf(*this));
  if (actions_.back) {
    auto* back = Gtk::manage(new RoundIconButton("arrow_back", std::string(t.back), actions_.back));
    titleBar_.pack_start(*back, Gtk::PACK_SHRINK);
  } else {
    // Without the button the title starts at 8 + 8 = 16, equal to the bar's end margin.
    title_.set_margin_start(8);
  }
  title_.setText(std::string(t.screenTitle));
  titleBar_.pack_start(title_, Gtk::PACK_EXPAND_WIDGET);
  titleBar_.show_all();
  // Comes last because fireImmediately runs follow() inside this call, and that already builds a
  // body. A screen opened after the check has finished thus shows the kept result at once, with no
  // "checking" in between.
  watch_ = container_.listen(
      latestReleaseProvider, [this](const state::AsyncValue<UpdateCheckResult>& check) { follow(check); },
      {.fireImmediately = true});
}

// Chooses the body for a state and rebuilds only when something visible differs. The order of the
// tests matters, since one state can carry a result, an error and a running reload together.
void UpdateScreen::follow(const state::AsyncValue<UpdateCheckResult>& check) {
  const UpdateCheckResult* result = check.valueOrNull();
  const bool reloading = check.isLoading();
  Body next;
  // Tested first, so a known update stays on show even if the same state also carries an error.
  // hasUpdate without a release does not count, which is what allows updateBody() to dereference
  // the release.
  if (result && result->hasUpdate && result->release) {
    next = Body::update;
  } else if (check.hasError() || (result && result->checkFailed)) {
    next = Body::checkFailed;
  } else if (!result) {
    // A retry after an error has no previous result: the error body stays, its button busy.
    next = reloading && body_ == Body::checkFailed ? Body::checkFailed : Body::checking;
  } else {
    // Also reached while a new check runs over an earlier result, so "Check again" keeps this body
    // instead of falling back to "checking".
    next = Body::upToDate;
  }
  const std::optional<UpdateCheckResult> current = result ? std::optional(*result) : std::nullopt;
  // With the same body and an equal result the widgets stay, and with them the scroll position and
  // focus. Pressing "Check again" goes through here twice: result A with loading set makes the
  // button busy, then A without loading frees it. The second half covers a failed check that has
  // no result to compare.
  if (next == body_ && (current == shownResult_ || (!current && next == Body::checkFailed))) {
    if (statusButton_) statusButton_->setBusy(reloading);
    return;
  }
  body_ = next;
  shownResult_ = current;
  // These point into the outgoing body. They have to be cleared before the builders run, since the
  // builders assign the new ones; clearing afterwards would wipe those.
  statusButton_ = nullptr;
  actionArea_ = nullptr;
  notesCard_ = nullptr;
  if (next == Body::update) {
    // This body scrolls by itself, because its action bar has to stay outside the scrolled part.
    setBody(updateBody(*result), false);
  } else {
    setBody(statusBody(next, result, reloading), true);
  }
}

// Keeps exactly one child in the slot by emptying it first. Horizontal scrolling is off, so the
// labels wrap to the window's width.
void UpdateScreen::setBody(Gtk::Widget* widget, bool scrolls) {
  for (auto* child : bodySlot_.get_children()) bodySlot_.remove(*child);
  if (scrolls) {
    auto* scroller = Gtk::manage(new Gtk::ScrolledWindow());
    scroller->set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
    scroller->add(*widget);
    widget = scroller;
  }
  // Gives the body the full height, which the status bodies need to centre themselves vertically.
  // The show_all() below is needed as GTK 3 widgets start hidden.
  widget->set_vexpand(true);
  bodySlot_.pack_start(*widget, Gtk::PACK_EXPAND_WIDGET);
  bodySlot_.show_all();
}

// One layout serves three bodies: the switch fills in the icon, texts and button, and whatever
// stays unset gets no row. `result` may be null, as in a first check.
Gtk::Widget* UpdateScreen::statusBody(Body body, const UpdateCheckResult* result, bool reloading) {
  const auto& t = updaterTexts.pick(appLOf(*this));
  auto* column = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0));
  column->set_valign(Gtk::ALIGN_CENTER);
  column->set_name("UpdateStatusView");
  std::string icon = "system_update";
  IconBadgeOptions badge{.size = 76};
  std::string title;
  std::optional<std::string> message;
  std::optional<std::string> button;
  switch (body) {
    case Body::checkFailed:
      icon = "cloud_off";
      badge.colour = &AppPalette::warning;
      title = t.checkFailedTitle;
      message = std::string(t.checkFailedMessage);
      button = std::string(t.retry);
      break;
    case Body::checking:
      badge.colour = &AppPalette::textMuted;
      badge.busy = true;
      title = t.checking;
      break;
    // follow() sends only checkFailed, checking and upToDate here, so the default is "up to date".
    default:
      icon = "verified";
      badge.colour = &AppPalette::success;
      title = t.upToDate;
      button = std::string(t.checkAgain);
      break;
  }
  auto* iconBadge = Gtk::manage(new IconBadge(icon, badge));
  iconBadge->set_halign(Gtk::ALIGN_CENTER);
  column->pack_start(*iconBadge, Gtk::PACK_SHRINK);
  auto* titleLabel = label(title, {.size = 22, .weight = 700}, 0.5);
  titleLabel->set_justify(Gtk::JUSTIFY_CENTER);
  titleLabel->set_margin_top(20);
  column->pack_start(*titleLabel, Gtk::PACK_SHRINK);
  if (message) {
    auto* m = label(*message, {.size = 14, .lineHeight = 1.4, .colour = &AppPalette::textSecondary}, 0.5);
    m->set_justify(Gtk::JUSTIFY_CENTER);
    m->set_margin_top(8);
    column->pack_start(*m, Gtk::PACK_SHRINK);
  }
  // Without a result the installed version isn't known here, so the whole row is left out. A build
  // of 0 or less drops just the build pill.
  if (result && !result->currentVersion.empty()) {
    std::vector<StatusPillContent> pills{{.text = "Quorvane " + result->currentVersion, .neutral = true}};
    if (result->currentBuild > 0) pills.push_back({.text = buildText(t, result->currentBuild), .neutral = true});
    auto* row = pillRow(pills, Gtk::ALIGN_CENTER);
    row->set_margin_top(16);
    column->pack_start(*row, Gtk::PACK_SHRINK);
  }
  if (button) {
    // The press handler captures the container, not the screen. It only starts the check; the busy
    // state and the outcome come back through the listener and follow().
    auto container = &container_;
    statusButton_ = Gtk::manage(new UpdateButton(*button, std::string("refresh"), [container] {
      refreshUpdateCheck(*container);
    }));
    statusButton_->set_margin_top(24);
    // The body may be built while a check is already running, for example when the screen is
    // opened during one, so the button can't assume it starts idle.
    statusButton_->setBusy(reloading);
    column->pack_start(*statusButton_, Gtk::PACK_SHRINK);
  }
  auto* frame = Gtk::manage(new MaxWidthBin(420, 24));
  frame->add(*column);
  frame->set_valign(Gtk::ALIGN_CENTER);
  frame->set_margin_top(24);
  frame->set_margin_bottom(24);
  return frame;
}

// Requires result.release to be set, which follow() has checked. Hero, versions and notes go into
// a scrolled column, with the action bar below it so that the button stays in view however long
// the notes are.
Gtk::Widget* UpdateScreen::updateBody(const UpdateCheckResult& result) {
  const AppL& texts = appLOf(*this);
  const auto& t = updaterTexts.pick(texts);
  const AppRelease& release = *result.release;
  const std::string& language = texts.localeName();
  const PaletteColour warning = &AppPalette::warning;

  auto* column = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 14));
  column->set_margin_top(8);
  column->set_margin_bottom(20);

  // Hero.
  auto* hero = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0));
  auto* badge = Gtk::manage(new IconBadge(
      "system_update", {.colour = release.mandatory ? warning : PaletteColour(&AppPalette::inverseFill), .size = 52}));
  badge->set_halign(Gtk::ALIGN_START);
  hero->pack_start(*badge, Gtk::PACK_SHRINK);
  auto* caption = label(std::string(release.mandatory ? t.updateRequired : t.updateAvailable),
                        {.size = 13, .weight = 600,
                         .colour = release.mandatory ? warning : PaletteColour(&AppPalette::textMuted)});
  caption->set_margin_top(14);
  hero->pack_start(*caption, Gtk::PACK_SHRINK);
  auto* name = label("Quorvane " + release.version, {.size = 26, .weight = 700, .letterSpacing = -0.4});
  name->set_margin_top(2);
  hero->pack_start(*name, Gtk::PACK_SHRINK);
  // The build pill is there for every release. Size and date are optional in the release, and a
  // size of 0 is treated like a missing one.
  std::vector<StatusPillContent> pills{{.text = buildText(t, release.buildNumber), .icon = std::string("tag"), .neutral = true}};
  if (release.sizeBytes && *release.sizeBytes > 0) {
    pills.push_back({.text = formatByteSize(*release.sizeBytes, texts), .icon = std::string("download"), .neutral = true});
  }
  if (release.releasedAt) {
    pills.push_back({.text = releaseDateText(*release.releasedAt, language), .icon = std::string("calendar_today"),
                     .neutral = true});
  }
  auto* pillsRow = pillRow(pills, Gtk::ALIGN_FILL);
  pillsRow->set_margin_top(12);
  hero->pack_start(*pillsRow, Gtk::PACK_SHRINK);
  if (release.mandatory) {
    auto* line = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 6));
    line->set_margin_top(12);
    line->pack_start(*Gtk::manage(new IconGlyph("info", 16, warning)), Gtk::PACK_SHRINK);
    line->pack_start(*label(std::string(t.thisUpdateIsRequired), {.size = 13, .weight = 600, .colour = warning}),
                     Gtk::PACK_SHRINK);
    hero->pack_start(*line, Gtk::PACK_SHRINK);
  }
  column->pack_start(*Gtk::manage(new HeroCard(release.mandatory, *hero)), Gtk::PACK_SHRINK);

  // Installed → new.
  auto* versions = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 12));
  // Builds one half of the "installed → new" card. An empty version becomes a dash so the half
  // keeps its height. showBuild is separate from the number because the new side shows its build
  // in any case, the installed side only above 0. Alignments 0 and 1 push the halves to the outer
  // edges.
  const auto side = [&](std::string_view caption, const std::string& version, std::int64_t build, bool showBuild,
                        float align) {
    auto* box = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 2));
    box->pack_start(*label(std::string(caption), {.size = 12, .colour = &AppPalette::textMuted}, align), Gtk::PACK_SHRINK);
    box->pack_start(*label(version.empty() ? "—" : version, {.size = 17, .weight = 700}, align), Gtk::PACK_SHRINK);
    if (showBuild) {
      box->pack_start(*label(buildText(t, build), {.size = 12, .colour = &AppPalette::textSecondary,
                                                   .family = std::string("JetBrainsMono")}, align),
                      Gtk::PACK_SHRINK);
    }
    return box;
  };
  versions->pack_start(*side(t.installed, result.currentVersion, result.currentBuild, result.currentBuild > 0, 0),
                       Gtk::PACK_EXPAND_WIDGET);
  auto* arrow = Gtk::manage(new IconGlyph("arrow_forward", 20, &AppPalette::textMuted));
  arrow->set_valign(Gtk::ALIGN_CENTER);
  versions->pack_start(*arrow, Gtk::PACK_SHRINK);
  versions->pack_start(*side(t.newVersion, release.version, release.buildNumber, true, 1), Gtk::PACK_EXPAND_WIDGET);
  column->pack_start(*Gtk::manage(new SurfaceCard(*versions)), Gtk::PACK_SHRINK);

  // What's new.
  const auto items = shownReleaseNotes(parseReleaseNotes(releaseNotesFor(release.notes, language)));
  // With no items there is no card at all, and notesCard_ keeps the null that follow() gave it.
  if (!items.empty()) {
    auto* notes = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 8));
    auto* heading = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 8));
    heading->pack_start(*Gtk::manage(new IconGlyph("auto_awesome", 18, &AppPalette::textPrimary)), Gtk::PACK_SHRINK);
    heading->pack_start(*label(std::string(t.whatsNew), {.size = 15, .weight = 700}), Gtk::PACK_SHRINK);
    heading->set_margin_bottom(4);
    notes->pack_start(*heading, Gtk::PACK_SHRINK);
    for (const auto& item : items) {
      auto* text = label(item.text, {.size = 14, .lineHeight = 1.4, .colour = &AppPalette::textSecondary});
      // Lines that weren't bullets go in as plain paragraphs, flush left and without a dot.
      if (!item.bullet) {
        notes->pack_start(*text, Gtk::PACK_SHRINK);
        continue;
      }
      auto* row = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 10));
      row->set_name("UpdateNotesBullet");
      row->pack_start(*Gtk::manage(new NotesDot(5)), Gtk::PACK_SHRINK);
      // The text takes all the width the dot leaves, so long items wrap beside the dot and not
      // under it.
      row->pack_start(*text, Gtk::PACK_EXPAND_WIDGET);
      notes->pack_start(*row, Gtk::PACK_SHRINK);
    }
    notesCard_ = Gtk::manage(new SurfaceCard(*notes));
    column->pack_start(*notesCard_, Gtk::PACK_SHRINK);
  }

  auto* frame = Gtk::manage(new MaxWidthBin(560, 16));
  frame->add(*column);
  auto* scroller = Gtk::manage(new Gtk::ScrolledWindow());
  scroller->set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  scroller->add(*frame);
  scroller->set_vexpand(true);

  auto* page = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0));
  page->pack_start(*scroller, Gtk::PACK_EXPAND_WIDGET);
  page->pack_start(*Gtk::manage(new TopBorder()), Gtk::PACK_SHRINK);
  actionArea_ = Gtk::manage(new UpdateActionArea(container_, release));
  // Uses the same two numbers as the frame around the content, so the button lines up with the
  // cards above.
  auto* bar = Gtk::manage(new MaxWidthBin(560, 16));
  bar->add(*actionArea_);
  bar->set_margin_top(14);
  bar->set_margin_bottom(16);
  page->pack_start(*bar, Gtk::PACK_SHRINK);
  return page;
}

}  // namespace qv
