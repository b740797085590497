/*
 * Builds two pressable rows, one to pick another photo and one to remove the current one, and
 * passes the pressed one to the caller's callback as an AvatarAction. The sheet itself changes
 * nothing about the photo. Its labels start empty and get their words when the widget joins a
 * hierarchy in which findAppLOf finds the texts.
 */
#include "features/account/photo/avatar_action_sheet.h"

#include "features/account/photo/avatar_photo_texts.h"
#include "shell/l10n/app_l.h"

namespace qv {

namespace {

// A list item: the leading icon, then the text, the whole row pressable.
void layItem(Gtk::Button& item, const char* name, IconGlyph& icon, PaletteLabel& text) {
  item.set_name(name);
  item.set_relief(Gtk::RELIEF_NONE);
  item.get_style_context()->add_class("qv-list-item");
  auto* row = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 16));
  row->set_margin_start(4);
  row->set_margin_top(10);
  row->set_margin_bottom(10);
  text.set_xalign(0);
  row->pack_start(icon, Gtk::PACK_SHRINK);
  row->pack_start(text, Gtk::PACK_EXPAND_WIDGET);
  item.add(*row);
}

}  // namespace

AvatarActionSheet::AvatarActionSheet(std::function<void(AvatarAction)> choose)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0) {
  set_name("AvatarActionSheet");
  set_margin_top(12);
  layItem(choose_, "AvatarChoosePhoto", *Gtk::manage(new IconGlyph("photo_library", 24)), chooseText_);
  layItem(remove_, "AvatarRemovePhoto", *Gtk::manage(new IconGlyph("delete", 24, &AppPalette::danger)), removeText_);
  // Both handlers capture the callback by value, so it outlives the constructor's parameter.
  choose_.signal_clicked().connect([choose] { choose(AvatarAction::pick); });
  remove_.signal_clicked().connect([choose] { choose(AvatarAction::remove); });
  pack_start(choose_, Gtk::PACK_SHRINK);
  pack_start(remove_, Gtk::PACK_SHRINK);
  show_all();
}

void AvatarActionSheet::on_hierarchy_changed(Gtk::Widget* previousToplevel) {
  Gtk::Box::on_hierarchy_changed(previousToplevel);
  const AppL* l10n = findAppLOf(*this);
  // Without texts in reach, as before the sheet is placed in a window, the labels stay as they
  // are.
  if (!l10n) return;
  const AvatarPhotoTexts& t = avatarPhotoTexts.pick(*l10n);
  chooseText_.setText(std::string(t.choosePhoto));
  removeText_.setText(std::string(t.removePhoto));
}

}  // namespace qv
