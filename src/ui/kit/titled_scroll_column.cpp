/*
 * Stacks a wrapping title over a content box inside a scroller, with the margins set here so that
 * pages need none of their own.
 */
#include "ui/kit/titled_scroll_column.h"

namespace qv {

TitledScrollColumn::TitledScrollColumn(int contentSpacing)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL),
      title_("", {.size = 24, .weight = 600}),
      content_(Gtk::ORIENTATION_VERTICAL, contentSpacing) {
  title_.set_xalign(0);
  title_.set_line_wrap(true);
  title_.set_margin_bottom(16);
  column_.set_margin_start(16);
  column_.set_margin_end(16);
  column_.set_margin_top(8);
  column_.set_margin_bottom(24);
  column_.pack_start(title_, Gtk::PACK_SHRINK);
  column_.pack_start(content_, Gtk::PACK_SHRINK);
  // Without horizontal scrolling the column is held to the scroller's width, which makes a long
  // title wrap.
  scroller_.set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  scroller_.add(column_);
  pack_start(scroller_, Gtk::PACK_EXPAND_WIDGET);
}

}  // namespace qv
