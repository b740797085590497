/*
 * Builds the frame around a picker's list and keeps it in step with the category. The constructor
 * lays out the parts and wires each control to an optional callback in the options, so the frame
 * holds no list and filters nothing itself. The owner calls follow with each profile; it updates
 * the title, the clear button and the banner, or hides the frame and schedules one step back when
 * the category is gone. User input flows the other way: the field's text is normalised first and
 * reported only when the resulting query differs.
 */
#include "features/routing/picker/app_picker_scaffold.h"

#include <glibmm/main.h>

#include <algorithm>

#include "features/routing/picker/app_picker_model.h"
#include "features/routing/picker/app_picker_widgets.h"
#include "features/routing/picker/picker_texts.h"
#include "ui/kit/buttons.h"
#include "ui/kit/notice_card.h"

namespace qv {

// ---- PickerTabBar ----

PickerTabBar::PickerTabBar(std::vector<std::string> labels, std::function<void(int)> onSelect)
    : Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 0), onSelect_(std::move(onSelect)) {
  set_name("PickerTabBar");
  set_homogeneous(true);
  for (std::size_t i = 0; i < labels.size(); ++i) {
    auto* button = Gtk::manage(new Gtk::Button());
    button->set_name(i == 0 ? "PickerTabInstalled" : "PickerTabRunning");
    button->get_style_context()->add_class("qv-tab-item");
    auto* column = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 6));
    auto* label = Gtk::manage(new PaletteLabel(labels[i], {.size = 14, .weight = 600}));
    label->set_ellipsize(Pango::ELLIPSIZE_END);
    column->pack_start(*label, Gtk::PACK_SHRINK);
    auto* underline = Gtk::manage(new TintedSurface({.fill = PaletteColour(&AppPalette::textPrimary), .radius = 1}));
    underline->set_size_request(-1, 2);
    column->pack_start(*underline, Gtk::PACK_SHRINK);
    button->add(*column);
    // Captured by value, because the loop variable is gone by the time of a click.
    const int index = static_cast<int>(i);
    button->signal_clicked().connect([this, index] {
      if (onSelect_) onSelect_(index);
    });
    // tabs_ and underlines_ grow together; select relies on the same index in both.
    tabs_.push_back(button);
    underlines_.push_back(underline);
    pack_start(*button, Gtk::PACK_EXPAND_WIDGET);
  }
  show_all();
  // Marks the first tab without calling onSelect_, so the owner is not told of the initial choice.
  select(0);
}

// Changes only the look and selected_. A click merely reports its index, and the owner of the bar
// calls this to move the mark. An index outside the tabs leaves them all dimmed.
void PickerTabBar::select(int index) {
  selected_ = index;
  for (std::size_t i = 0; i < tabs_.size(); ++i) {
    const bool on = static_cast<int>(i) == index;
    // Opacity instead of hiding: the two pixels stay reserved, so the labels do not move when the
    // choice changes.
    underlines_[i]->set_opacity(on ? 1.0 : 0.0);
    tabs_[i]->set_opacity(on ? 1.0 : 0.6);
  }
}

// ---- AppPickerScaffold ----

