/*
 * Shows a single post and follows its provider from loading to the post or an error. The
 * constructor only lays out the bar and the empty scroller; loading starts in
 * on_hierarchy_changed(), once the interface texts can be found above the screen. From then on
 * each new state goes to show(), which rebuilds the content from nothing.
 */
#include "features/account/news/news_item_screen.h"

#include <chrono>
#include <utility>

#include "features/account/news/news_feed_screen.h"
#include "features/account/news/news_texts.h"
#include "shell/l10n/app_l.h"
#include "shell/l10n/formatters.h"
#include "ui/kit/kit_texts.h"

namespace qv {

// The day comes from the post's local midnight compared with `now`, the hours from the post
// itself: 18:40 on 20 December 2026, seen in January 2027, gives "20 December 2026, 18:40".
std::string newsDateLine(const AppL& texts, ApiTime time, const std::string& locale, async::WallTime now) {
  const auto wall = std::chrono::time_point_cast<async::WallTime::duration>(time);
  return dayGroupLabel(texts, localMidnight(wall), locale, now) + ", " + newsTimeText(time, locale);
}

// The title stays empty and the arrow's tooltip English until the screen is placed under the
// texts.
NewsItemScreen::NewsItemScreen(state::ProviderContainer& container, std::int64_t id, NewsItemNavigation navigation)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0),
      container_(container),
      id_(id),
      navigation_(std::move(navigation)),
      back_("arrow_back", std::string(kitTexts.en.back), [this] { goBack(); }),
      title_("", {.size = 18, .weight = 700}) {
  set_name("NewsItemScreen");
  get_style_context()->add_class("qv-background");
  appBar_.set_margin_start(8);
  appBar_.set_margin_end(8);
  appBar_.set_margin_top(8);
  appBar_.set_margin_bottom(6);
  appBar_.pack_start(back_, Gtk::PACK_SHRINK);
  title_.set_xalign(0);
  title_.set_valign(Gtk::ALIGN_CENTER);
  appBar_.pack_start(title_, Gtk::PACK_EXPAND_WIDGET);
  pack_start(appBar_, Gtk::PACK_SHRINK);
  scroller_.set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  scroller_.set_vexpand(true);
  content_.set_margin_start(16);
  content_.set_margin_end(16);
  content_.set_margin_bottom(40);
  scroller_.add(content_);
  pack_start(scroller_, Gtk::PACK_EXPAND_WIDGET);
  show_all();
}

// Ends the subscription first, so no state can reach show() while the widgets are going away.
NewsItemScreen::~NewsItemScreen() { post_ = {}; }

// A missing canPop counts as no page below. When canPop says yes, the feed is never opened, even
// if pop is empty.
void NewsItemScreen::goBack() {
  if (navigation_.canPop && navigation_.canPop()) {
    if (navigation_.pop) navigation_.pop();
    return;
  }
  if (navigation_.go) navigation_.go("/news");
}

void NewsItemScreen::on_hierarchy_changed(Gtk::Widget* previousToplevel) {
  Gtk::Box::on_hierarchy_changed(previousToplevel);
  const AppL* l10n = findAppLOf(*this);
  // GTK calls this at every move in the widget tree, also on leaving a window, so the filling
  // waits for the texts and happens once.
  if (filled_ || l10n == nullptr) return;
  filled_ = true;
  title_.setText(std::string(newsTexts.pick(*l10n).title));
  back_.set_tooltip_text(std::string(kitTexts.pick(*l10n).back));
  // Firing at once calls show() from inside listen(), which therefore comes last: show() needs the
  // texts found above.
  post_ = container_.listen(
      newsItemProvider(id_), [this](const state::AsyncValue<NewsItem>& next) { show(next); }, {.fireImmediately = true});
}

void NewsItemScreen::clear() {
  // Destroying the children leaves card_ and error_ dangling, hence the resets that follow.
  for (Gtk::Widget* child : content_.get_children()) gtk_widget_destroy(child->gobj());
  card_ = nullptr;
  error_ = nullptr;
}

void NewsItemScreen::show(const state::AsyncValue<NewsItem>& state) {
  clear();
  const NewsItem* item = state.valueOrNull();
  // The value is looked at before the error, so a state that carries both keeps the post on
  // screen.
  if (item == nullptr) {
    if (state.hasError()) {
      look_ = Look::failed;
      // Retry only invalidates the provider; the reload comes back through the subscription.
      error_ = Gtk::manage(new ErrorRetryView(state.error(), {.retry = [this] { container_.invalidate(newsItemProvider(id_)); }}));
      error_->set_margin_top(60);
      content_.pack_start(*error_, Gtk::PACK_SHRINK);
    } else {
      look_ = Look::loading;
      auto* spinner = Gtk::manage(new Spinner());
      spinner->set_halign(Gtk::ALIGN_CENTER);
      spinner->set_margin_top(120);
      content_.pack_start(*spinner, Gtk::PACK_SHRINK);
    }
    content_.show_all();
    return;
  }
  look_ = Look::post;
  const AppL& l10n = appLOf(*this);
  card_ = Gtk::manage(new NewsCard(*item,
                                   newsDateLine(l10n, newsDate(*item), l10n.localeName(), async::currentClock().now()), 24));
  content_.pack_start(*card_, Gtk::PACK_SHRINK);
  content_.show_all();
}

}  // namespace qv
