#pragma once
// What a screen shows while it is not showing its data: an error with a retry, a retry in
// progress, a short inline load error, the end of a paged list, empty states with an icon or
// an illustration, loading placeholders, pull-to-refresh around a list, and the splash page.

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/eventbox.h>
#include <gtkmm/gesturedrag.h>
#include <gtkmm/overlay.h>
#include <gtkmm/scrolledwindow.h>

#include "platform/anim/animation_controller.h"
#include "platform/async/alive_token.h"
#include "platform/async/future.h"
#include "platform/async/timer.h"
#include "ui/kit/painters.h"
#include "ui/kit/palette_text.h"
#include "ui/kit/spinner.h"

namespace qv {

class ConnectionGate;

// The icon an error is shown with, by its kind: a network failure, a server failure, a
// refused sign-in, any other service error, and anything that is no service error.
std::string errorIconName(const std::exception_ptr& error);

class ErrorRetryView : public Gtk::Box {
 public:
  struct Options {
    std::function<void()> retry;            // no retry button without one
    std::optional<std::string> retryLabel;  // "Retry" when none
    std::optional<std::string> message;     // the error's own text when none
    bool compact = false;
  };
  ErrorRetryView(std::exception_ptr error, Options options);
  ~ErrorRetryView() override;

  const std::string& message() const { return message_; }
  const std::string& iconName() const { return icon_; }
  Gtk::Button* retryButton() const { return retry_; }
  // Present only for a network failure while the connection gate holds an action.
  Gtk::Button* checkConnectionButton() const { return check_; }

 protected:
  void on_hierarchy_changed(Gtk::Widget* previousToplevel) override;

 private:
  void rebuild();
  std::exception_ptr error_;
  Options options_;
  std::string message_;
  std::string icon_;
  Gtk::Button* retry_ = nullptr;
  Gtk::Button* check_ = nullptr;
  ConnectionGate* gate_ = nullptr;
  sigc::connection gateChanged_;
};

// Shows what its builder makes of (retrying, retry): after a press the retrying form stays
// while the owner passes the very same error token; a new token shows the plain form again.
class RetryGate : public Gtk::Box {
 public:
  using Builder = std::function<Gtk::Widget*(bool retrying, std::function<void()> retry)>;
  RetryGate(std::exception_ptr token, std::function<void()> retry, Builder builder);
  // The owner was rebuilt with this token (and retry action).
  void update(std::exception_ptr token, std::function<void()> retry);
  bool retrying() const;

 private:
  void rebuild();
  std::exception_ptr token_;
  std::function<void()> retry_;
  Builder builder_;
  bool pressed_ = false;
  std::exception_ptr remembered_;
  async::AliveToken alive_;
};

// An asynchronous value's error: the full error view with its retry, then, while retrying,
// the same view without a button above a 24 px progress ring. The token is the error itself.
class AsyncErrorPanel : public RetryGate {
 public:
  AsyncErrorPanel(std::exception_ptr error, std::function<void()> retry);
  void update(std::exception_ptr error, std::function<void()> retry) { RetryGate::update(error, std::move(retry)); }
};

// "Didn't load" with a retry, on one centred row.
class InlineLoadError : public Gtk::Box {
 public:
  explicit InlineLoadError(std::function<void()> retry);
  Gtk::Button& retryButton() { return retry_; }

 private:
  Gtk::Button retry_;
};

// What the end of a paged list reads from its state.
struct PagedListFlags {
  bool reachedEnd = false;
  bool loadingMore = false;
  bool loadMoreFailed = false;
};
template <class S>
PagedListFlags pagedListFlags(const S& state) {
  return {state.reachedEnd, state.loadingMore, state.loadMoreFailed};
}

class ShowMoreButton : public Gtk::Box {
 public:
  enum class Look { nothing, failed, loading, ready };
  ShowMoreButton(PagedListFlags state, std::function<void()> loadMore);
  template <class S>
  ShowMoreButton(const S& state, std::function<void()> loadMore)
      : ShowMoreButton(pagedListFlags(state), std::move(loadMore)) {}
  void update(PagedListFlags state);
  template <class S>
  void update(const S& state) {
    update(pagedListFlags(state));
  }
  Look look() const { return look_; }
  Gtk::Button* button() const { return button_; }
  InlineLoadError* inlineError() const { return inline_; }

