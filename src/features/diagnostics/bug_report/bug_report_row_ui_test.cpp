// The bug report row in a real window on a private display: a click saves the report through
// the fake core as the core and programs of the test's own standing in for the desktop's
// Downloads finder and folder opener; the toasts, the clipboard and the spinner follow.

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <gtkmm/eventbox.h>
#include <gtkmm/stack.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <string>

#include "features/diagnostics/bug_report/bug_report.h"
#include "features/diagnostics/bug_report/bug_report_row.h"
#include "features/diagnostics/core_version/core_version.h"
#include "platform/files/files.h"
#include "shell/l10n/app_l.h"
#include "shell/log/app_log.h"
#include "shell/settings/package_info.h"
#include "shell/settings/prefs_access.h"
#include "support/app_container.h"
#include "support/app_look.h"
#include "support/gtk_test.h"
#include "support/x_clipboard.h"
#include "support/x_input.h"
#include "ui/kit/app_palette.h"
#include "ui/kit/overlay_host.h"
#include "ui/kit/toast.h"

namespace qv {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Puts the shebang line ahead of `body` and gives the file mode 0755, so the path can be run as a
// program of its own. `body` must therefore be plain sh code.
void writeScript(const fs::path& path, const std::string& body) {
  files::writeFileAtomically(path, "#!/bin/sh\n" + body, {.mode = 0755});
}

// Members are built in the order they are declared and destroyed in reverse. The display therefore
// exists before the window and outlives it, and the container's folder exists before the two paths
// derived from it. Keep that order when adding members.
struct RowRig {
  test::PrivateDisplay display;
  test::AppContainer container{"qv-bug-report-", {.package = test::testPackage("1.4.2", "57")}};
  fs::path downloads = container.folder() / "Downloads";
  fs::path opened = container.folder() / "opened.txt";
  test::TestWindow window{480, 400};
  // Not owned here: the row is managed, and the event box it is added to keeps it.
  BugReportRow* row = nullptr;

