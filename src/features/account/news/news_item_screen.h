#pragma once
// One news post at "/news/:id": the post on its own with its day and time. Its back arrow
// goes back where there is a page to go back to, else to the feed.
//
//   auto* screen = new NewsItemScreen(container, 12, {.canPop = ..., .pop = ..., .go = ...});

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include <gtkmm/box.h>
#include <gtkmm/scrolledwindow.h>

#include "features/account/news/news_api.h"
#include "platform/async/clock.h"
#include "platform/async/subscription.h"
#include "platform/state/state.h"
#include "ui/kit/buttons.h"
#include "ui/kit/palette_text.h"
#include "ui/kit/rich_text/news_card.h"
#include "ui/kit/spinner.h"
#include "ui/kit/status_views.h"

namespace qv {

class AppL;

struct NewsItemNavigation {
  std::function<bool()> canPop;
  std::function<void()> pop;
  std::function<void(const std::string&)> go;
};

// "Today, 09:05", "3 March 2024, 18:40": the post's local day and time, "today" being the
// day of `now`.
std::string newsDateLine(const AppL& texts, ApiTime time, const std::string& locale, async::WallTime now);

class NewsItemScreen : public Gtk::Box {
 public:
  enum class Look { loading, failed, post };
  NewsItemScreen(state::ProviderContainer& container, std::int64_t id, NewsItemNavigation navigation);
  ~NewsItemScreen() override;

  std::int64_t id() const { return id_; }
  Look look() const { return look_; }
  RoundIconButton& backButton() { return back_; }
  PaletteLabel& titleLabel() { return title_; }
  NewsCard* card() const { return card_; }
  ErrorRetryView* errorView() const { return error_; }
  void goBack();

 protected:
  void on_hierarchy_changed(Gtk::Widget* previousToplevel) override;

 private:
  void show(const state::AsyncValue<NewsItem>& state);
  void clear();

  state::ProviderContainer& container_;
  std::int64_t id_;
  NewsItemNavigation navigation_;
  bool filled_ = false;
  Look look_ = Look::loading;
  Gtk::Box appBar_{Gtk::ORIENTATION_HORIZONTAL, 4};
  RoundIconButton back_;
  PaletteLabel title_;
  Gtk::ScrolledWindow scroller_;
  Gtk::Box content_{Gtk::ORIENTATION_VERTICAL, 0};
  NewsCard* card_ = nullptr;
  ErrorRetryView* error_ = nullptr;
  async::Subscription post_;
};

}  // namespace qv
