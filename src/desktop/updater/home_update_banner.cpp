/*
 * Shows the known release as a pressable card on the home screen, or takes no space when there is
 * none. Once the widget sits in a real window it listens to the update check and the install
 * state, and each change runs refresh(), which reads both again. The title, subtitle and row are
 * members reused by every card, while the card, the close button and the other decorations are
 * made anew when the form changes.
 */
#include "desktop/updater/home_update_banner.h"

#include <cmath>

#include <fmt/format.h>
#include <glibmm/main.h>

#include "desktop/updater/update_check.h"
#include "desktop/updater/updater_texts.h"
#include "shell/l10n/app_l.h"
#include "ui/kit/app_palette.h"

namespace qv {

std::string homeBannerSubtitle(const AppL& texts, const AppRelease& release, const UpdateInstallState& install) {
  const auto& t = updaterTexts.pick(texts);
  if (const auto fraction = downloadFraction(install)) {
    return fmt::format("{}{}%", t.downloadingPrefix, static_cast<int>(std::floor(*fraction * 100)));
  }
  if (isRunningPhase(install.phase) && install.phase != UpdateInstallPhase::installerOpen) {
    return std::string(t.downloading);
  }
  return fmt::format("{}{}{}", t.versionPrefix, release.version, t.readyToInstallSuffix);
}

// The pointer leads into the given check, so it is valid only while that value lives; refresh()
// keeps its copy in a local for this reason.
const AppRelease* bannerRelease(const state::AsyncValue<UpdateCheckResult>& check) {
  if (check.hasError()) return nullptr;
  const UpdateCheckResult* result = check.valueOrNull();
  if (!result || result->checkFailed || !result->hasUpdate || !result->release) return nullptr;
  return &*result->release;
}

HomeUpdateBanner::HomeUpdateBanner(state::ProviderContainer& container, std::function<void(const std::string&)> openRoute)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0),
      container_(container),
      openRoute_(std::move(openRoute)),
      title_("", {.size = 14, .weight = 700}),
      subtitle_("", {.size = 12.5, .colour = &AppPalette::textSecondary}) {
  set_name("HomeUpdateBanner");
  // The event box takes presses without a window of its own to draw, so the card's look is left
  // alone.
  press_.set_visible_window(false);
  press_.add_events(Gdk::BUTTON_RELEASE_MASK);
  press_.signal_button_release_event().connect([this](GdkEventButton* event) {
    // A release on the close button is that button's own.
    GtkWidget* target = gtk_get_event_widget(reinterpret_cast<GdkEvent*>(event));
    // The event's widget may be the button or something inside it, so both are tested. Returning
    // false lets the event go on to the button.
    if (close_ && target && (target == GTK_WIDGET(close_->gobj()) || gtk_widget_is_ancestor(target, GTK_WIDGET(close_->gobj())))) {
      return false;
    }
    if (event->button == 1) press();
    return true;
  });
  title_.set_xalign(0);
  subtitle_.set_xalign(0);
  subtitle_.set_line_wrap(true);
}

// Listening ends before the members go, so no change can call refresh() on a banner being torn
// down. Invalidating the token stops a dismissal still waiting in the idle queue.
HomeUpdateBanner::~HomeUpdateBanner() {
  watches_.clear();
  alive_.invalidate();
}

void HomeUpdateBanner::on_hierarchy_changed(Gtk::Widget* previous) {
  Gtk::Box::on_hierarchy_changed(previous);
  // GTK also calls this on later moves and on removal, so the watches are made once. For a widget
  // outside a window get_toplevel() gives the topmost parent, which is why that parent is asked
  // whether it is a real toplevel.
  if (!watches_.empty() || !get_toplevel() || !get_toplevel()->get_is_toplevel()) return;
  watches_.push_back(container_.listen(latestReleaseProvider,
                                       [this](const state::AsyncValue<UpdateCheckResult>&) { refresh(); }));
  watches_.push_back(container_.listen(updateInstallProvider, [this](const UpdateInstallState&) { refresh(); }));
  // Draws the state as it stands, without waiting for the next change.
  refresh();
}

