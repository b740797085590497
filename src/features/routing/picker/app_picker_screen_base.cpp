/*
 * Holds what the picker screens share: building the content once when the screen first stands in a
 * window, then following the routing profile. Each profile goes to the scaffold, and the category
 * it finds is kept for the derived screen, which is told through categoryChanged.
 */
#include "features/routing/picker/app_picker_screen_base.h"

#include "features/routing/profile/routing_profile_notifier.h"

namespace qv {

AppPickerScreenBase::AppPickerScreenBase(state::ProviderContainer& container, std::string categoryId,
                                         PickerNavigation navigation, const char* widgetName)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0),
      container_(container),
      categoryId_(std::move(categoryId)),
      navigation_(std::move(navigation)) {
  set_name(widgetName);
  get_style_context()->add_class("qv-background");
}

AppPickerScreenBase::~AppPickerScreenBase() { stopFollowing(); }

void AppPickerScreenBase::stopFollowing() {
  alive_.invalidate();
  profileWatch_ = {};
}

std::shared_ptr<RoutingProfileNotifier> AppPickerScreenBase::notifier() const {
  return container_.read(routingProfileProvider.notifier());
}

void AppPickerScreenBase::on_hierarchy_changed(Gtk::Widget* previousToplevel) {
  Gtk::Box::on_hierarchy_changed(previousToplevel);
  // get_toplevel gives the topmost ancestor even when that is no window, hence the second check.
  if (built_ || !get_toplevel() || !get_toplevel()->get_is_toplevel()) return;
  built_ = true;
  build();
  // Calls followProfile at once, which uses scaffold_, so build must come first.
  profileWatch_ = container_.listen(
      routingProfileProvider, [this](const RoutingProfile& profile) { followProfile(profile); }, {.fireImmediately = true});
  watchList();
}

void AppPickerScreenBase::followProfile(const RoutingProfile& profile) {
  const RoutingCategory* category = scaffold_->follow(profile, categoryId_);
  if (!category) {
    category_.reset();
    return;
  }
  // A copy, since the pointer reaches into the profile.
  category_ = *category;
  categoryChanged();
}

}  // namespace qv
