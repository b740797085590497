// Saving the report from the settings row and from the connection check's "Save the report"
// button in real windows on a private display: a click saves the whole report through the
// fake core as the core, the desktop's xdg-user-dir over a home folder of the test's own (with
// and without Downloads) and a recording stand-in for xdg-open; the toasts, the private
// clipboard, the files and the busy marks follow. Guest mode is a guest link in the real keyring.

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <gtkmm/eventbox.h>
#include <gtkmm/stack.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <string>

#include "auth/session/session_controller.h"
#include "features/diagnostics/report/delivery_testing.h"
#include "features/diagnostics/report/save_report.h"
#include "features/diagnostics/report/save_report_controls.h"
#include "locations/guest/guest_link_storage.h"
#include "platform/files/files.h"
#include "service/secure_storage/secure_storage.h"
#include "service/tokens/token_store.h"
#include "shell/l10n/app_l.h"
#include "shell/log/app_log.h"
#include "support/app_container.h"
#include "support/app_look.h"
#include "support/gtk_test.h"
#include "support/screen_window.h"
#include "support/x_clipboard.h"
#include "support/x_input.h"
#include "ui/kit/app_palette.h"
#include "ui/kit/overlay_host.h"
#include "ui/kit/toast.h"

namespace qv {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr const char* kGuestLink = "https://sub.example.net/api/v1/client/subscribe?token=8f3a9c2d7e&flag=1";

struct SaveRig {
  test::PrivateDisplay display;
  test::AppContainer container{"qv-save-report-", {.keyring = true, .package = test::testPackage("1.4.2", "57")}};
  test::ReportHostRig host;
  Glib::RefPtr<Gtk::CssProvider> css;
  // Where the control goes, in the window's language (the control reads it when made).
  Gtk::Box* texts = nullptr;
  std::unique_ptr<test::TestWindow> window;

  // `guest`: the run starts in guest mode from a link stored in the keyring.
  explicit SaveRig(bool withDownloads, bool ru = false, bool guest = false, const char* finderDelay = "0.3")
      : host(container.folder() / "host", finderDelay) {
    resetToastsForTests();
    if (withDownloads) fs::create_directory(host.downloads);
    ::setenv("QV_FAKE_CORE_SCRIPT", nlohmann::json{{"stdout", {"Xray 1.8.24 (Xray, Penetrates Everything.)"}}}.dump().c_str(), 1);
    async::runUntil(TokenStore(std::make_shared<KeyringSecureStorage>(), nullptr).clearTokens(), 20s);
    GuestLinkStorage links(std::make_shared<KeyringSecureStorage>());
    if (guest) {
      async::runUntil(links.saveGuestLinks(GuestLinkStore{{GuestLink{.id = -1, .link = kGuestLink, .createdAtMs = 1}}, -1}), 20s);
    } else {
      async::runUntil(links.saveGuestLinks(GuestLinkStore{}), 20s);
    }
    container.start(host.overrides(QV_FAKE_CORE));
    async::runUntil(container->read(sessionProvider.future()), 30s);
    // In the application's look, at the top of a 480 × 400 window.
    texts = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL));
    texts->set_margin_start(16);
    texts->set_margin_end(16);
    texts->set_margin_top(16);
    window = test::showInAppLook(*texts, false, ru, css, 480, 400);
    EXPECT_TRUE(window);
  }
  ~SaveRig() {
    test::closeWindow(window);
    ::unsetenv("QV_FAKE_CORE_SCRIPT");
  }
  void show(Gtk::Widget& control) {
    texts->pack_start(control, Gtk::PACK_SHRINK);
    control.show_all();
    ASSERT_TRUE(test::waitForFrame(GTK_WIDGET(window->window())));
  }
  void shoot(const std::string& name) { test::shootWindow(*window, "report", name); }
  std::string toast() {
    auto entry = currentToastEntry();
    return entry && entry->state ? entry->state->message() : "";
  }
  std::vector<std::string> downloaded() const {
    return files::tryListNames(host.downloads).value_or(std::vector<std::string>{});
  }
};

