/*
 * Shows the news feed as cards grouped by day, with a button for the next page. Once the widget
 * sits in a tree that supplies the translations, it subscribes to the feed provider, and every
 * state that arrives rebuilds the content from scratch. Retry, refresh and the next page act on
 * the provider, and their results come back through that same subscription.
 */
#include "features/account/news/news_feed_screen.h"

#include <chrono>
#include <utility>

#include "features/account/news/news_texts.h"
#include "platform/async/clock.h"
#include "platform/async/launch.h"
#include "platform/intl/intl.h"
#include "platform/state/refresh_and_wait.h"
#include "shell/l10n/app_l.h"
#include "shell/l10n/formatters.h"
#include "ui/kit/badges.h"
#include "ui/kit/cards.h"

namespace qv {

namespace {

// Posts are grouped by the same moment that is printed on their cards, so a card cannot land under
// another day's header.
async::WallTime wallTimeOf(const NewsItem& item) {
  return std::chrono::time_point_cast<async::WallTime::duration>(newsDate(item));
}

}  // namespace

std::string newsTimeText(ApiTime time, const std::string& locale) {
  return intl::formatDateSkeleton(std::chrono::time_point_cast<std::chrono::system_clock::duration>(time), "Hm", locale);
}

NewsFeedScreen::NewsFeedScreen(state::ProviderContainer& container)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0), container_(container), title_("", {.size = 18, .weight = 700}) {
  set_name("NewsFeedScreen");
  get_style_context()->add_class("qv-background");
  refresh_ = packTitledRefreshColumn(*this, appBar_, title_, scroller_, content_, 0, 40, [this] { return refresh(); });
  show_all();
}

// Ends the subscription before the members are destroyed, so no late state reaches show() on a
// half-destroyed screen.
NewsFeedScreen::~NewsFeedScreen() { feed_ = {}; }

void NewsFeedScreen::on_hierarchy_changed(Gtk::Widget* previousToplevel) {
  Gtk::Box::on_hierarchy_changed(previousToplevel);
  const AppL* l10n = findAppLOf(*this);
  // GTK also calls this when the widget is moved or taken out of its window; filled_ keeps the
  // set-up to one run, and without translations it waits for a later call.
  if (filled_ || l10n == nullptr) return;
  filled_ = true;
  locale_ = l10n->localeName();
  title_.setText(std::string(newsTexts.pick(*l10n).title));
  // fireImmediately runs show() from within this call, so locale_ has to be set already.
  feed_ = container_.listen(
      newsFeedProvider, [this](const state::AsyncValue<PagedListState<NewsItem>>& next) { show(next); },
      {.fireImmediately = true});
}

void NewsFeedScreen::clear() {
  for (Gtk::Widget* child : content_.get_children()) gtk_widget_destroy(child->gobj());
  // The lists and pointers refer to the widgets just destroyed and must be emptied along with
  // them.
  days_.clear();
  cards_.clear();
  showMore_ = nullptr;
  error_ = nullptr;
}

void NewsFeedScreen::show(const state::AsyncValue<PagedListState<NewsItem>>& state) {
  clear();
  const AppL& l10n = appLOf(*this);
  const PagedListState<NewsItem>* feed = state.valueOrNull();
  // An error takes over the screen only when there are no posts; with posts at hand the list
  // stays, as after a failed refresh.
  if (feed == nullptr || (feed->items.empty() && state.hasError())) {
    if (state.hasError()) {
      look_ = Look::failed;
      error_ = Gtk::manage(new ErrorRetryView(state.error(), {.retry = [this] { container_.invalidate(newsFeedProvider); }}));
      error_->set_margin_top(60);
      content_.pack_start(*error_, Gtk::PACK_SHRINK);
    } else {
      look_ = Look::loading;
      for (int i = 0; i < 3; ++i) {
        auto* block = Gtk::manage(new SkeletonBox(-1, 320, 20));
        block->set_margin_bottom(8);
        content_.pack_start(*block, Gtk::PACK_SHRINK);
      }
    }
    content_.show_all();
    return;
  }
  if (feed->items.empty()) {
    look_ = Look::empty;
    auto* empty = Gtk::manage(new IllustratedEmptyState(std::string(newsTexts.pick(l10n).empty), EmptyIllustration::news));
    empty->set_margin_top(80);
    content_.pack_start(*empty, Gtk::PACK_SHRINK);
    content_.show_all();
    return;
  }
  look_ = Look::posts;
  // One "now" for every label of this showing, from the client's clock.
  const async::WallTime now = async::currentClock().now();
  for (const auto& group : groupByDay(feed->items, wallTimeOf)) {
    const std::string label = dayGroupLabel(l10n, group.day, locale_, now);
    days_.push_back(label);
    auto* header = Gtk::manage(new SectionHeader(label));
    // The label was added just above, so a size of 1 means the first header, which needs less room
    // on top.
    header->set_margin_top(days_.size() == 1 ? 4 : 16);
    content_.pack_start(*header, Gtk::PACK_SHRINK);
    for (const auto& item : group.items) {
      // Titles are plain text; only the content is drawn as rich text.
      auto* card = Gtk::manage(new NewsCard(item, newsTimeText(newsDate(item), locale_), 18));
      cards_.push_back(card);
      auto* surface = Gtk::manage(new SurfaceCard(*card, {.insetH = 0, .insetV = 0}));
      surface->set_margin_bottom(10);
      content_.pack_start(*surface, Gtk::PACK_SHRINK);
    }
  }
  showMore_ = Gtk::manage(new ShowMoreButton(*feed, [this] {
    // Not awaited: the new page, or its failure, arrives as a new state and redraws the list.
    async::spawn(container_.read(newsFeedProvider.notifier())->loadNextPage());
  }));
  content_.pack_start(*showMore_, Gtk::PACK_SHRINK);
  content_.show_all();
}

async::Future<void> NewsFeedScreen::refresh() { return state::refreshAndWait(container_, newsFeedProvider); }

}  // namespace qv
