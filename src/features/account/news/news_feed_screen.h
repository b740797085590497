#pragma once
// The news feed at "/news": the posts by local day, each on its own card, 20 more a press of
// "Show more"; a pull loads the feed again from the top.
//
//   auto* screen = new NewsFeedScreen(container);

#include <memory>
#include <string>
#include <vector>

#include <gtkmm/box.h>
#include <gtkmm/scrolledwindow.h>

#include "features/account/news/news_api.h"
#include "platform/async/subscription.h"
#include "platform/state/state.h"
#include "ui/kit/palette_text.h"
#include "ui/kit/rich_text/news_card.h"
#include "ui/kit/status_views.h"

namespace qv {

// "09:05": a post's local hours and minutes in the locale's 24-hour form.
std::string newsTimeText(ApiTime time, const std::string& locale);

class NewsFeedScreen : public Gtk::Box {
 public:
  enum class Look { loading, failed, posts, empty };
  explicit NewsFeedScreen(state::ProviderContainer& container);
  ~NewsFeedScreen() override;

  async::Future<void> refresh();

  Look look() const { return look_; }
  PaletteLabel& titleLabel() { return title_; }
  RefreshIndicatorFrame& refreshFrame() { return *refresh_; }
  Gtk::ScrolledWindow& scroller() { return scroller_; }
  const std::vector<std::string>& dayLabels() const { return days_; }
  const std::vector<NewsCard*>& cards() const { return cards_; }
  ShowMoreButton* showMore() const { return showMore_; }
  ErrorRetryView* errorView() const { return error_; }

 protected:
  void on_hierarchy_changed(Gtk::Widget* previousToplevel) override;

 private:
  void show(const state::AsyncValue<PagedListState<NewsItem>>& state);
  void clear();

  state::ProviderContainer& container_;
  std::string locale_;
  bool filled_ = false;
  Look look_ = Look::loading;
  Gtk::Box appBar_{Gtk::ORIENTATION_HORIZONTAL, 0};
  PaletteLabel title_;
  Gtk::ScrolledWindow scroller_;
  Gtk::Box content_{Gtk::ORIENTATION_VERTICAL, 0};
  std::vector<std::string> days_;
  std::vector<NewsCard*> cards_;
  ShowMoreButton* showMore_ = nullptr;
  ErrorRetryView* error_ = nullptr;
  std::unique_ptr<RefreshIndicatorFrame> refresh_;
  async::Subscription feed_;
};

}  // namespace qv
