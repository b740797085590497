/*
 * Draws the television's update parts: the version row, the home banner and the update page with
 * its buttons. Banner and page listen to the latest release and the install state; a change of
 * either runs rebuild(), which reads both again, makes a key of what it would show and replaces
 * widgets only when that key differs from the last. Clearing the key forces a full redraw, as
 * after a move to another window. Buttons act on the install notifier or start a new check, and
 * the outcome comes back through the same listeners. Widget pointers kept in fields belong to the
 * tree last built and must be reset whenever it is cleared.
 */
#include "ui/tv/tv_update.h"

#include <cmath>

#include <gdk/gdkkeysyms.h>
#include <glibmm/main.h>
#include <gtkmm/grid.h>
#include <gtkmm/scrolledwindow.h>

#include "desktop/updater/home_update_banner.h"
#include "desktop/updater/release/release_notes.h"
#include "desktop/updater/update_check.h"
#include "desktop/updater/update_widgets.h"
#include "desktop/updater/updater_texts.h"
#include "shell/l10n/app_l.h"
#include "shell/lifecycle/app_visibility.h"
#include "shell/log/best_effort.h"
#include "ui/kit/cairo_extras.h"
#include "ui/kit/kit_texts.h"
#include "ui/tv/tv_texts.h"

namespace qv {

namespace {

// Picked anew at each call and never cached, so text built after a move to a window in another
// language comes out in that language.
const UpdaterTexts& updaterTextsOf(const Gtk::Widget& w) { return updaterTexts.pick(kitAppL(w)); }

// The label is managed, so the container it is packed into owns it. It starts left-aligned;
// callers that centre it must change both the alignment and the justification.
PaletteLabel* text(const std::string& t, PaletteTextStyle style) {
  auto* label = Gtk::manage(new PaletteLabel(t, std::move(style)));
  label->set_line_wrap(true);
  label->set_xalign(0);
  return label;
}

// Gives no value outside the downloading phase, and none while downloading if the fraction isn't
// known. Rounding down keeps 100 for a complete download: 0.996 gives 99, not 100.
std::optional<int> percentOf(const UpdateInstallState& install) {
  if (install.phase != UpdateInstallPhase::downloading) return std::nullopt;
  const auto fraction = downloadFraction(install);
  if (!fraction) return std::nullopt;
  return static_cast<int>(std::floor(*fraction * 100));
}

// A focusable row without an action, so that the remote can move through a column.
TvFocusButton* readOnlyTile(Gtk::Widget& content) {
  // No onPress is set, so the fill on focus is what shows the user where the remote stands.
  auto* tile = Gtk::manage(new TvFocusButton(content, {.cornerRadius = 14, .insetX = 16, .insetY = 12, .fillOnFocus = true}));
  tile->set_margin_bottom(8);
  return tile;
}

}  // namespace

// Without a version there is no line at all, even if a build number exists. Version 1.2.0 with
// build 45 ends in "1.2.0 (45)"; an empty build number drops the brackets too.
std::optional<std::string> tvAppVersionText(const PackageInfo& package) {
  if (package.version.empty()) return std::nullopt;
  std::string line = "Quorvane " + package.version;
  if (!package.buildNumber.empty()) line += " (" + package.buildNumber + ")";
  return line;
}

// The base needs a title before the row has a window to take a language from, so it starts with
// the English one.
TvAppVersionRow::TvAppVersionRow(const PackageInfo& package, std::function<void()> onTap)
    : TvNavTile(tvString(updaterTexts.en.appVersionRow), tvAppVersionText(package), std::move(onTap)) {
  set_name("TvAppVersionRow");
  // The title follows the table of the window the row lands in.
  signal_hierarchy_changed().connect([this](Gtk::Widget*) {
    // The signal also fires when the row is taken out of a window; the check keeps the last title
    // then.
    if (tvInWindow(*this)) content().titleLabel().setText(tvString(updaterTextsOf(*this).appVersionRow));
  });
}

// ---- TvHomeUpdateBanner ----

std::string tvHomeBannerSubtitle(const AppL& texts, const AppRelease& release, const UpdateInstallState& install) {
  // Phases other than downloading, and a download of unknown fraction, fall through to the version
  // line. A fraction of 0.427 shows as 42%.
  const auto& u = updaterTexts.pick(texts);
  if (const auto percent = percentOf(install)) return tvString(u.tvDownloadingPrefix) + std::to_string(*percent) + "%";
  return tvString(u.versionPrefix) + release.version + tvString(u.readyToInstallSuffix);
}

TvHomeUpdateBanner::TvHomeUpdateBanner(state::ProviderContainer& container, std::function<void()> open)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0), container_(container), open_(std::move(open)) {
  set_name("TvHomeUpdateBanner");
  // The values handed over are ignored because rebuild() needs both providers whichever one
  // changed; the generic parameters let one lambda serve both.
  const auto changed = [this](const auto*, const auto&) { rebuild(); };
  state_.own(container_.listen(latestReleaseProvider, changed));
  state_.own(container_.listen(updateInstallProvider, changed));
  state_.own(signal_hierarchy_changed().connect([this](Gtk::Widget*) {
    // The key holds a single text of the table, so it is dropped on a move to have every label
    // built again for the new window.
    shownKey_.clear();
    rebuild();
  }));
  // During construction the banner is in no window yet, so this returns at its first check; the
  // hierarchy signal brings about the first real build.
  rebuild();
}

