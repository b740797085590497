/*
 * Shows the installed packages and lets the user tick those that belong to the category. build()
 * makes the frame, then watchApps() subscribes to the package list; each answer is kept in
 * answer_, while the base class keeps the category. refresh() draws from these two and the query,
 * whichever of them changed. A tick is sent to the profile's notifier and not recorded here: the
 * rows are arranged again when the category is published.
 */
#include "features/routing/picker/package_picker_screen.h"

#include <gtkmm/image.h>

#include "features/routing/picker/app_icon_view.h"
#include "features/routing/picker/app_picker_edits.h"
#include "features/routing/picker/app_picker_widgets.h"
#include "features/routing/picker/picker_texts.h"
#include "features/routing/profile/routing_profile_notifier.h"
#include "shell/l10n/app_l.h"
#include "shell/log/best_effort.h"
#include "ui/kit/spinner.h"

namespace qv {

namespace {

constexpr int kIconBox = 40;

// The app's icon bytes fitted into 40 points at the screen's pixel ratio, or the Android glyph.
Gtk::Widget* packageIcon(const InstalledApp& app, int scale) {
  // Both branches give a widget of 40 by 40, so the titles line up whether or not an application
  // has an icon. The image holds its own reference to the surface, which may go at the end of the
  // block.
  if (auto surface = installedAppIcon(app, kIconBox, scale)) {
    auto* image = Gtk::manage(new Gtk::Image());
    gtk_image_set_from_surface(image->gobj(), surface->cobj());
    image->set_size_request(kIconBox, kIconBox);
    return image;
  }
  auto* glyph = Gtk::manage(new IconGlyph("android", 24, &AppPalette::textSecondary));
  glyph->set_size_request(kIconBox, kIconBox);
  return glyph;
}

}  // namespace

PackagePickerScreen::PackagePickerScreen(state::ProviderContainer& container, std::string categoryId,
                                         PickerNavigation navigation)
    : AppPickerScreenBase(container, std::move(categoryId), std::move(navigation), "PackagePickerScreen") {}

// Both watches end before any member is destroyed, because their callbacks reach refresh(), which
// uses the stack, the list and the arrangement.
PackagePickerScreen::~PackagePickerScreen() {
  stopFollowing();
  appsWatch_ = {};
}

InstalledAppList::InstalledAppList(const PickerTexts& texts) : texts_(texts) {
  list_ = Gtk::manage(new AppPickerList());
  add(*list_, "list");
  auto* empty = Gtk::manage(new PaletteLabel(std::string(texts.nothingFound), {.size = 14, .colour = &AppPalette::textSecondary}));
  empty->set_halign(Gtk::ALIGN_CENTER);
  empty->set_valign(Gtk::ALIGN_CENTER);
  add(*empty, "empty");
  show_all();
}

// Expects the ticked applications first, `ticked` of them. With 5 applications and 2 ticked the
// list reads "Selected · 2", applications 0 and 1, "Other apps", applications 2 to 4. With none
// ticked there is no header at all.
void InstalledAppList::show(const ArrangedInstalledApps& arranged, std::function<void(const std::string&, bool)> apply) {
  if (arranged.apps.empty()) {
    // Emptying the hidden list also drops the old row builders and the callbacks they hold.
    list_->setEntries({});
    set_visible_child("empty");
    return;
  }
  std::vector<AppPickerList::Entry> entries;
  const std::size_t n = arranged.ticked;
  const int scale = get_scale_factor();
  const auto header = [&entries](std::string text) {
    entries.push_back({PickerSectionHeader::kHeight, [text = std::move(text)] {
                         return static_cast<Gtk::Widget*>(Gtk::manage(new PickerSectionHeader(text)));
                       }});
  };
  if (n > 0) header(std::string(texts_.selectedHeader) + std::to_string(n));
  for (std::size_t k = 0; k < arranged.apps.size(); ++k) {
    // The second header needs rows on both sides: with all 5 of 5 ticked, k never reaches n, and
    // with n at 0 the list stays without headers.
    if (k == n && n >= 1 && n < arranged.apps.size()) header(std::string(texts_.otherApps));
    // Copied, because the builder runs when its row comes into view, and `arranged` may be gone by
    // then.
    const InstalledApp app = arranged.apps[k];
    const bool ticked = k < n;
    entries.push_back({AppPickerRow::kHeight, [app, ticked, scale, apply] {
                         auto* icon = packageIcon(app, scale);
                         return static_cast<Gtk::Widget*>(Gtk::manage(new AppPickerRow(
                             *icon, {.title = app.name, .subtitle = app.package, .ticked = ticked,
                                     .onChanged = [apply, package = app.package](bool on) { apply(package, on); }})));
                       }});
  }
  list_->setEntries(std::move(entries));
  set_visible_child(*list_);
}

bool PackagePickerScreen::showsEmptyText() const { return apps_ && apps_->showsEmptyText(); }

void PackagePickerScreen::watchList() { watchApps(); }

// Needs the screen in a window, since the language is looked up from the widget. It must run
// before refresh() can draw anything, which is why refresh() checks apps_.
void PackagePickerScreen::build() {
  texts_ = &pickerTexts.pick(appLOf(*this));
  const auto& t = *texts_;
  scaffold_ = Gtk::manage(new AppPickerScaffold(
      t, navigation_,
      {.searchHint = std::string(t.searchPackage),
       .onQuery = [this](const std::string& query) {
         query_ = query;
         refresh();
       },
       .onShowSystem = [this](bool on) {
         // Here the switch asks the platform again, for the list with or without system apps.
         showSystem_ = on;
         watchApps();
       },
       .onClear = [this] {
         // Nothing is saved when the category has not arrived yet or is already empty.
         if (!category_ || category_->apps.empty()) return;
         bestEffort(kPickerLogTag, "clear the category's apps", notifier()->clearCategoryApps(categoryId_)).detach();
       }}));
  auto* spinner = Gtk::manage(new Spinner(28, 3));
  spinner->set_halign(Gtk::ALIGN_CENTER);
  spinner->set_valign(Gtk::ALIGN_CENTER);
  body_.add(*spinner, "loading");
  apps_ = Gtk::manage(new InstalledAppList(t));
  body_.add(*apps_, "list");
  body_.add(*Gtk::manage(new Gtk::Box()), "failed");
  body_.set_vexpand(true);
  scaffold_->body().pack_start(body_, Gtk::PACK_EXPAND_WIDGET);
  pack_start(*scaffold_, Gtk::PACK_EXPAND_WIDGET);
  show_all();
  // Comes after show_all(), because a Gtk::Stack switches only to a child that is visible.
  body_.set_visible_child("loading");
}

// The provider is keyed by showSystem_, so flipping the switch means watching another one;
// assigning the new subscription lets go of the old. The callback may run within listen() itself,
// so refresh() must not rely on appsWatch_.
void PackagePickerScreen::watchApps() {
  appsWatch_ = container_.listen(
      installedAppsProvider(showSystem_),
      [this](const state::AsyncValue<std::vector<InstalledApp>>& apps) {
        answer_ = apps;
        refresh();
      },
      {.fireImmediately = true});
}

void PackagePickerScreen::categoryChanged() { refresh(); }

// The answer and the category arrive independently. Until both are there this returns without
// drawing, and the later one to come brings the first rows.
void PackagePickerScreen::refresh() {
  if (!answer_ || !category_ || !apps_) return;
  // Tested before the value, so an error wins even if the answer still carries a list.
  if (answer_->hasError()) {
    auto* failed = dynamic_cast<Gtk::Box*>(body_.get_child_by_name("failed"));
    // The previous error view is removed first, or repeated failures would stack up in the box.
    for (auto* child : failed->get_children()) failed->remove(*child);
    failed->pack_start(*Gtk::manage(new AppListLoadError(*texts_, answer_->error(), [this] {
                         container_.invalidate(installedAppsProvider(showSystem_));
                       })),
                       Gtk::PACK_EXPAND_WIDGET);
    failed->show_all();
    body_.set_visible_child("failed");
    return;
  }
  const auto* apps = answer_->valueOrNull();
  if (!apps) {
    body_.set_visible_child("loading");
    return;
  }
  // The callback only asks for the change. The new order and headers come when the profile
  // publishes the category and categoryChanged() calls refresh().
  apps_->show(arrangement_.arranged(*apps, category_->apps, query_), [this](const std::string& package, bool ticked) {
    // The other platforms' package picker logs none of its saves.
    auto* n = notifier().get();
    bestEffort(kPickerLogTag, "change the category's apps",
               ticked ? n->addAppToCategory(categoryId_, package) : n->removeAppFromCategory(categoryId_, package))
        .detach();
  });
  body_.set_visible_child(*apps_);
}

}  // namespace qv