std::string shownEnd(Gtk::Widget& row) {
  std::function<Gtk::Stack*(Gtk::Widget&)> find = [&](Gtk::Widget& w) -> Gtk::Stack* {
    if (auto* s = dynamic_cast<Gtk::Stack*>(&w)) return s;
    if (auto* c = dynamic_cast<Gtk::Container*>(&w))
      for (Gtk::Widget* child : c->get_children())
        if (Gtk::Stack* s = find(*child)) return s;
    return nullptr;
  };
  Gtk::Stack* stack = find(row);
  return stack ? std::string(stack->get_visible_child_name()) : "";
}

TEST(SaveReportTest, TheRowSavesTheWholeReportIntoDownloadsAndTapsWhileBusyDoNothing) {
  ASSERT_TRUE(test::useAppFonts());
  // The finder answers late enough for a second click and the shot to land while the first runs.
  SaveRig rig(true, false, false, "1");
  auto* row = Gtk::manage(new BugReportRow(*rig.container, *rig.texts));
  rig.show(*row);
  EXPECT_EQ(row->layout().title().plainText(), "Collect a bug report");
  EXPECT_EQ(row->layout().subtitle()->plainText(), "App and VPN logs in one file — send it to us");
  EXPECT_FALSE(row->hasChevron());
  EXPECT_EQ(shownEnd(*row), "idle");
  appLogWrite("test", "reached user@example.com before the report");

  ASSERT_TRUE(test::clickNearCentre(*row, 0));
  ASSERT_TRUE(test::pumpUntil([&] { return row->busy(); }));
  EXPECT_EQ(shownEnd(*row), "busy");
  EXPECT_EQ(rig.toast(), "Collecting the report — this can take a few seconds…");
  rig.shoot("row-busy-en");
  ASSERT_TRUE(test::clickNearCentre(*row, 1));
  ASSERT_TRUE(test::pumpUntil([&] { return !row->busy(); }, 30s));
  EXPECT_EQ(row->finished(), 1);
  EXPECT_EQ(shownEnd(*row), "idle");

  // One report, in Downloads; its temporary copy is gone; the folder was opened.
  const auto names = rig.downloaded();
  ASSERT_EQ(names.size(), 1u);
  const fs::path saved = rig.host.downloads / names[0];
  EXPECT_TRUE(names[0].starts_with("quorvane-diag-") && names[0].ends_with("Z.log")) << names[0];
  EXPECT_TRUE(rig.host.reportFolders().empty());
  EXPECT_EQ(rig.toast(), "Report saved: " + names[0] + ". Path copied to clipboard — attach the file in a chat with us.");
  EXPECT_EQ(test::readXClipboard(rig.display.name()), saved.string());
  ASSERT_TRUE(test::waitUntil([&] { return files::existsNoThrow(rig.host.opened); }));
  ASSERT_TRUE(test::waitUntil([&] { return files::readFile(rig.host.opened) == rig.host.downloads.string() + "\n"; }));

  const std::string report = files::readFile(saved);
  EXPECT_TRUE(report.starts_with("=== Quorvane diagnostics ===\n")) << report.substr(0, 80);
  for (const char* part : {"App: v1.4.2+57", "\n--- machine snapshot (taken at export, redacted) ---\n", "[test] reached "})
    EXPECT_NE(report.find(part), std::string::npos) << part;
  EXPECT_EQ(report.find("user@example.com"), std::string::npos);
  rig.shoot("row-saved-en");
}