// Released in the body, while the members that the callbacks use still exist.
TvHomeUpdateBanner::~TvHomeUpdateBanner() { state_.release(); }

// Empty while the banner is hidden, since the label goes with the tile.
std::string TvHomeUpdateBanner::subtitle() const { return subtitle_ ? subtitle_->plainText() : std::string(); }

// Ends in one of three ways: hidden when there is no release to announce, only the subtitle
// changed when the key is the same, or built afresh.
void TvHomeUpdateBanner::rebuild() {
  if (!tvInWindow(*this)) return;
  const auto check = container_.read(latestReleaseProvider);
  const AppRelease* release = bannerRelease(check);
  if (release == nullptr) {
    // Clearing destroys the managed tile and its label, so both pointers are reset with it. The
    // empty key makes the same release build a new tile if it comes back.
    if (tile_) tvClear(*this);
    tile_ = nullptr;
    subtitle_ = nullptr;
    shownKey_.clear();
    set_visible(false);
    return;
  }
  const auto& u = updaterTextsOf(*this);
  const std::string sub = tvHomeBannerSubtitle(kitAppL(*this), *release, container_.read(updateInstallProvider));
  // Download progress is left out of the key on purpose: going from 41% to 42% then changes one
  // label, and the tile keeps its focus.
  const std::string key = release->toString() + "|" + tvString(u.updateAvailable);
  set_visible(true);
  if (key == shownKey_ && subtitle_) {
    subtitle_->setText(sub);
    return;
  }
  shownKey_ = key;
  // Must be read before the clear, which destroys the tile.
  const bool hadFocus = tile_ && tile_->has_focus();
  tvClear(*this);
  // A pointer to a palette member rather than a colour, so that icon, title, fill and outline
  // share one tone: warning for a mandatory release, the inverse fill otherwise.
  Argb AppPalette::*tone = release->mandatory ? &AppPalette::warning : &AppPalette::inverseFill;
  auto* row = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 14));
  auto* icon = Gtk::manage(new IconGlyph("system_update", 28, tone));
  icon->set_valign(Gtk::ALIGN_CENTER);
  row->pack_start(*icon, Gtk::PACK_SHRINK);
  auto* texts = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 2));
  texts->pack_start(*text(tvString(release->mandatory ? u.updateRequired : u.updateAvailable), {.size = 17, .weight = 700, .colour = tone}),
                    Gtk::PACK_SHRINK);
  subtitle_ = text(sub, {.size = 14, .colour = &AppPalette::textSecondary});
  texts->pack_start(*subtitle_, Gtk::PACK_SHRINK);
  row->pack_start(*texts, Gtk::PACK_EXPAND_WIDGET);
  auto* surface = Gtk::manage(new TintedSurface({.fill = PaletteColour(tone).withOpacity(0.08),
                                                 .outline = PaletteColour(tone).withOpacity(0.5), .radius = 16}));
  surface->setInsets(16, 12);
  surface->add(*row);
  // Calling an empty std::function throws, hence the check before open_ is called.
  tile_ = Gtk::manage(new TvFocusButton(*surface, {.onPress = [this] {
                                                     if (open_) open_();
                                                   },
                                                   .cornerRadius = 16}));
  tile_->set_halign(Gtk::ALIGN_START);
  tile_->set_margin_top(28);
  pack_start(*tile_, Gtk::PACK_SHRINK);
  show_all();
  // Focus is given back only if the old tile had it, so a release that arrives by itself doesn't
  // pull the remote away from another part of the home screen.
  if (hadFocus) tile_->grab_focus();
}