 private:
  std::function<void()> loadMore_;
  Look look_ = Look::nothing;
  Gtk::Button* button_ = nullptr;
  InlineLoadError* inline_ = nullptr;
};

class EmptyStateView : public Gtk::Box {
 public:
  struct Options {
    std::optional<std::string> subtitle;
    std::optional<std::string> actionLabel;
    std::optional<std::string> actionIcon;
    std::function<void()> action;  // a label without one gives a disabled button
    bool compact = false;
  };
  EmptyStateView(std::string icon, std::string title, Options options);
  Gtk::Button* actionButton() const { return button_; }

 private:
  Gtk::Button* button_ = nullptr;
};

// The illustration of an empty list, painted in the colours of the widget's palette.
class EmptyStateIllustration : public PainterView<EmptyIllustrationPainter> {
 public:
  explicit EmptyStateIllustration(EmptyIllustration kind, double size = 140);

 protected:
  void on_style_updated() override;
  void on_hierarchy_changed(Gtk::Widget* previousToplevel) override;

 private:
  void restyle();
};

class IllustratedEmptyState : public Gtk::Box {
 public:
  IllustratedEmptyState(std::string title, EmptyIllustration kind, std::optional<std::string> subtitle = std::nullopt);
};

// Full-width shimmering bars, 8 px apart, in a scrolling list with 16 px around.
class SkeletonList : public Gtk::ScrolledWindow {
 public:
  explicit SkeletonList(int barCount = 6, double barHeight = 64);
  int barCount() const { return count_; }

 private:
  int count_;
  Gtk::Box column_;
};

// Pull-to-refresh around a scrolling list: a drag down from the list's top edge, or a scroll
// past it, brings the indicator down to 40 px; a completed pull gives the press pulse and runs
// the refresh, and the indicator stays until the refresh's future completes.
class RefreshIndicatorFrame : public Gtk::Overlay {
 public:
  static constexpr double kIndicatorRest = 40;
  // How far a pull must go before it refreshes.
  static constexpr double kTrigger = 80;
  using Refresh = std::function<async::Future<void>()>;
  RefreshIndicatorFrame(Refresh refresh, Gtk::ScrolledWindow& list);
  ~RefreshIndicatorFrame() override;

  bool refreshing() const { return refreshing_; }
  // The indicator's distance from the top edge now (0: hidden).
  double indicatorOffset() const { return offset_; }
  int refreshes() const { return refreshes_; }

 private:
  bool atTop() const;
  void pull(double distance);
  void letGo();
  void start();
  void place();

  Refresh refresh_;
  Gtk::ScrolledWindow* list_;
  Spinner indicator_;
  Glib::RefPtr<Gtk::GestureDrag> drag_;
  bool dragging_ = false;
  double pulled_ = 0;
  double offset_ = 0;
  bool refreshing_ = false;
  int refreshes_ = 0;
  async::Timer scrollSettle_;
  async::AliveToken alive_;
};

// A framed page's body as the account and wallet screens lay it out: a title bar (inset 20 and
// 8, 14 above and 10 below) over a vertically scrolling content column (16 px at the sides)
// inside a pull-to-refresh frame, all packed into `page`. The frame it returns runs `refresh`.
std::unique_ptr<RefreshIndicatorFrame> packTitledRefreshColumn(Gtk::Box& page, Gtk::Box& appBar, Gtk::Label& title,
                                                               Gtk::ScrolledWindow& scroller, Gtk::Box& content,
                                                               int contentTop, int contentBottom,
                                                               RefreshIndicatorFrame::Refresh refresh);

// The page shown while the application decides where to go: the brand mark centred, and a
// small progress ring 82 px below the centre that fades in only after 2 s on screen.
class SplashScreen : public Gtk::Overlay {
 public:
  static constexpr std::chrono::seconds kSpinnerDelay{2};
  static constexpr std::chrono::milliseconds kSpinnerFade{250};
  // `mark` is the logo mark (the sign-in area's); the page takes it.
  explicit SplashScreen(Gtk::Widget* mark);
  ~SplashScreen() override;
  bool showSpinner() const { return showSpinner_; }
  double spinnerOpacity() const { return fade_->value(); }
  Spinner& spinner() { return spinner_; }

 protected:
  void on_map() override;
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;

 private:
  Gtk::Widget* mark_;
  Spinner spinner_;
  std::unique_ptr<anim::AnimationController> fade_;
  bool showSpinner_ = false;
  bool started_ = false;
  async::Timer timer_;
};

}  // namespace qv