  // The flags pick the case: `ru` the Russian texts, `withDownloads` false a finder that exits
  // with 1, `writable` false a temporary root in a folder that is not created.
  explicit RowRig(bool ru = false, bool withDownloads = true, bool writable = true) {
    // The current toast is read through a free function, so it is shared by the whole process;
    // without this reset toast() could return one left by an earlier test.
    resetToastsForTests();
    fs::create_directory(downloads);
    ::setenv("QV_FAKE_CORE_SCRIPT", nlohmann::json{{"stdout", {"Xray 1.8.24 (Xray, Penetrates Everything.)"}}}.dump().c_str(), 1);
    // The finder answers slowly enough for a second click to land while the first runs.
    writeScript(container.folder() / "user-dir",
                withDownloads ? fmt::format("[ \"$1\" = DOWNLOAD ] && sleep 0.3 && echo '{}'\n", downloads.string())
                              : "exit 1\n");
    // The script appends, so a second opening would leave a second line and break the exact
    // comparison made on this file.
    writeScript(container.folder() / "opener", fmt::format("echo \"$1\" >> '{}'\n", opened.string()));
    BugReportPrograms programs{.userDirectory = (container.folder() / "user-dir").string(),
                               .opener = (container.folder() / "opener").string(),
                               .tempRoot = writable ? container.folder() : container.folder() / "missing"};
    // The overrides must be in place before the row is built, since the row is handed this
    // container.
    container.start({
        coreVersionExecutableProvider.overrideWithValue(std::string(QV_FAKE_CORE)),
        bugReportProgramsProvider.overrideWithValue(programs),
    });
    auto* host = Gtk::manage(new OverlayHost());
    auto* scope = Gtk::manage(new Gtk::EventBox());
    // Palette and texts are set on the host, which the row then receives as `textsOf`; both come
    // before the row so that its title is made in the chosen language.
    setPaletteScope(*host, AppPalette::light());
    setAppLScope(*host, ru ? appLRu() : appLEn());
    host->setView(*scope);
    window.setChild(GTK_WIDGET(host->gobj()));
    row = Gtk::manage(new BugReportRow(*container, *host));
    row->set_valign(Gtk::ALIGN_START);
    scope->add(*row);
    EXPECT_TRUE(window.showAndWait());
  }
  // The variable belongs to the process, so it is cleared here to keep the script from reaching
  // later tests.
  ~RowRig() { ::unsetenv("QV_FAKE_CORE_SCRIPT"); }
  // Gives an empty string both when there is no toast and when its entry carries no state.
  std::string toast() {
    auto entry = currentToastEntry();
    return entry && entry->state ? entry->state->message() : "";
  }
  // Names the visible page of the row's end, "idle" or "busy". The row keeps its stack private, so
  // the widget tree is searched depth first and the first Gtk::Stack met is taken; an empty string
  // means none was found.
  std::string shownEnd() {
    std::function<Gtk::Stack*(Gtk::Widget&)> find = [&](Gtk::Widget& w) -> Gtk::Stack* {
      if (auto* s = dynamic_cast<Gtk::Stack*>(&w)) return s;
      if (auto* c = dynamic_cast<Gtk::Container*>(&w))
        for (Gtk::Widget* child : c->get_children())
          if (Gtk::Stack* s = find(*child)) return s;
      return nullptr;
    };
    Gtk::Stack* stack = find(*row);
    return stack ? std::string(stack->get_visible_child_name()) : "";
  }
};

// Follows one report from click to saved file. The finder's 0.3 s sleep keeps the row busy long
// enough to check the spinner and to land a second click.
TEST(BugReportRowTest, AClickSavesTheReportIntoDownloadsAndTapsWhileBusyDoNothing) {
  ASSERT_TRUE(test::useAppFonts());
  RowRig rig;
  EXPECT_EQ(rig.row->layout().title().plainText(), "Collect a bug report");
  EXPECT_EQ(rig.row->layout().subtitle()->plainText(), "App and VPN logs in one file — send it to us");
  EXPECT_FALSE(rig.row->hasChevron());
  EXPECT_EQ(rig.shownEnd(), "idle");
  // The report must carry this line's beginning but not the address in it; both are checked at the
  // end.
  appLogWrite("test", "reached user@example.com before the report");

  ASSERT_TRUE(test::clickNearCentre(*rig.row, 0));
  ASSERT_TRUE(test::pumpUntil([&] { return rig.row->busy(); }));
  EXPECT_EQ(rig.shownEnd(), "busy");
  EXPECT_EQ(rig.toast(), "Collecting the report — this can take a few seconds…");
  ASSERT_TRUE(test::writeWidgetPng(GTK_WIDGET(rig.window.window()), test::shotsDirectory("bug_report") + "/busy_en.png"));
  // This click lands during the collection. If it started a report of its own, finished() would
  // not stay at 1 and Downloads could hold two files.
  ASSERT_TRUE(test::clickNearCentre(*rig.row, 1));
  ASSERT_TRUE(test::pumpUntil([&] { return !rig.row->busy(); }, 20s));
  EXPECT_EQ(rig.row->finished(), 1);
  EXPECT_EQ(rig.shownEnd(), "idle");

  // One report, in Downloads; its temporary copy is gone; the folder was opened.
  const auto names = files::tryListNames(rig.downloads).value_or(std::vector<std::string>{});
  // Stops the test here on an empty list, because names[0] is read next. A folder that could not
  // be listed also counts as empty.
  ASSERT_EQ(names.size(), 1u);
  const fs::path saved = rig.downloads / names[0];
  EXPECT_TRUE(names[0].starts_with("quorvane-diag-") && names[0].ends_with("Z.log")) << names[0];
  // The container's folder is also the temporary root in this rig, so a leftover lying directly in
  // it under this prefix would show up.
  for (const std::string& left : files::tryListNames(rig.container.folder()).value_or(std::vector<std::string>{}))
    EXPECT_FALSE(left.starts_with("quorvane-diag-")) << left;
  EXPECT_EQ(rig.toast(), "Report saved: " + names[0] + ". Path copied to clipboard — attach the file in a chat with us.");
  EXPECT_EQ(test::readXClipboard(rig.display.name()), saved.string());
  // The opener is a separate process that may still be running. The shell creates the file before
  // echo writes to it, so existence and content are waited for in turn.
  ASSERT_TRUE(test::waitUntil([&] { return files::existsNoThrow(rig.opened); }));
  ASSERT_TRUE(test::waitUntil([&] { return files::readFile(rig.opened) == rig.downloads.string() + "\n"; }));

  const std::string report = files::readFile(saved);
  // The values trace back to the rig: package "1.4.2" with build "57" becomes 1.4.2+57, and the
  // scripted core line is shortened to 1.8.24.
  for (const char* part : {"Quorvane bug report\n", "App: Quorvane 1.4.2+57 (Linux)\n", "Core: xray 1.8.24\n",
                           "Transport mode: tun\n", "Interface language: en\n", "Realtime channel: not started\n",
                           "[test] reached "})
    EXPECT_NE(report.find(part), std::string::npos) << part;
  EXPECT_EQ(report.find("user@example.com"), std::string::npos);
  ASSERT_TRUE(test::writeWidgetPng(GTK_WIDGET(rig.window.window()), test::shotsDirectory("bug_report") + "/saved_en.png"));
}

// With the finder exiting with 1 there is no Downloads folder to copy to, so the path on the
// clipboard must lead to the temporary file, which has to stay on disk.
TEST(BugReportRowTest, WithoutDownloadsTheTemporaryFileIsTheReport) {
  ASSERT_TRUE(test::useAppFonts());
  RowRig rig(true, false);
  EXPECT_EQ(rig.row->layout().title().plainText(), "Собрать отчёт о проблеме");
  ASSERT_TRUE(test::clickNearCentre(*rig.row, 0));
  ASSERT_TRUE(test::pumpUntil([&] { return rig.row->finished() == 1; }, 20s));
  const auto clipboard = test::readXClipboard(rig.display.name());
  ASSERT_TRUE(clipboard);
  const fs::path saved(*clipboard);
  // Two levels up is the temporary root: the file lies in a folder of its own directly under it.
  EXPECT_EQ(saved.parent_path().parent_path(), rig.container.folder());
  EXPECT_TRUE(files::existsNoThrow(saved));
  EXPECT_EQ(rig.toast(), "Отчёт сохранён: " + saved.filename().string() + ". Путь скопирован в буфер — прикрепите файл в чат с нами.");
  EXPECT_NE(files::readFile(saved).find("Interface language: ru\n"), std::string::npos);
  ASSERT_TRUE(test::writeWidgetPng(GTK_WIDGET(rig.window.window()), test::shotsDirectory("bug_report") + "/saved_ru.png"));
}

// The temporary root does not exist, so writing fails although Downloads is available. A failure
// counts in finished() just as a saved report does, which is what the wait relies on.
TEST(BugReportRowTest, AReportThatCannotBeWrittenSaysSoAndTheRowIsReadyAgain) {
  ASSERT_TRUE(test::useAppFonts());
  RowRig rig(false, true, false);
  ASSERT_TRUE(test::clickNearCentre(*rig.row, 0));
  ASSERT_TRUE(test::pumpUntil([&] { return rig.row->finished() == 1; }, 20s));
  // Compares the prefix alone, because the error's own text follows it.
  EXPECT_TRUE(rig.toast().starts_with("Couldn't collect the report: ")) << rig.toast();
  auto entry = currentToastEntry();
  ASSERT_TRUE(entry && entry->state);
  EXPECT_EQ(entry->state->tone(), QuToastTone::failure);
  // A failed report must leave nothing behind in Downloads.
  EXPECT_TRUE(files::tryListNames(rig.downloads)->empty());
  EXPECT_EQ(rig.shownEnd(), "idle");
  EXPECT_FALSE(rig.row->busy());
}

}  // namespace
}  // namespace qv