// ---- TvActionButton ----

TvActionButton::TvActionButton(TvActionButtonSpec spec)
    : TvFocusButton({.onPress = spec.onPress, .autofocus = spec.autofocus, .cornerRadius = 999, .insetX = 28, .insetY = 14}),
      spec_(std::move(spec)) {
  // The base took its copies from spec before spec_ was moved from it, as bases are initialised
  // first. From here on only spec_ may be read. The name is what focusNode() searches for after a
  // rebuild.
  if (!spec_.focusName.empty()) set_name(spec_.focusName);
  const PaletteColour content = spec_.primary ? PaletteColour(&AppPalette::onInverse) : PaletteColour(&AppPalette::textPrimary);
  // Busy wins over an icon, so the spinner takes its place. This branch changes only the look:
  // callers that want presses ignored must leave onPress empty, as both busy uses on the update
  // page do.
  if (spec_.busy) {
    auto* spinner = Gtk::manage(new Spinner(18, 2));
    spinner->set_valign(Gtk::ALIGN_CENTER);
    row_.pack_start(*spinner, Gtk::PACK_SHRINK);
  } else if (!spec_.icon.empty()) {
    row_.pack_start(*Gtk::manage(new IconGlyph(spec_.icon, 24, content)), Gtk::PACK_SHRINK);
  }
  row_.pack_start(*Gtk::manage(new PaletteLabel(spec_.label, {.size = 18, .weight = 700, .colour = content})),
                  Gtk::PACK_SHRINK);
  setChild(row_);
  set_halign(Gtk::ALIGN_START);
}

// The pill is painted before the base draws, so that the label and the base's own drawing land on
// top of it. Half the height as radius makes the ends round: a height of 52 gives 26.
bool TvActionButton::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
  const AppPalette& palette = paletteOf(*this);
  const double h = get_allocated_height();
  roundedRectPath(cr, 0, 0, get_allocated_width(), h, h / 2);
  setSourceArgb(cr, spec_.primary ? palette.inverseFill : palette.surfaceHigh);
  cr->fill();
  return TvFocusButton::on_draw(cr);
}

// ---- TvUpdateScreen ----

TvUpdateFocus initTvUpdateFocus() { return {"tvUpdatePrimary", "tvUpdateSettings"}; }

