// The news feed at "/news" over 200 posts of the fake service: the milliseconds from building
// the screen to its first painted frame with the first 20 posts, then, once every page is
// loaded through "Show more", the frame times of scrolling through all 200 cards; beside the
// floor: a plain column of labels holding the same titles and texts, shown and scrolled alike.
// The sign-in keeps its tokens in memory. Run under a display:
//
//   xvfb-run -a build/bench/news_feed

#include <gtkmm.h>
#include "qv_build_paths.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "auth/session/session_controller.h"
#include "features/account/news/news_api.h"
#include "features/account/news/news_feed_screen.h"
#include "frame_timing.h"
#include "platform/async/async.h"
#include "platform/async/launch.h"
#include "service/realtime/realtime_client.h"
#include "service/secure_storage/secure_storage.h"
#include "service/tokens/token_store.h"
#include "shell/l10n/app_l.h"
#include "support/app_container.h"
#include "support/fake_service/fake_news.h"
#include "support/fake_service/fake_service.h"
#include "support/memory_secure_storage.h"
#include "ui/kit/app_palette.h"
#include "ui/kit/fonts.h"
#include "ui/kit/overlay_host.h"

namespace {

using namespace qv;
using namespace std::chrono_literals;
using bench::FrameClock;
using bench::median;
using bench::msUntilPainted;
using bench::percentile;
using bench::scrollFrames;

constexpr int kPosts = 200;
// Not passed to the feed: it is the number of cards awaited before the first frame is timed, and
// the size of the plain column's first batch.
constexpr int kFirstPage = 20;
constexpr double kScrollStep = 90;

struct Post {
  std::string title;
  std::string content;
  std::string at;
};

// Five posts a day, newest first; bodies in Markdown and in light HTML, as the service sends.
std::vector<Post> postsOf(int count) {
  std::vector<Post> posts;
  const std::time_t now = std::time(nullptr);
  for (int i = 0; i < count; ++i) {
    // Posts lie 5 hours apart going back from now, so post 0 is the newest and post 199 is 995
    // hours old.
    const std::time_t at = now - static_cast<std::time_t>(i) * 5 * 3600;
    std::tm utc{};
    gmtime_r(&at, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    // Odd posts get the HTML body and even ones the Markdown body, so both forms appear within
    // every page. The count in the Markdown text runs from 2 to 8.
    std::string content =
        i % 2 ? fmt::format("<p>Release {}: connecting takes <b>less time</b>, and the <i>location list</i> "
                            "loads in the background.</p><p>Details on <a href=\"https://quorvane.example/n/{}\">"
                            "our site</a>.</p>",
                            i, i)
              : fmt::format("We added **{} new locations** across Europe and Asia.\n\n- faster sign-in\n- fewer "
                            "reconnects\n\nRead more at [our site](https://quorvane.example/n/{}).",
                            i % 7 + 2, i);
    // Titles count down as posts get older: post 0 is "Update 200" and post 199 is "Update 1",
    // which holds as long as the caller asks for kPosts posts.
    posts.push_back({fmt::format("Update {}: new locations and a faster connect", kPosts - i), std::move(content), text});
  }
  return posts;
}

// Runs the main loop by hand until the condition holds. Each iteration blocks until there is
// something to dispatch, and the limit is checked only between iterations. A timeout returns just
// like success, so a caller that cares has to test its condition again.
void pumpUntil(const std::function<bool()>& done) {
  const auto limit = FrameClock::now() + 120s;
  while (!done() && FrameClock::now() < limit) g_main_context_iteration(nullptr, TRUE);
}

struct Figures {
  double firstFrame = 0;       // ms from building to the first frame with the first page
  std::vector<double> frames;  // ms per scroll frame over every post
};

// The window is allocated with plain new and has no parent to own it, so the caller has to delete
// it.
Gtk::Window& benchWindow() {
  auto* window = new Gtk::Window();
  window->set_default_size(480, 900);
  return *window;
}

// Signs in against the fake service, then times the real screen. Everything that is not the feed
// itself, from the session to the mapped window, is finished before the clock starts, so the
// first-frame figure covers only building the screen, getting its first page and painting it.
Figures feedFigures(const std::vector<Post>& posts) {
  test::FakeService service;
  test::FakeNews news{service};
  for (std::size_t i = 0; i < posts.size(); ++i) {
    news.addPost(test::FakeNews::post(static_cast<std::int64_t>(i + 1), posts[i].title, posts[i].at, std::nullopt,
                                      posts[i].content));
  }
  auto storage = std::make_shared<test::MemorySecureStorage>();
  // Taken from the system clock because the session is given a time in seconds since the epoch,
  // here one hour ahead. FrameClock serves only for measuring intervals.
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
  const auto pair = service.startSession(now.count() + 3600);
  // The tokens have to be in the storage before app.start(), which is given the same storage
  // object, so that the session can come up signed in without a sign-in form.
  async::runUntil(TokenStore(storage, nullptr).saveTokens({pair.access, pair.refresh}), 20s);
  test::AppContainer app{"qv-news-bench-", {.service = &service}};
  // The constant random source removes one cause of variation between runs.
  state::ProviderContainer& c =
      app.start({secureStorageProvider.overrideWithValue(std::shared_ptr<SecureStorage>(storage)),
                 realtimeRandomProvider.overrideWithValue(RealtimeClient::RandomSource([] { return 0.0; }))});
  pumpUntil([&] {
    const auto& s = c.read(sessionProvider);
    return s.hasValue() && s.value().kind() == AuthKind::signedIn;
  });

  Figures out;
  Gtk::Window& window = benchWindow();
  auto* host = Gtk::manage(new OverlayHost());
  setPaletteScope(*host, AppPalette::light());
  setAppLScope(*host, appLEn());
  window.add(*host);
  window.show_all();
  while (!window.get_mapped()) g_main_context_iteration(nullptr, TRUE);

  // Started before the constructor, so the cost of creating the screen's widgets is part of the
  // figure.
  const auto started = FrameClock::now();
  auto* screen = Gtk::manage(new NewsFeedScreen(c));
  host->setView(*screen);
  host->show_all();
  pumpUntil([&] { return screen->cards().size() >= kFirstPage; });
  out.firstFrame = msUntilPainted(window, started);

  // Loads one page at a time and waits for the cards to grow before asking for the next. From 20
  // cards, pages of 20 would take nine more rounds to reach 200.
  while (screen->cards().size() < posts.size()) {
    const std::size_t had = screen->cards().size();
    async::spawn(c.read(newsFeedProvider.notifier())->loadNextPage());
    pumpUntil([&] { return screen->cards().size() > had; });
    // No growth means that the wait timed out; leaving here keeps a stalled page from looping
    // forever, and the scroll then covers the cards that did load.
    if (screen->cards().size() == had) break;
  }
  out.frames = scrollFrames(window, screen->scroller(), kScrollStep);
  window.hide();
  // Deleting the window also destroys the managed widgets in it. It happens while the container is
  // still alive, because the screen was built with a reference to it.
  delete &window;
  return out;
}

// Measures the floor with three labels a post: 60 for the first frame and 600 in all. As with the
// feed, the window is mapped before the clock starts.
Figures plainFigures(const std::vector<Post>& posts) {
  Figures out;
  Gtk::Window& window = benchWindow();
  window.show_all();
  while (!window.get_mapped()) g_main_context_iteration(nullptr, TRUE);
  auto* scroller = Gtk::manage(new Gtk::ScrolledWindow());
  scroller->set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  auto* column = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL));
  scroller->add(*column);
  const auto addLabels = [&](std::size_t from, std::size_t to) {
    for (std::size_t i = from; i < to; ++i) {
      for (const std::string* text : {&posts[i].title, &posts[i].at, &posts[i].content}) {
        auto* label = Gtk::manage(new Gtk::Label(*text));
        // With horizontal scrolling off, the scroller asks for its content's full width, so
        // unwrapped long texts would widen the window and change what is compared.
        label->set_line_wrap(true);
        label->set_xalign(0);
        column->pack_start(*label, Gtk::PACK_SHRINK);
      }
    }
  };
  const auto started = FrameClock::now();
  addLabels(0, kFirstPage);
  window.add(*scroller);
  window.show_all();
  out.firstFrame = msUntilPainted(window, started);
  // The remaining posts are added after the first frame has been timed, so they count only towards
  // scrolling. They need their own show_all() because the earlier one ran before they existed.
  addLabels(kFirstPage, posts.size());
  column->show_all();
  out.frames = scrollFrames(window, *scroller, kScrollStep);
  window.hide();
  delete &window;
  return out;
}

}  // namespace