// Does nothing while no card is shown or when no route callback was given.
void HomeUpdateBanner::press() {
  if (card_ && openRoute_) openRoute_("/update");
}

void HomeUpdateBanner::refresh() {
  const auto check = container_.read(latestReleaseProvider);
  const AppRelease* release = dismissed_ ? nullptr : bannerRelease(check);
  if (!release) {
    // Gtk::manage leaves the card and button to their containers, so these pointers only borrow
    // and must be cleared with the card. shown(), press() and closeButton() rely on that.
    if (card_) {
      press_.remove();
      remove(press_);
      card_ = nullptr;
      close_ = nullptr;
    }
    // The margins would otherwise leave a gap where the banner was.
    set_margin_top(0);
    set_margin_bottom(0);
    return;
  }
  const AppL& texts = appLOf(*this);
  const auto& t = updaterTexts.pick(texts);
  const bool mandatory = release->mandatory;
  const PaletteColour tone = mandatory ? PaletteColour(&AppPalette::warning) : PaletteColour(&AppPalette::inverseFill);
  title_.setText(std::string(mandatory ? t.updateRequired : t.updateAvailable));
  subtitle_.setText(homeBannerSubtitle(texts, *release, container_.read(updateInstallProvider)));
  // Only a dismissible card has a close button, so its presence tells which form is up. If an
  // optional release turns mandatory, the test reads true == false and the card is rebuilt.
  if (card_ && (close_ != nullptr) == !mandatory) return;  // the same form: only the texts changed

  if (card_) {
    press_.remove();
    remove(press_);
  }
  // get_children() returns a separate list, so removing while looping over it is sound. The old
  // close button leaves with the row, hence the reset that follows.
  for (auto* child : row_.get_children()) row_.remove(*child);
  close_ = nullptr;
  card_ = Gtk::manage(new TintedSurface({.fill = mandatory ? std::optional(tone.withOpacity(0.06)) : std::nullopt,
                                         .outline = tone.withOpacity(mandatory ? 0.6 : 0.4),
                                         .radius = 16}));
  card_->setInsets(14, 12);
  row_.pack_start(*Gtk::manage(new IconGlyph("system_update", 22, tone)), Gtk::PACK_SHRINK);
  auto* texts_ = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 2));
  // A GTK widget has one parent at a time, so the reused labels must leave their old box before
  // they are packed again. The same holds for the row further down.
  if (title_.get_parent()) title_.get_parent()->remove(title_);
  if (subtitle_.get_parent()) subtitle_.get_parent()->remove(subtitle_);
  texts_->pack_start(title_, Gtk::PACK_SHRINK);
  texts_->pack_start(subtitle_, Gtk::PACK_SHRINK);
  texts_->set_valign(Gtk::ALIGN_CENTER);
  row_.pack_start(*texts_, Gtk::PACK_EXPAND_WIDGET);
  auto* word = Gtk::manage(new PaletteLabel(std::string(t.updateWord), {.size = 13.5, .weight = 700, .colour = tone}));
  word->set_valign(Gtk::ALIGN_CENTER);
  row_.pack_start(*word, Gtk::PACK_SHRINK);
  if (!mandatory) {
    close_ = Gtk::manage(new RoundIconButton("close", std::string(t.close), [this] {
      // After the press's own handling: the dismissal removes the button itself.
      Glib::signal_idle().connect_once([this, alive = alive_.handle()] {
        // The banner may have been destroyed since the idle call was queued, so the handle is
        // tested before any member is touched.
        if (!alive) return;
        dismissed_ = true;
        refresh();
      });
    }));
    close_->set_valign(Gtk::ALIGN_CENTER);
    row_.pack_start(*close_, Gtk::PACK_SHRINK);
  }
  if (row_.get_parent()) row_.get_parent()->remove(row_);
  card_->add(row_);
  press_.add(*card_);
  pack_start(press_, Gtk::PACK_SHRINK);
  set_margin_top(12);
  // The banners below keep their own 14 px after them, none before: this one keeps the same.
  set_margin_bottom(14);
  // The widgets made above start hidden.
  show_all();
}

}  // namespace qv