TEST(SaveReportTest, WithoutDownloadsTheTemporaryFileIsTheSavedReport) {
  ASSERT_TRUE(test::useAppFonts());
  SaveRig rig(false, true);
  auto* row = Gtk::manage(new BugReportRow(*rig.container, *rig.texts));
  rig.show(*row);
  EXPECT_EQ(row->layout().title().plainText(), "Собрать отчёт о проблеме");
  ASSERT_TRUE(test::clickNearCentre(*row, 0));
  ASSERT_TRUE(test::pumpUntil([&] { return row->finished() == 1; }, 30s));
  const auto clipboard = test::readXClipboard(rig.display.name());
  ASSERT_TRUE(clipboard);
  const fs::path saved(*clipboard);
  EXPECT_EQ(saved.parent_path().parent_path(), rig.host.reports);
  EXPECT_TRUE(files::existsNoThrow(saved));
  EXPECT_EQ(rig.host.reportFolders().size(), 1u);
  EXPECT_EQ(rig.toast(), "Отчёт сохранён: " + saved.filename().string() + ". Путь скопирован в буфер — прикрепите файл в чат с нами.");
  rig.shoot("row-saved-ru");
}

TEST(SaveReportTest, AReportThatCannotBeWrittenSaysSoAndTheRowIsReadyAgain) {
  ASSERT_TRUE(test::useAppFonts());
  SaveRig rig(true);
  fs::remove_all(rig.host.reports);
  files::writeFileAtomically(rig.host.reports, "not a folder", {});
  auto* row = Gtk::manage(new BugReportRow(*rig.container, *rig.texts));
  rig.show(*row);
  ASSERT_TRUE(test::clickNearCentre(*row, 0));
  ASSERT_TRUE(test::pumpUntil([&] { return row->finished() == 1; }, 30s));
  EXPECT_TRUE(rig.toast().starts_with("Couldn't collect the report: ")) << rig.toast();
  auto entry = currentToastEntry();
  ASSERT_TRUE(entry && entry->state);
  EXPECT_EQ(entry->state->tone(), QuToastTone::failure);
  EXPECT_TRUE(rig.downloaded().empty());
  EXPECT_EQ(shownEnd(*row), "idle");
  EXPECT_FALSE(row->busy());
}

TEST(SaveReportTest, TheGuestsButtonSavesTheSummaryFirstWithTheGuestLinkGoneInEveryForm) {
  ASSERT_TRUE(test::useAppFonts());
  SaveRig rig(true, false, true);
  ASSERT_TRUE(rig.container->read(guestLinksProvider)) << "guest mode from the keyring";
  // What the export redaction leaves of a link (its query values and path segments) goes too.
  appLogWrite("test", "fetched with token 8f3a9c2d7e");
  const std::string summary = "Self-test: tunnelDead\nInterceptors: none\ntoken 8f3a9c2d7e segments subscribe client v1\n";
  auto* button = Gtk::manage(new SaveReportButton(*rig.container, [summary] { return summary; }, *rig.texts));
  rig.show(*button);
  EXPECT_EQ(button->labelText(), "Save the report");
  ASSERT_TRUE(test::clickNearCentre(*button, 0));
  ASSERT_TRUE(test::pumpUntil([&] { return button->busy(); }));
  EXPECT_FALSE(button->is_sensitive());
  // A lone button on a plain page: a small picture, drawn as it is.
  ASSERT_TRUE(test::waitForFrame(GTK_WIDGET(rig.window->window())));
  ASSERT_TRUE(test::writeWidgetPng(GTK_WIDGET(rig.window->window()), test::shotsDirectory("report") + "/button-busy-en.png"));
  ASSERT_TRUE(test::pumpUntil([&] { return button->finished() == 1; }, 30s));
  EXPECT_TRUE(button->is_sensitive());
  const auto names = rig.downloaded();
  ASSERT_EQ(names.size(), 1u);
  const std::string report = files::readFile(rig.host.downloads / names[0]);
  EXPECT_TRUE(report.starts_with("Self-test: tunnelDead\nInterceptors: none\ntoken <guest-link> segments <guest-link> client v1"
                                 "\n\n\n=== Quorvane diagnostics ===\n"))
      << report.substr(0, 200);
  EXPECT_EQ(report.find("8f3a9c2d7e"), std::string::npos);
  EXPECT_EQ(report.find("sub.example.net/api"), std::string::npos);
  EXPECT_NE(report.find("[test] fetched with token <guest-link>"), std::string::npos);
}

}  // namespace
}  // namespace qv