TvUpdateScreen::TvUpdateScreen(state::ProviderContainer& container, TvNavigation navigation)
    : container_(container), navigation_(std::move(navigation)) {
  set_name("TvUpdateScreen");
  add_events(Gdk::KEY_PRESS_MASK);
  setBody(slot_);
  const auto changed = [this](const auto*, const auto&) { rebuild(); };
  state_.own(container_.listen(latestReleaseProvider, changed));
  state_.own(container_.listen(updateInstallProvider, [this](const auto*, const UpdateInstallState& install) {
    // True only on the step into the phase. Later notices within the same phase must not drag the
    // focus back to the settings button. lastPhase_ is updated before the early return so that the
    // next comparison holds, and the rebuild comes first because the button doesn't exist until
    // then.
    const bool entered = install.phase == UpdateInstallPhase::permissionNeeded && lastPhase_ != install.phase;
    lastPhase_ = install.phase;
    rebuild();
    if (!entered) return;
    // After the frame, while the view is shown: to "Open settings".
    Glib::signal_idle().connect_once(state_.guard([this] {
      // By the time the idle call runs the page may be hidden, or the phase may have moved on and
      // taken the button with it; the focus then stays where it is.
      if (!get_mapped()) return;
      if (auto* settings = focusNode(focus_.settings)) settings->grab_focus();
    }));
  }));
  // Starts from the phase found at opening, so a page opened while permission is already awaited
  // doesn't count the next notice as an entry.
  lastPhase_ = container_.read(updateInstallProvider).phase;
  // Coming back to the foreground may mean the user has just granted the permission in the system
  // settings, so the install is tried again without another press.
  state_.own(appVisibility().isForeground.listen([this](bool foreground) {
    if (foreground) retryInstallOnResume();
  }));
  state_.own(signal_hierarchy_changed().connect([this](Gtk::Widget*) {
    shownKey_.clear();
    rebuild();
  }));
  rebuild();
}

TvUpdateScreen::~TvUpdateScreen() { state_.release(); }

bool TvUpdateScreen::on_key_press_event(GdkEventKey* event) {
  // The key is consumed even when no pop is set, so it doesn't travel on to the scaffold.
  if (event->keyval == GDK_KEY_Escape || event->keyval == GDK_KEY_BackSpace || event->keyval == GDK_KEY_Back) {
    if (navigation_.pop) navigation_.pop();
    return true;
  }
  return TvScaffold::on_key_press_event(event);
}

// Searches depth first and needs both the type and the name to match. Gives null when the body on
// show has no such button; a pointer it returns is good only until the next rebuild.
TvFocusButton* TvUpdateScreen::focusNode(const std::string& name) const {
  // A std::function because the lambda calls itself for each child.
  std::function<TvFocusButton*(Gtk::Widget&)> find = [&](Gtk::Widget& w) -> TvFocusButton* {
    if (auto* b = dynamic_cast<TvFocusButton*>(&w); b && w.get_name() == name) return b;
    if (auto* c = dynamic_cast<Gtk::Container*>(&w))
      for (auto* child : c->get_children())
        if (auto* hit = find(*child)) return hit;
    return nullptr;
  };
  // The search takes non-const widgets but changes none of them.
  return find(const_cast<Gtk::Box&>(slot_));
}

// Has a value only while the body shows a release in notify mode; the line is null otherwise.
std::optional<std::string> TvUpdateScreen::downloadLine() const {
  if (downloadLine_ == nullptr) return std::nullopt;
  return downloadLine_->plainText();
}

// Does nothing unless an install is waiting for the permission, so an ordinary return to the app
// starts no download.
void TvUpdateScreen::retryInstallOnResume() {
  if (container_.read(updateInstallProvider).phase != UpdateInstallPhase::permissionNeeded) return;
  auto asking = installerCanInstall(container_.read(installerMessengerProvider));
  // The answer can arrive after the page has closed, so alive is tested before anything is reached
  // through this. An error counts as "not allowed" and leaves the page as it is.
  asking.onComplete([this, alive = state_.aliveHandle()](const async::Future<bool>& answer) {
    if (!alive || answer.error() || !answer.value()) return;
    auto install = container_.read(updateInstallProvider.notifier());
    // The result isn't awaited here: progress and failure reach the page through the install
    // provider.
    install->startInstall().detach();
  });
}

void TvUpdateScreen::openInstallSettings() {
  auto asking = requestInstallSettings(container_.read(installerMessengerProvider));
  asking.onComplete([this, alive = state_.aliveHandle()](const async::Future<bool>& answer) {
    if (!alive) return;
    // An error and a plain refusal are shown alike. A later request that succeeds sets the flag
    // back and removes the message.
    settingsOpenFailed_ = answer.error() || !answer.value();
    shownKey_.clear();
    rebuild();
  });
}