AppPickerScaffold::AppPickerScaffold(const PickerTexts& texts, PickerNavigation navigation, Options options)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 12),
      texts_(texts),
      navigation_(std::move(navigation)),
      options_(std::move(options)),
      title_("", {.size = 18, .weight = 700}) {
  set_name("AppPickerScaffold");
  appBar_.set_margin_start(8);
  appBar_.set_margin_end(8);
  appBar_.set_margin_top(8);
  // The member is read, since the parameter has been moved from; the same goes for options_ below.
  if (navigation_.back) {
    appBar_.pack_start(*Gtk::manage(new RoundIconButton("arrow_back", std::string(texts.back), navigation_.back)),
                       Gtk::PACK_SHRINK);
  }
  title_.set_name("PickerTitle");
  title_.set_xalign(0);
  title_.set_ellipsize(Pango::ELLIPSIZE_END);
  title_.set_margin_start(4);
  appBar_.pack_start(title_, Gtk::PACK_EXPAND_WIDGET);
  clear_.set_name("PickerClear");
  clear_.get_style_context()->add_class("qv-text-button");
  clear_.add(*Gtk::manage(new PaletteLabel(std::string(texts.clear), {.size = 14, .weight = 600, .colour = &AppPalette::danger})));
  clear_.signal_clicked().connect([this] {
    if (options_.onClear) options_.onClear();
  });
  // Shown only while the category has apps, whatever shows the window.
  clear_.get_child()->show();
  // Keeps the show_all at the end of the constructor, or one on the window, from revealing the
  // button; follow alone decides. show_all passes over its label too, which is why that is shown
  // separately.
  clear_.set_no_show_all(true);
  appBar_.pack_start(clear_, Gtk::PACK_SHRINK);
  pack_start(appBar_, Gtk::PACK_SHRINK);

  if (!options_.tabs.empty()) {
    // The callback uses tabBar_, which is assigned only after the bar is constructed. That works
    // because the bar's constructor does not call it; the first call can come only from a click.
    tabBar_ = Gtk::manage(new PickerTabBar(options_.tabs, [this](int index) {
      // The mark moves before the owner hears of it, so onTab already sees the new tab as
      // selected.
      tabBar_->select(index);
      if (options_.onTab) options_.onTab(index);
    }));
    tabBar_->set_margin_start(16);
    tabBar_->set_margin_end(16);
    pack_start(*tabBar_, Gtk::PACK_SHRINK);
  }

  bannerSlot_.set_margin_start(16);
  bannerSlot_.set_margin_end(16);
  pack_start(bannerSlot_, Gtk::PACK_SHRINK);

  search_.set_name("PickerSearch");
  search_.set_placeholder_text(options_.searchHint);
  search_.set_icon_from_icon_name("edit-find-symbolic", Gtk::ENTRY_ICON_PRIMARY);
  search_.set_margin_start(16);
  search_.set_margin_end(16);
  search_.signal_changed().connect([this] {
    const std::string text = search_.get_text();
    // The clear button stands in the field while it holds a text.
    if (text.empty()) {
      search_.unset_icon(Gtk::ENTRY_ICON_SECONDARY);
    } else if (!search_.get_icon_name(Gtk::ENTRY_ICON_SECONDARY).size()) {
      search_.set_icon_from_icon_name("edit-clear-symbolic", Gtk::ENTRY_ICON_SECONDARY);
      search_.set_icon_tooltip_text(std::string(texts_.clear), Gtk::ENTRY_ICON_SECONDARY);
    }
    // "fire" and then "fire " both give "fire", so the added blank does not make the owner filter
    // again. The icon above goes by the raw text, so a field with only blanks still has its clear
    // button.
    const std::string query = pickerQueryOf(text);
    if (query == query_) return;
    query_ = query;
    if (options_.onQuery) options_.onQuery(query_);
  });
  search_.signal_icon_release().connect([this](Gtk::EntryIconPosition position, const GdkEventButton*) {
    // Emptying the field raises the changed signal, and the handler above then removes the icon
    // and reports the empty query.
    if (position == Gtk::ENTRY_ICON_SECONDARY) search_.set_text("");
  });
  pack_start(search_, Gtk::PACK_SHRINK);

  systemRow_.set_margin_start(20);
  systemRow_.set_margin_end(16);
  auto* systemLabel = Gtk::manage(new PaletteLabel(std::string(texts.showSystem), {.size = 14}));
  systemLabel->set_xalign(0);
  systemLabel->set_line_wrap(true);
  systemRow_.pack_start(*systemLabel, Gtk::PACK_EXPAND_WIDGET);
  system_.set_name("PickerShowSystem");
  system_.set_valign(Gtk::ALIGN_CENTER);
  // Follows the property rather than a click, so a change made from code is reported as well.
  system_.property_active().signal_changed().connect([this] {
    if (options_.onShowSystem) options_.onShowSystem(system_.get_active());
  });
  systemRow_.pack_start(system_, Gtk::PACK_SHRINK);
  pack_start(systemRow_, Gtk::PACK_SHRINK);

  body_.set_vexpand(true);
  pack_start(body_, Gtk::PACK_EXPAND_WIDGET);
  show_all();
}

// The returned pointer reaches into the given profile and is good only as long as that profile's
// categories stay as they are; a caller that needs the category longer must copy it.
const RoutingCategory* AppPickerScaffold::follow(const RoutingProfile& profile, const std::string& categoryId) {
  const auto at = std::find_if(profile.categories.begin(), profile.categories.end(),
                               [&](const RoutingCategory& c) { return c.id == categoryId; });
  if (categoryId.empty() || at == profile.categories.end()) {
    // Deleted meanwhile, or never there: nothing to show, and back, once.
    set_visible(false);
    // Each later profile without the category comes through here again; without the flag each
    // would queue another step back and leave more than this page.
    if (!askedToClose_) {
      askedToClose_ = true;
      // Leaving waits for the idle loop, so the page is not popped while its caller is still in
      // follow. The guard ties the callback to alive_, as the frame may be gone before it runs.
      Glib::signal_idle().connect_once(alive_.handle().guard([this] {
        // A page already taken off the navigator (still held elsewhere) is in no window: its
        // back would pop whatever page shows now.
        if (!get_toplevel()->get_is_toplevel()) return;
        if (navigation_.canPop && navigation_.canPop() && navigation_.back) navigation_.back();
      }));
    }
    return nullptr;
  }
  // Undoes the hiding above if the category is back in a later profile.
  set_visible(true);
  title_.setText(at->name.empty() ? std::string(texts_.selectApps) : at->name);
  clear_.set_visible(!at->apps.empty());
  // bannerAction_ starts unset, so the first category found always gets a banner; after that only
  // a different action replaces it, not each change to the apps.
  if (bannerAction_ != at->action) {
    bannerAction_ = at->action;
    // The slot holds the managed banner, so the old pointer must not be used after this; banner_
    // is set anew at once.
    if (banner_) bannerSlot_.remove(*banner_);
    banner_ = Gtk::manage(new CategoryActionBanner(at->action, texts_));
    bannerSlot_.pack_start(*banner_, Gtk::PACK_SHRINK);
    // The constructor's show_all ran before this banner existed.
    banner_->show_all();
  }
  return &*at;
}

}  // namespace qv
