#pragma once
// The two choices about a photo the account already has: choose another, or remove it.

#include <gtkmm/box.h>
#include <gtkmm/button.h>

#include <functional>

#include "features/account/photo/avatar_photo_flow.h"
#include "ui/kit/palette_text.h"

namespace qv {

class AvatarActionSheet : public Gtk::Box {
 public:
  explicit AvatarActionSheet(std::function<void(AvatarAction)> choose);
  Gtk::Button& chooseItem() { return choose_; }
  Gtk::Button& removeItem() { return remove_; }

 protected:
  void on_hierarchy_changed(Gtk::Widget* previousToplevel) override;

 private:
  Gtk::Button choose_;
  Gtk::Button remove_;
  PaletteLabel chooseText_{"", {.size = 15, .weight = 500}};
  PaletteLabel removeText_{"", {.size = 15, .weight = 500, .colour = &AppPalette::danger}};
};

}  // namespace qv