void TvUpdateScreen::rebuild() {
  if (!tvInWindow(*this)) return;
  const auto check = container_.read(latestReleaseProvider);
  const auto install = container_.read(updateInstallProvider);
  const UpdateCheckResult* result = check.valueOrNull();
  Body body = Body::checking;
  // An error outranks an older result: a recheck that fails shows the failure even if an update
  // was found before. updateBody() dereferences the release, so the tests here are its
  // precondition.
  if (result && !check.hasError() && result->hasUpdate && result->release) {
    body = Body::update;
  } else if (check.hasError() || (result && result->checkFailed)) {
    body = Body::checkFailed;
  } else if (result == nullptr) {
    body = Body::checking;
  } else {
    body = Body::upToDate;
  }
  // With an earlier result the body stays and only its button turns busy; a first check has
  // nothing to keep and shows the checking body instead.
  const bool reloading = check.isLoading() && result != nullptr;
  // Must hold everything the bodies draw from, or a change of it won't reach the screen. The
  // screen title stands in for the language.
  const std::string key = std::to_string(static_cast<int>(body)) + "|" + (result ? result->toString() : "") + "|" +
                          (reloading ? "r" : "") + "|" + install.toString() + "|" + (settingsOpenFailed_ ? "f" : "") +
                          "|" + tvString(updaterTextsOf(*this).screenTitle);
  if (key == shownKey_) return;
  shownKey_ = key;
  // The focus is remembered by name because the focused widget itself is destroyed by the clear
  // below.
  std::string focusedName;
  if (auto* top = dynamic_cast<Gtk::Window*>(get_toplevel())) {
    if (auto* f = top->get_focus(); f && f->is_ancestor(slot_)) focusedName = f->get_name();
  }
  body_ = body;
  // Reset before the clear, as it points into the old tree; only actionBlock() sets it again.
  downloadLine_ = nullptr;
  tvClear(slot_);
  // The update body is chosen only when result isn't null, so the dereference holds.
  Gtk::Widget* widget = body == Body::update ? updateBody(*result) : statusBody(body, result, reloading);
  slot_.pack_start(*widget, Gtk::PACK_EXPAND_WIDGET);
  slot_.show_all();
  // If the new body has no button of that name, as when the settings button goes once the
  // permission phase ends, no focus is set here.
  if (!focusedName.empty())
    if (auto* again = focusNode(focusedName)) again->grab_focus();
}

// Serves the three bodies without a release to offer. An empty message or button text means that
// part is left out.
Gtk::Widget* TvUpdateScreen::statusBody(Body body, const UpdateCheckResult* result, bool reloading) {
  const auto& u = updaterTextsOf(*this);
  auto* column = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 14));
  column->set_halign(Gtk::ALIGN_CENTER);
  column->set_valign(Gtk::ALIGN_CENTER);
  column->set_size_request(520, -1);
  std::string icon = "system_update", title, message;
  Argb AppPalette::*tone = &AppPalette::textMuted;
  std::string button;
  if (body == Body::checkFailed) {
    icon = "cloud_off";
    tone = &AppPalette::warning;
    title = tvString(u.checkFailedTitle);
    message = tvString(u.checkFailedMessage);
    button = tvString(u.retry);
  } else if (body == Body::checking) {
    title = tvString(u.checking);
  } else {
    icon = "verified";
    tone = &AppPalette::success;
    title = tvString(u.upToDate);
    // When the installed version isn't known there is no line for it, rather than a name with
    // nothing after it.
    if (result && !result->currentVersion.empty()) message = "Quorvane " + result->currentVersion;
    button = tvString(u.checkAgain);
  }
  auto* glyph = Gtk::manage(new IconGlyph(icon, 56, tone));
  column->pack_start(*glyph, Gtk::PACK_SHRINK);
  // While checking there is a spinner and no button, so a second check can't be started from here.
  if (body == Body::checking) {
    auto* spinner = Gtk::manage(new Spinner(28, 3));
    spinner->set_halign(Gtk::ALIGN_CENTER);
    column->pack_start(*spinner, Gtk::PACK_SHRINK);
  }
  auto* titleLabel = text(title, {.size = 28, .weight = 700});
  // Alignment places the text block in the label and justification centres its wrapped lines; a
  // title that wraps needs both.
  titleLabel->set_xalign(0.5);
  titleLabel->set_justify(Gtk::JUSTIFY_CENTER);
  column->pack_start(*titleLabel, Gtk::PACK_SHRINK);
  if (!message.empty()) {
    auto* m = text(message, {.size = 18, .colour = &AppPalette::textSecondary});
    m->set_xalign(0.5);
    m->set_justify(Gtk::JUSTIFY_CENTER);
    column->pack_start(*m, Gtk::PACK_SHRINK);
  }
  if (!button.empty()) {
    // During a recheck the button has no action, so repeated presses don't start more checks. It
    // keeps its focus name, which lets rebuild() put the focus back on it.
    auto* action = Gtk::manage(new TvActionButton({.label = button,
                                                   .icon = "refresh",
                                                   .onPress = reloading ? std::function<void()>() : [this] { refreshUpdateCheck(container_); },
                                                   .primary = true,
                                                   .busy = reloading,
                                                   .autofocus = true,
                                                   .focusName = focus_.primary}));
    action->set_halign(Gtk::ALIGN_CENTER);
    action->set_margin_top(8);
    column->pack_start(*action, Gtk::PACK_SHRINK);
  }
  return column;
}

