#pragma once
// The notice that the protected data folder could not be prepared, with a way to the
// technical log. It takes no room unless the data folder failed.

#include <functional>
#include <string>

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/label.h>
#include <gtkmm/revealer.h>

#include "platform/async/subscription.h"
#include "platform/state/state.h"

namespace qv {

struct BannerMargin {
  int left = 0, top = 0, right = 0, bottom = 0;
};

class DataFolderBanner : public Gtk::Revealer {
 public:
  using Margin = BannerMargin;
  // `push` opens a location over the current page ("/debug/logs").
  DataFolderBanner(state::ProviderContainer& container, std::function<void(const std::string&)> push,
                   Margin margin = {});
  ~DataFolderBanner() override;

  bool shown() const { return shown_; }
  Gtk::Button& action() { return action_; }

 protected:
  void on_hierarchy_changed(Gtk::Widget* previousToplevel) override;

 private:
  void applyTexts();
  void setShown(bool shown);

  std::function<void(const std::string&)> push_;
  Gtk::Box card_{Gtk::ORIENTATION_HORIZONTAL, 12};
  Gtk::Label icon_;
  Gtk::Box column_{Gtk::ORIENTATION_VERTICAL, 4};
  Gtk::Label title_;
  Gtk::Label body_;
  Gtk::Button action_;
  bool shown_ = false;
  async::Subscription subscription_;
};

}  // namespace qv
