// The payment history under "Recent activity" with 1000 items loaded page by page from the
// fake service: for each page of 20, the time from its answer reaching the list to the next
// painted frame, then the frame times of scrolling through all of it, beside the floor: a
// plain box that gets as many labels per page and is scrolled alike. The sign-in keeps its
// tokens in memory. Run under a display:
//
//   xvfb-run -a build/bench/payment_history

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
#include "features/billing/balance/payment_history_list.h"
#include "features/billing/payments/payment_history.h"
#include "frame_timing.h"
#include "platform/async/async.h"
#include "service/realtime/realtime_client.h"
#include "service/secure_storage/secure_storage.h"
#include "service/tokens/token_store.h"
#include "support/app_container.h"
#include "support/fake_service/fake_service.h"
#include "support/memory_secure_storage.h"
#include "shell/l10n/app_l.h"
#include "support/fake_service/fake_payments.h"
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

constexpr int kItems = 1000;
// Not passed to the list: it is the growth awaited after each load and the batch size of the plain
// box. With 1000 items it gives 50 pages on both sides.
constexpr int kPage = 20;
constexpr double kScrollStep = 90;

// Builds the whole history up front as JSON for the fake service; the fields cycle at different
// lengths so that neighbouring rows differ. Item 0 is a "balance" credit of 100, item 1 a
// "renewal" debit of 101, and item 4 a "gift" credit of 104.
nlohmann::json historyOf(int count) {
  nlohmann::json all = nlohmann::json::array();
  const std::time_t now = std::time(nullptr);
  for (int i = 0; i < count; ++i) {
    // Seven or eight items a day, newest first.
    const std::time_t at = now - static_cast<std::time_t>(i) * 3 * 3600;
    std::tm utc{};
    gmtime_r(&at, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    const char* purposes[] = {"balance", "renewal", "subscription", "add_traffic", "gift"};
    const std::string purpose = purposes[i % 5];
    // Ids start at 1. Amounts run from 100 to 999 and start over at item 900, which gets 100
    // again.
    all.push_back(test::FakePayments::entry(i + 1, purpose, purpose == "balance" || purpose == "gift" ? "credit" : "debit",
                                            100 + i % 900, i % 3 ? "kassai_sbp" : "tribute", text));
  }
  return all;
}

// Turns the main loop until the condition holds or 60 seconds have passed. The caller is not told
// which of the two happened, and the limit is looked at only after a blocking iteration has
// returned.
void pumpUntil(const std::function<bool()>& done) {
  const auto limit = FrameClock::now() + 60s;
  while (!done() && FrameClock::now() < limit) g_main_context_iteration(nullptr, TRUE);
}

// Both kinds fill this in the same page order, so main() can set page i of one beside page i of
// the other.
struct Figures {
  std::vector<double> pages;   // ms per page, in order
  std::vector<double> frames;  // ms per scroll frame
};

Gtk::Window& benchWindow() {
  auto* window = new Gtk::Window();
  window->set_default_size(480, 900);
  return *window;
}

// Signs in with tokens saved beforehand, shows the real list in a scroller, and loads it page by
// page. The listener below notes when the data arrives, so the page figures leave out the fake
// service's answer time and hold only the list's layout and painting.
Figures historyFigures() {
  test::FakeService service;
  test::FakePayments payments{service};
  payments.setPayments(historyOf(kItems));
  auto storage = std::make_shared<test::MemorySecureStorage>();
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
  const auto pair = service.startSession(now.count() + 3600);
  // Saved before the container starts, since the session is to be found in this same storage; the
  // wait below then lets the sign-in finish before the list is built.
  async::runUntil(TokenStore(storage, nullptr).saveTokens({pair.access, pair.refresh}), 20s);
  test::AppContainer app{"qv-history-bench-", {.service = &service}};
  state::ProviderContainer& c =
      app.start({secureStorageProvider.overrideWithValue(std::shared_ptr<SecureStorage>(storage)),
                 realtimeRandomProvider.overrideWithValue(RealtimeClient::RandomSource([] { return 0.0; }))});
  pumpUntil([&] {
    const auto& s = c.read(sessionProvider);
    return s.hasValue() && s.value().kind() == AuthKind::signedIn;
  });

  Figures out;
  // Registered before the list's own listener, so it hears of each page just before the
  // list lays it out.
  FrameClock::time_point arrived;
  // The largest item count heard of so far. Only growth moves the arrival time, so a state change
  // that brings no new items, such as one that reports loading, does not restart the clock.
  std::size_t seen = 0;
  auto watch = c.listen(paymentHistoryProvider, [&](const state::AsyncValue<PaymentHistoryPage>& next) {
    const auto* page = next.valueOrNull();
    if (page && page->items.size() > seen) {
      seen = page->items.size();
      arrived = FrameClock::now();
    }
  });

  Gtk::Window& window = benchWindow();
  auto* host = Gtk::manage(new OverlayHost());
  setPaletteScope(*host, AppPalette::light());
  setAppLScope(*host, appLEn());
  auto* scroller = Gtk::manage(new Gtk::ScrolledWindow());
  scroller->set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  auto* column = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL));
  column->set_margin_start(16);
  column->set_margin_end(16);
  auto* list = Gtk::manage(new PaymentHistoryList(c));
  column->pack_start(*list, Gtk::PACK_SHRINK);
  scroller->add(*column);
  host->setView(*scroller);
  window.add(*host);
  window.show_all();
  while (!window.get_mapped()) g_main_context_iteration(nullptr, TRUE);

  // Goes through the totals 20, 40 and so on up to 1000, recording one figure for each.
  for (std::size_t want = kPage; want <= static_cast<std::size_t>(kItems); want += kPage) {
    // The first page comes without being asked for here, so loadMore() starts with the second. The
    // call is detached because the wait on the next line follows the rows and not the task.
    if (want > kPage) c.read(paymentHistoryProvider.notifier())->loadMore().detach();
    pumpUntil([&] { return list->rows().size() >= want; });
    // Counted from the arrival noted by the listener, not from the loadMore() call.
    out.pages.push_back(msUntilPainted(window, arrived));
  }
  out.frames = scrollFrames(window, *scroller, kScrollStep);
  window.hide();
  // The list holds widgets built on the container, so the window and its managed children go
  // before the container does at the end of this function.
  delete &window;
  return out;
}