Gtk::Widget* TvUpdateScreen::updateBody(const UpdateCheckResult& result) {
  const auto& u = updaterTextsOf(*this);
  const AppRelease& release = *result.release;
  const std::string& language = kitAppL(*this).localeName();
  auto* grid = Gtk::manage(new Gtk::Grid());
  // Equal columns make the spans below a ratio: the left side takes 2 of 5 and the right 3 of 5,
  // so a grid 1000 wide splits into 400 and 600.
  grid->set_column_homogeneous(true);
  auto* left = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 10));
  left->set_margin_end(20);
  Argb AppPalette::*captionTone = release.mandatory ? &AppPalette::warning : &AppPalette::textMuted;
  left->pack_start(*text(tvString(release.mandatory ? u.updateRequired : u.updateAvailable), {.size = 16, .weight = 600, .colour = captionTone}),
                   Gtk::PACK_SHRINK);
  left->pack_start(*text("Quorvane " + release.version, {.size = 34, .weight = 700}), Gtk::PACK_SHRINK);
  // Keeps the line from old to new version readable when either one is empty.
  const auto dash = [](const std::string& v) { return v.empty() ? std::string("—") : v; };
  left->pack_start(*text(tvString(u.installed) + " " + dash(result.currentVersion) + "  →  " + tvString(u.newVersion) + " " +
                             dash(release.version),
                         {.size = 17, .colour = &AppPalette::textSecondary}),
                   Gtk::PACK_SHRINK);
  if (const auto meta = releaseMetaLine(release, language))
    left->pack_start(*text(*meta, {.size = 16, .colour = &AppPalette::textMuted}), Gtk::PACK_SHRINK);
  if (release.mandatory)
    left->pack_start(*text(tvString(u.thisUpdateIsRequired), {.size = 16, .weight = 600, .colour = &AppPalette::warning}),
                     Gtk::PACK_SHRINK);
  // Sits in the left half, outside the scrolled area, so the notes can scroll without moving the
  // buttons.
  auto* block = actionBlock(release);
  block->set_margin_top(16);
  left->pack_start(*block, Gtk::PACK_SHRINK);

  auto* right = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0));
  right->set_margin_start(20);
  auto* how = text(tvString(u.howToUpdate), {.size = 22, .weight = 700});
  how->set_margin_bottom(10);
  right->pack_start(*how, Gtk::PACK_SHRINK);
  int n = 1;
  // The steps are numbered by n as they are built, 1 to 3, so reordering the list renumbers them.
  for (const auto step : {u.step1, u.step2, u.step3}) {
    auto* row = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 14));
    auto* number = Gtk::manage(new TintedSurface({.fill = PaletteColour(&AppPalette::inverseFill), .radius = 14}));
    number->setInsets(9, 3);
    number->add(*Gtk::manage(new PaletteLabel(std::to_string(n++), {.size = 15, .weight = 700, .colour = &AppPalette::onInverse})));
    number->set_valign(Gtk::ALIGN_START);
    row->pack_start(*number, Gtk::PACK_SHRINK);
    row->pack_start(*text(tvString(step), {.size = 16}), Gtk::PACK_EXPAND_WIDGET);
    right->pack_start(*readOnlyTile(*row), Gtk::PACK_SHRINK);
  }
  auto* noteRow = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 14));
  noteRow->pack_start(*Gtk::manage(new IconGlyph("vpn_lock", 22, &AppPalette::textMuted)), Gtk::PACK_SHRINK);
  noteRow->pack_start(*text(tvString(u.vpnNote), {.size = 15, .colour = &AppPalette::textSecondary}), Gtk::PACK_EXPAND_WIDGET);
  right->pack_start(*readOnlyTile(*noteRow), Gtk::PACK_SHRINK);
  // The notes are first narrowed to the page's language, then parsed into items, then reduced to
  // those to show. With none left the heading is dropped too.
  const auto items = shownReleaseNotes(parseReleaseNotes(releaseNotesFor(release.notes, language)));
  if (!items.empty()) {
    auto* whatsNew = text(tvString(u.whatsNew), {.size = 22, .weight = 700});
    whatsNew->set_margin_top(12);
    whatsNew->set_margin_bottom(10);
    right->pack_start(*whatsNew, Gtk::PACK_SHRINK);
    for (const auto& item : items) {
      auto* row = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 12));
      // Items that aren't bullets get no dot, so their text starts at the row's edge.
      if (item.bullet) {
        auto* dot = Gtk::manage(new IconGlyph("circle", 8, &AppPalette::textSecondary, true));
        dot->set_valign(Gtk::ALIGN_START);
        dot->set_margin_top(7);
        row->pack_start(*dot, Gtk::PACK_SHRINK);
      }
      row->pack_start(*text(item.text, {.size = 16}), Gtk::PACK_EXPAND_WIDGET);
      right->pack_start(*readOnlyTile(*row), Gtk::PACK_SHRINK);
    }
  }
  auto* scroll = Gtk::manage(new Gtk::ScrolledWindow());
  // Scrolls vertically only; long notes wrap instead of running off to the side.
  scroll->set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  scroll->add(*right);
  scroll->set_vexpand(true);
  grid->attach(*left, 0, 0, 2, 1);
  grid->attach(*scroll, 2, 0, 3, 1);
  grid->set_vexpand(true);
  return grid;
}

