/*
 * Shows a danger notice while the watched provider holds true, and hides it for false or while
 * there is no value. The constructor builds the card once and then listens; each value goes
 * through setShown, which also sets whether the widget takes space. The texts come from the
 * language scope around the widget, so applyTexts runs both on showing and on entering a window,
 * and whichever happens last fills the labels.
 */
#include "shell/app/data_folder_banner.h"

#include <fmt/format.h>

#include "shell/app/shell_inputs.h"
#include "shell/l10n/app_l.h"
#include "shell/theme/app_theme.h"

namespace qv {

DataFolderBanner::DataFolderBanner(state::ProviderContainer& container, std::function<void(const std::string&)> push,
                                   Margin margin)
    : push_(std::move(push)) {
  set_transition_type(Gtk::REVEALER_TRANSITION_TYPE_NONE);
  set_margin_start(margin.left);
  set_margin_top(margin.top);
  set_margin_end(margin.right);
  set_margin_bottom(margin.bottom);
  set_name("DataFolderBanner");

  card_.get_style_context()->add_class("qv-notice-card");
  card_.get_style_context()->add_class("qv-notice-danger");
  card_.set_border_width(14);
  icon_.set_text("folder_off");
  icon_.get_style_context()->add_class("qv-icon");
  icon_.get_style_context()->add_class("qv-notice-icon");
  // Pango markup counts size in 1024ths of a point, so 22 * PANGO_SCALE gives 22528, which is 22
  // points.
  icon_.set_markup(fmt::format("<span size=\"{}\">folder_off</span>", 22 * PANGO_SCALE));
  icon_.set_valign(Gtk::ALIGN_START);
  title_.get_style_context()->add_class(textRoleClass(TextRole::titleSmall));
  title_.get_style_context()->add_class("qv-notice-title");
  body_.get_style_context()->add_class(textRoleClass(TextRole::bodyMedium));
  for (auto* label : {&title_, &body_}) {
    label->set_xalign(0);
    label->set_line_wrap(true);
    label->set_max_width_chars(50);
  }
  action_.get_style_context()->add_class("qv-outlined");
  action_.set_halign(Gtk::ALIGN_START);
  action_.signal_clicked().connect([this] {
    if (push_) push_("/debug/logs");
  });
  column_.pack_start(title_, false, false);
  column_.pack_start(body_, false, false);
  column_.pack_start(action_, false, false);
  card_.pack_start(icon_, false, false);
  card_.pack_start(column_, true, true);
  add(card_);
  // Shows the card and its contents only; the banner's own visibility is left to setShown.
  card_.show_all();

  // This stays last: fireImmediately runs setShown before the constructor returns, when the card
  // must already be complete.
  subscription_ = container.listen(
      dataRootFailedProvider,
      [this](const state::AsyncValue<bool>& failed) { setShown(failed.hasValue() && failed.value()); },
      {.fireImmediately = true});
}

// The listener captures this, so it must not outlive the widget.
DataFolderBanner::~DataFolderBanner() { subscription_.cancel(); }

void DataFolderBanner::setShown(bool shown) {
  shown_ = shown;
  set_reveal_child(shown);
  // Hidden, it takes no space at all.
  set_visible(shown);
  if (shown) applyTexts();
}

void DataFolderBanner::on_hierarchy_changed(Gtk::Widget* previousToplevel) {
  Gtk::Revealer::on_hierarchy_changed(previousToplevel);
  applyTexts();
}

void DataFolderBanner::applyTexts() {
  // Not inside the root yet: the texts come when it is placed.
  const AppL* texts = findAppLOf(*this);
  if (!texts) return;
  title_.set_text(texts->dataFolderTitle());
  body_.set_text(texts->dataFolderBody());
  action_.set_label(texts->dataFolderAction());
}

}  // namespace qv