int main() {
  auto app = Gtk::Application::create("com.quorvane.bench.news_feed", Gio::APPLICATION_NON_UNIQUE);
  // Registering runs the application's startup, which initialises GTK, without entering
  // app->run(); the measurements turn the main loop themselves.
  app->register_application();
  registerAppFonts(fmt::format("{}/assets/fonts", QV_SOURCE_DIR));
  applyPaletteCss(AppPalette::light());
  const std::vector<Post> posts = postsOf(kPosts);
  const Figures feed = feedFigures(posts);
  const Figures plain = plainFigures(posts);

  std::printf("news feed: %d posts, first page of %d, a 480x900 window\n", kPosts, kFirstPage);
  std::printf("  first frame with %d posts        feed %8.2f ms   plain labels %8.2f ms\n", kFirstPage, feed.firstFrame,
              plain.firstFrame);
  // Besides reporting a useless run, this guards the max_element calls below, which must not be
  // dereferenced for an empty list.
  if (feed.frames.empty() || plain.frames.empty()) {
    std::printf("  no scroll frames: the list did not outgrow its window\n");
    return 1;
  }
  std::printf("  scroll frames (%zu / %zu)          feed median %6.2f  p95 %6.2f  max %6.2f ms\n", feed.frames.size(),
              plain.frames.size(), median(feed.frames), percentile(feed.frames, 0.95),
              *std::max_element(feed.frames.begin(), feed.frames.end()));
  std::printf("                                   plain median %6.2f  p95 %6.2f  max %6.2f ms\n", median(plain.frames),
              percentile(plain.frames, 0.95), *std::max_element(plain.frames.begin(), plain.frames.end()));
  return 0;
}
