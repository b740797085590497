#pragma once
// What the process picker and the package picker share: the category they edit, their frame
// built on the first showing in a window (not before: a picker pushed and never shown costs
// nothing), and that category followed in the routing profile as it publishes.

#include <memory>
#include <optional>
#include <string>

#include <gtkmm/box.h>

#include "features/routing/picker/app_picker_scaffold.h"
#include "features/routing/profile/routing_category.h"
#include "platform/async/alive_token.h"
#include "platform/async/subscription.h"
#include "platform/state/state.h"

namespace qv {

class RoutingProfileNotifier;
struct PickerTexts;

class AppPickerScreenBase : public Gtk::Box {
 public:
  AppPickerScaffold* scaffold() const { return scaffold_; }

 protected:
  AppPickerScreenBase(state::ProviderContainer& container, std::string categoryId, PickerNavigation navigation,
                      const char* widgetName);
  ~AppPickerScreenBase() override;

  void on_hierarchy_changed(Gtk::Widget* previousToplevel) override;
  // The frame and body, once the screen is in a window; it sets scaffold_.
  virtual void build() = 0;
  // Starts watching the screen's list, right after the profile.
  virtual void watchList() = 0;
  // The category was published again (category_ holds it).
  virtual void categoryChanged() = 0;
  // Drops the profile's watch and every pending step of the screen: a derived screen's
  // destructor calls it first, before its own members go.
  void stopFollowing();

  std::shared_ptr<RoutingProfileNotifier> notifier() const;

  state::ProviderContainer& container_;
  std::string categoryId_;
  PickerNavigation navigation_;
  const PickerTexts* texts_ = nullptr;
  AppPickerScaffold* scaffold_ = nullptr;
  std::optional<RoutingCategory> category_;
  async::AliveToken alive_;

 private:
  void followProfile(const RoutingProfile& profile);

  bool built_ = false;
  async::Subscription profileWatch_;
};

}  // namespace qv