Gtk::Widget* TvUpdateScreen::actionBlock(const AppRelease& release) {
  const auto& u = updaterTextsOf(*this);
  auto* block = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 12));
  // In notify mode the app doesn't install by itself: the page shows where to download and returns
  // early, so neither named button exists. Without an installer address only the prefix is shown.
  if (release.installMode == kInstallModeNotify) {
    auto* row = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 10));
    auto* icon = Gtk::manage(new IconGlyph("open_in_new", 22, &AppPalette::textSecondary));
    icon->set_valign(Gtk::ALIGN_START);
    row->pack_start(*icon, Gtk::PACK_SHRINK);
    downloadLine_ = text(tvString(u.tvDownloadLinePrefix) + release.installerUrl.value_or(""), {.size = 17});
    downloadLine_->set_selectable(false);
    row->pack_start(*downloadLine_, Gtk::PACK_EXPAND_WIDGET);
    block->pack_start(*row, Gtk::PACK_SHRINK);
    return block;
  }
  const auto install = container_.read(updateInstallProvider);
  const auto phase = install.phase;
  using P = UpdateInstallPhase;
  // These are the phases with progress to show. An open installer also makes the button below
  // busy, but has no progress view.
  if (phase == P::preparing || phase == P::downloading || phase == P::verifying || phase == P::launching) {
    auto* progress = Gtk::manage(new UpdateProgressView(true));
    progress->show(install);
    block->pack_start(*progress, Gtk::PACK_SHRINK);
  }
  if (phase == P::handedOff)
    block->pack_start(*text(tvString(u.handedOffNotice), {.size = 16, .colour = &AppPalette::success}), Gtk::PACK_SHRINK);
  if (phase == P::failed)
    block->pack_start(*text(updateFailureText(kitAppL(*this), install.failure), {.size = 16, .colour = &AppPalette::danger}),
                      Gtk::PACK_SHRINK);
  // This phase has two buttons: the one to the settings here, and the ordinary install button
  // below, which gives up its primary look.
  if (phase == P::permissionNeeded) {
    auto* head = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 10));
    head->pack_start(*Gtk::manage(new IconGlyph("shield", 24, &AppPalette::warning)), Gtk::PACK_SHRINK);
    head->pack_start(*text(tvString(u.allowInstalling), {.size = 18, .weight = 700}), Gtk::PACK_EXPAND_WIDGET);
    block->pack_start(*head, Gtk::PACK_SHRINK);
    block->pack_start(*text(tvString(u.permissionHint), {.size = 16, .colour = &AppPalette::textSecondary}), Gtk::PACK_SHRINK);
    if (settingsOpenFailed_)
      block->pack_start(*text(tvString(u.settingsOpenFailed), {.size = 16, .colour = &AppPalette::warning}), Gtk::PACK_SHRINK);
    block->pack_start(*text(tvString(u.whereToFind), {.size = 15, .colour = &AppPalette::textMuted}), Gtk::PACK_SHRINK);
    block->pack_start(*Gtk::manage(new TvActionButton({.label = tvString(u.openSettings),
                                                       .icon = "settings",
                                                       .onPress = [this] { openInstallSettings(); },
                                                       .primary = true,
                                                       .focusName = focus_.settings})),
                      Gtk::PACK_SHRINK);
  }
  // A local despite its underscore. The specs below copy it and it captures only this, so it may
  // be called long after this function has returned.
  auto install_ = [this] { container_.read(updateInstallProvider.notifier())->startInstall().detach(); };
  TvActionButtonSpec spec;
  spec.focusName = focus_.primary;
  // One button for each phase, under the same focus name throughout. A user who starts a download
  // therefore keeps the focus on it as it turns busy and then offers to cancel.
  switch (phase) {
    case P::downloading:
      // Each case assigns a whole new spec, which wipes the name set above, so every case must
      // give the focus name again.
      spec = {.label = tvString(u.cancelDownload), .icon = "close",
              .onPress = [this] { container_.read(updateInstallProvider.notifier())->cancelUpdateDownload(); },
              .focusName = focus_.primary};
      break;
    case P::preparing:
    case P::verifying:
    case P::launching:
    case P::installerOpen:
      // No onPress: there is nothing to start or cancel in these phases, yet the button stays so
      // that the focus has a place to rest.
      spec = {.label = tvString(u.preparing), .busy = true, .focusName = focus_.primary};
      break;
    case P::handedOff:
    case P::installerClosed:
      spec = {.label = tvString(u.installAgain), .icon = "refresh", .onPress = install_, .primary = true, .focusName = focus_.primary};
      break;
    case P::idle:
    case P::permissionNeeded:
    case P::failed:
      // Also the way to try again after a failure. While permission is needed the button isn't
      // primary, so that opening the settings stands out as the next step.
      spec = {.label = tvString(u.downloadAndInstall), .icon = "download", .onPress = install_,
              .primary = phase != P::permissionNeeded, .autofocus = true, .focusName = focus_.primary};
      break;
  }
  block->pack_start(*Gtk::manage(new TvActionButton(std::move(spec))), Gtk::PACK_SHRINK);
  return block;
}

}  // namespace qv