// The floor for the list: the same number of entries per page, each a single label in a plain box.
// There is no service here, so a page's time starts just before its labels are created.
Figures plainFigures() {
  Figures out;
  Gtk::Window& window = benchWindow();
  auto* scroller = Gtk::manage(new Gtk::ScrolledWindow());
  scroller->set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  auto* column = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL));
  scroller->add(*column);
  window.add(*scroller);
  window.show_all();
  while (!window.get_mapped()) g_main_context_iteration(nullptr, TRUE);
  for (int page = 0; page < kItems / kPage; ++page) {
    const auto started = FrameClock::now();
    for (int i = 0; i < kPage; ++i) {
      // Numbers run on across pages: the label at index 3 of page 2 is "Payment 43".
      auto* label = Gtk::manage(new Gtk::Label(fmt::format("Payment {}", page * kPage + i)));
      // A fixed minimum height makes the column at least 60000 px tall, so it outgrows the window
      // and can be scrolled.
      label->set_size_request(-1, 60);
      column->pack_start(*label, Gtk::PACK_SHRINK);
      // The window's show_all() has already run, and widgets added later stay hidden until they
      // are shown.
      label->show();
    }
    out.pages.push_back(msUntilPainted(window, started));
  }
  out.frames = scrollFrames(window, *scroller, kScrollStep);
  window.hide();
  delete &window;
  return out;
}

}  // namespace

int main() {
  auto app = Gtk::Application::create("com.quorvane.bench.payment_history", Gio::APPLICATION_NON_UNIQUE);
  // Startup has to run before any window is made, and registering triggers it without app->run(),
  // whose loop this program does not use.
  app->register_application();
  registerAppFonts(fmt::format("{}/assets/fonts", QV_SOURCE_DIR));
  applyPaletteCss(AppPalette::light());
  // The two kinds run one after the other, and the first window is deleted before the second is
  // created, so they do not share frames.
  const Figures history = historyFigures();
  const Figures plain = plainFigures();

  std::printf("payment history: %d items in pages of %d, a 480x900 window\n", kItems, kPage);
  std::printf("  page   list layout   plain box\n");
  for (std::size_t i = 0; i < history.pages.size(); ++i) {
    // Pages are printed from 1. A plain figure missing for a page is printed as 0.0 so that the
    // index stays within the vector.
    std::printf("  %4zu   %8.2f ms   %8.2f ms\n", i + 1, history.pages[i], i < plain.pages.size() ? plain.pages[i] : 0.0);
  }
  std::printf("  page layout median               list %8.2f ms   plain %8.2f ms\n", median(history.pages),
              median(plain.pages));
  std::printf("  scroll frames (%zu / %zu)          list median %6.2f  p95 %6.2f  max %6.2f ms\n", history.frames.size(),
              plain.frames.size(), median(history.frames), percentile(history.frames, 0.95),
              *std::max_element(history.frames.begin(), history.frames.end()));
  std::printf("                                   plain median %6.2f  p95 %6.2f  max %6.2f ms\n", median(plain.frames),
              percentile(plain.frames, 0.95), *std::max_element(plain.frames.begin(), plain.frames.end()));
  return 0;
}
