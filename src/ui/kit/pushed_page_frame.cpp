/*
 * Stacks a top bar with a back arrow over a page and keeps the bar's visibility in step with the
 * navigation action group found up the widget tree. Being placed, being mapped and each signal of
 * the followed group lead to `refresh()`, which looks the group up again, moves the signal
 * handlers to it and then decides whether the bar shows. A press on the arrow goes to that same
 * group.
 */
#include "ui/kit/pushed_page_frame.h"

#include <gtk/gtk.h>

#include "platform/router/navigator.h"
#include "ui/kit/kit_texts.h"
#include "ui/kit/palette_text.h"

namespace qv {

namespace {

GActionGroup* navigationGroupOf(Gtk::Widget& widget) {
  return gtk_widget_get_action_group(widget.gobj(), router::kNavigationActionPrefix);
}

}  // namespace

// Walks the tree depth first and stops at the first match; hidden widgets count too, as visibility
// is not checked.
bool hasOwnBackArrow(Gtk::Widget& widget) {
  if (auto* glyph = dynamic_cast<IconGlyph*>(&widget); glyph && glyph->plainText() == "arrow_back") return true;
  if (auto* container = dynamic_cast<Gtk::Container*>(&widget)) {
    for (Gtk::Widget* child : container->get_children()) {
      if (hasOwnBackArrow(*child)) return true;
    }
  }
  return false;
}

PushedPageFrame::PushedPageFrame(Gtk::Widget& page)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL), page_(page), back_("arrow_back", std::string(kitTexts.en.back), [this] {
        // The group is looked up at each press, so the arrow acts on wherever the frame sits now;
        // outside a navigation the press does nothing.
        if (GActionGroup* group = navigationGroupOf(*this)) {
          g_action_group_activate_action(group, router::kNavigationBackAction, nullptr);
        }
      }) {
  set_name("PushedPageFrame");
  back_.set_name("PushedPageBack");
  topBar_.set_name("PushedPageTopBar");
  topBar_.set_size_request(-1, 56);
  topBar_.set_margin_start(8);
  topBar_.set_margin_end(8);
  topBar_.pack_start(back_, Gtk::PACK_SHRINK);
  // Keeps a `show_all()` from above from revealing the bar. It also stops that call from reaching
  // the arrow, which is why the arrow is shown by hand next.
  topBar_.set_no_show_all(true);
  back_.show();
  pack_start(topBar_, Gtk::PACK_SHRINK);
  pack_start(page, Gtk::PACK_EXPAND_WIDGET);
  page.show();
}

// The handlers carry a raw `this`, so they must be gone before the frame is.
PushedPageFrame::~PushedPageFrame() { follow(nullptr); }

void PushedPageFrame::follow(GActionGroup* group) {
  // A refresh started by the group's own signal ends here, so handlers are not swapped while they
  // run.
  if (group == followed_) return;
  if (followed_ != nullptr) {
    g_signal_handler_disconnect(followed_, addedHandler_);
    g_signal_handler_disconnect(followed_, removedHandler_);
    g_signal_handler_disconnect(followed_, enabledHandler_);
    g_object_unref(followed_);
    followed_ = nullptr;
  }
  if (group == nullptr) return;
  followed_ = G_ACTION_GROUP(g_object_ref(group));
  addedHandler_ = g_signal_connect(followed_, "action-added", G_CALLBACK(onActionChanged), this);
  removedHandler_ = g_signal_connect(followed_, "action-removed", G_CALLBACK(onActionChanged), this);
  enabledHandler_ = g_signal_connect(followed_, "action-enabled-changed", G_CALLBACK(onActionEnabledChanged), this);
}

void PushedPageFrame::onActionChanged(GActionGroup*, const char*, gpointer self) {
  static_cast<PushedPageFrame*>(self)->refresh();
}

void PushedPageFrame::onActionEnabledChanged(GActionGroup*, const char*, gboolean, gpointer self) {
  static_cast<PushedPageFrame*>(self)->refresh();
}

void PushedPageFrame::on_hierarchy_changed(Gtk::Widget* previousToplevel) {
  Gtk::Box::on_hierarchy_changed(previousToplevel);
  // The tooltip follows the language of the scope the page is placed in.
  const std::string tooltip(kitTextsOf(*this).back);
  back_.set_tooltip_text(tooltip);
  if (auto accessible = back_.get_accessible()) accessible->set_name(tooltip);
  refresh();
}

void PushedPageFrame::on_map() {
  // A screen that builds itself once placed has its own controls by now.
  refresh();
  Gtk::Box::on_map();
}

void PushedPageFrame::refresh() {
  GActionGroup* group = gobj() != nullptr ? navigationGroupOf(*this) : nullptr;
  follow(group);
  const bool backWanted = group != nullptr && g_action_group_has_action(group, router::kNavigationBackAction) &&
                          g_action_group_get_action_enabled(group, router::kNavigationBackAction);
  // The page is searched afresh on every refresh, since its content may have changed since the
  // last one.
  topBar_.set_visible(backWanted && !hasOwnBackArrow(page_));
}

}  // namespace qv
