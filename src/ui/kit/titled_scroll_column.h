#pragma once
// A settings page's body: one vertically scrolling column with the page's title in large type
// above its content, inset alike on every such page.
//
//   TitledScrollColumn page_{22};          // 22 px between the content's sections
//   page_.content().pack_start(group, Gtk::PACK_SHRINK);
//   page_.setTitle("Advanced");

#include <string>

#include <gtkmm/box.h>
#include <gtkmm/scrolledwindow.h>

#include "ui/kit/palette_text.h"

namespace qv {

class TitledScrollColumn : public Gtk::Box {
 public:
  explicit TitledScrollColumn(int contentSpacing = 0);

  void setTitle(std::string title) { title_.setText(std::move(title)); }
  PaletteLabel& title() { return title_; }
  Gtk::ScrolledWindow& scroller() { return scroller_; }
  // What scrolls: the title and the content.
  Gtk::Box& column() { return column_; }
  // Where the page packs its sections, under the title.
  Gtk::Box& content() { return content_; }

 private:
  Gtk::ScrolledWindow scroller_;
  Gtk::Box column_{Gtk::ORIENTATION_VERTICAL};
  PaletteLabel title_;
  Gtk::Box content_;
};

}  // namespace qv
