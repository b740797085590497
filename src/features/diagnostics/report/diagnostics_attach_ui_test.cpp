// Attaching a report to the next support message, against the fake service's chat and upload
// for a signed-in account that holds a subscription: the consent sheet in a real window on a
// private display, answered with real clicks; the files the road writes, the uploads, the
// composer, the notices and the busy flags that keep Send off.

#include "features/diagnostics/report/diagnostics_attach.h"
#include "features/diagnostics/report/diagnostics_consent_sheet.h"

#include <gtest/gtest.h>
#include <gtkmm/box.h>

#include <string>
#include <vector>

#include "features/diagnostics/report/delivery_rules.h"
#include "features/diagnostics/report/delivery_testing.h"
#include "features/subscriptions/state/subscriptions_notifier.h"
#include "features/support/chat/support_chat_testing.h"
#include "features/support/chat/support_errors.h"
#include "platform/async/launch.h"
#include "platform/text/text.h"
#include "service/realtime/realtime_client.h"
#include "shell/log/app_log.h"
#include "support/fake_service/fake_subscriptions.h"
#include "support/app_look.h"
#include "support/kit_modals.h"
#include "support/screen_window.h"
#include "support/x_input.h"
#include "ui/kit/overlay_host.h"
#include "ui/kit/toast.h"

namespace qv {
namespace {

using namespace std::chrono_literals;
using test::FakeSupport;
using test::Reply;
using json = nlohmann::json;

// Tests start the road with startAttach(), click a button of the sheet, let finish() run the road
// to its end and then look at the requests, the composer, the flags and the report folders that
// remain.
class AttachDiagnostics : public test::SupportChatFixture {
 protected:
  void SetUp() override {
    ASSERT_TRUE(test::useAppFonts());
    subscriptions.setSubscriptions(json::array({subscriptions.subscription(7)}));
    auto overrides = host.overrides(QV_FAKE_CORE);
    // A constant random source makes the realtime client draw the same value in each run.
    overrides.push_back(realtimeRandomProvider.overrideWithValue(RealtimeClient::RandomSource([] { return 0.0; })));
    fx.container.start(std::move(overrides));
    // The account's list is loaded, so its link is one the client holds.
    const auto list = run(fx.container->read(subscriptionsProvider.future()));
    ASSERT_EQ(list.size(), 1u);
    link = list[0].key.value_or("");
    // An empty link would make the redaction checks meaningless, since find("") matches at
    // position 0 in whatever text it searches.
    ASSERT_FALSE(link.empty());
    // Plants the link in the app log, so that a report has something to redact and the tests can
    // look for its placeholder.
    appLogWrite("test", "pulled " + link + " before the report");
    open();
    anchor = Gtk::manage(new Gtk::Box());
    window = test::showInAppLook(*anchor, false, false, css);
    ASSERT_TRUE(window);
    // Records both flags at each change, since looking only at the end would miss a short moment
    // in which Send was on.
    watching = chat->onChanged([this] { seenFlags.push_back({chat->uploading(), chat->collectingDiagnostics()}); });
  }
  void TearDown() override { test::closeWindow(window); }

  // Starts the road and waits for the sheet.
  void startAttach() {
    // The road is kept, not awaited: it stops at the open sheet and goes on once a button is
    // clicked.
    road = attachDiagnosticsToMessage(*chat, *anchor);
    ASSERT_TRUE(until([&] { return (sheet = findSheet()) != nullptr && sheet->get_mapped(); }));
    // At rest, so that a click lands where the buttons are drawn.
    ASSERT_TRUE(until([&] {
      ModalRoute* route = test::topModalRoute();
      return route && !route->animation().isAnimating() && route->animation().value() == 1.0 &&
             sheet->sendButton().get_mapped();
    }));
  }
  // Walks the widget tree depth first from the toplevel window and returns null while no sheet is
  // open, which lets startAttach() poll with it.
  DiagnosticsConsentSheet* findSheet() {
    std::function<DiagnosticsConsentSheet*(Gtk::Widget&)> find = [&](Gtk::Widget& w) -> DiagnosticsConsentSheet* {
      if (auto* s = dynamic_cast<DiagnosticsConsentSheet*>(&w)) return s;
      if (auto* c = dynamic_cast<Gtk::Container*>(&w))
        for (Gtk::Widget* child : c->get_children())
          if (auto* s = find(*child)) return s;
      return nullptr;
    };
    return find(*Glib::wrap(GTK_WIDGET(window->window())));
  }
  // The report's outside queries wait on virtual time: it moves on while the road runs.
  void finish() {
    // Each poll moves the virtual clock by 50 ms, so timeouts inside the collection pass quickly;
    // the 60 s is the limit for the whole wait.
    ASSERT_TRUE(until([&] {
      if (!road.isReady()) clock.advance(50ms);
      return road.isReady();
    }, 60s)) << "the road never ended";
  }
  // Counts uploads by their "file" parts, so other form fields of the same request are left out.
  std::vector<test::CapturedPart> uploadedFiles() const {
    std::vector<test::CapturedPart> files;
    for (const auto& request : fx.service.requestsTo(FakeSupport::kUploadPath))
      for (const auto& part : request.parts)
        if (part.name == "file") files.push_back(part);
    return files;
  }

  // Members are destroyed in reverse order, so the display, declared first, outlives the window
  // and the other members below it.
  test::PrivateDisplay display;
  test::ReportHostRig host{fx.container.folder() / "host"};
  test::FakeSubscriptions subscriptions{fx.service};
  std::string link;
  Glib::RefPtr<Gtk::CssProvider> css;
  std::unique_ptr<test::TestWindow> window;
  Gtk::Box* anchor = nullptr;
  DiagnosticsConsentSheet* sheet = nullptr;
  async::Future<void> road;
  async::Subscription watching;
  std::vector<std::pair<bool, bool>> seenFlags;  // uploading, collecting: at every change
};

// The switch is turned on before Cancel is clicked, which shows that cancelling yields no choice
// at all, whatever the switch says.
TEST_F(AttachDiagnostics, CancelInTheSheetChangesNothing) {
  chat->setComposerText("My VPN drops");
  startAttach();
  EXPECT_EQ(sheet->privacyLine().plainText(),
            "Site addresses are hidden. Passwords, keys and subscription links are always removed.");
  test::shootWindow(*window, "report", "consent-sheet-en");
  ASSERT_TRUE(test::clickWidget(sheet->includeSites().toggle()));
  ASSERT_TRUE(until([&] { return sheet->includeSites().value(); }));
  EXPECT_EQ(sheet->privacyLine().plainText(),
            "Support will see site addresses. Passwords, keys and subscription links are always removed.");
  test::shootWindow(*window, "report", "consent-sheet-sites-en");
  ASSERT_TRUE(test::clickWidget(sheet->cancelButton()));
  finish();
  EXPECT_FALSE(chat->collectingDiagnostics());
  EXPECT_EQ(chat->composerText(), "My VPN drops");
  EXPECT_TRUE(chat->pendingAttachments().empty());
  EXPECT_EQ(requestsTo(FakeSupport::kUploadPath), 0u);
  // No folder under the temporary root means that the collection never got as far as writing a
  // file.
  EXPECT_TRUE(host.reportFolders().empty());
}

TEST_F(AttachDiagnostics, SendUploadsOneTextReportThatBecomesAPendingAttachment) {
  startAttach();
  ASSERT_TRUE(test::clickWidget(sheet->sendButton()));
  finish();
  const auto files = uploadedFiles();
  ASSERT_EQ(files.size(), 1u);
  EXPECT_TRUE(files[0].filename.starts_with("quorvane-diag-") && files[0].filename.ends_with("Z.log")) << files[0].filename;
  EXPECT_EQ(files[0].contentType, "text/plain");
  EXPECT_TRUE(files[0].body.starts_with("=== Quorvane diagnostics ===\n")) << files[0].body.substr(0, 80);
  // The account's subscription link is gone from the report like a guest link.
  EXPECT_EQ(files[0].body.find(link), std::string::npos);
  // The missing link alone would also pass if the log line had been dropped from the report; the
  // placeholder proves that the line is there and was redacted.
  EXPECT_NE(files[0].body.find("pulled <guest-link> before the report"), std::string::npos);
  ASSERT_EQ(chat->pendingAttachments().size(), 1u);
  EXPECT_EQ(view->focusRequests, 1);
  EXPECT_FALSE(chat->collectingDiagnostics());
  EXPECT_FALSE(chat->uploading());
  EXPECT_TRUE(host.reportFolders().empty()) << "the uploaded file and its folder are removed";
}

TEST_F(AttachDiagnostics, ARefusedSizeIsUploadedOnceMoreSmallerWithSendOffThroughout) {
  // A report above the retry's limit, so that the second file is really cut.
  for (int i = 0; i < 9000; ++i) appLogWrite("core", fmt::format("line {} of a long session through 198.51.100.{}", i, i % 250));
  support.failNext("POST", std::string(FakeSupport::kUploadPath), FakeSupport::refusal(413, ""));
  startAttach();
  ASSERT_TRUE(test::clickWidget(sheet->sendButton()));
  finish();
  const auto files = uploadedFiles();
  ASSERT_EQ(files.size(), 2u);
  EXPECT_LE(files[1].body.size(), kRetryReportLimit);
  EXPECT_LT(files[1].body.size(), files[0].body.size());
  // A new name shows that the smaller report was written as its own file, which therefore needs
  // its own removal.
  EXPECT_NE(files[0].filename, files[1].filename) << "a new file";
  EXPECT_EQ(chat->pendingAttachments().size(), 1u);
  EXPECT_TRUE(host.reportFolders().empty()) << "both files and their folders are gone";
  // From the first upload to the end of the second, an upload was always in flight.
  std::size_t first = 0;
  while (first < seenFlags.size() && !seenFlags[first].first) ++first;
  // Stops the test if no upload was ever seen; otherwise the range below would have no meaning.
  ASSERT_LT(first, seenFlags.size());
  // Ends one past the last change with an upload in flight. If the uploading flags are 0, 1, 1, 0,
  // first is 1 and last is 3, so entries 1 and 2 are checked.
  std::size_t last = seenFlags.size();
  while (last > 0 && !seenFlags[last - 1].first) --last;
  for (std::size_t i = first; i < last; ++i) EXPECT_TRUE(seenFlags[i].first || seenFlags[i].second) << i;
  // Stricter than the loop above, which also accepts the collecting flag: here each entry in the
  // range must have an upload in flight.
  EXPECT_EQ(std::count_if(seenFlags.begin() + static_cast<std::ptrdiff_t>(first),
                          seenFlags.begin() + static_cast<std::ptrdiff_t>(last), [](auto f) { return !f.first; }), 0);
}

// A rejected file type falls back to text, a server error gives a notice with the prefix, and a
// ban changes the state of the chat. None of them is tried again, because only a refused size is.
TEST_F(AttachDiagnostics, RefusalsOfTheFileEndAsTextInTheComposerOrAsNotices) {
  struct Case {
    Reply reply;
    bool inComposer;
    // Empty where the notice ends in the service's error text; then only the prefix is compared,
    // and that something follows it.
    std::string notice;
  };
  const std::vector<Case> cases{
      {FakeSupport::refusal(400, "invalid_file_type"), true,
       "The server rejected the diagnostics file — the report was inserted into the message as text."},
      {FakeSupport::refusal(500, "internal"), false, ""},
  };
  for (const Case& c : cases) {
    // The trailing spaces tell the two outcomes apart: appending trims them, while a mere notice
    // must leave the composer exactly as it was.
    chat->setComposerText("Hello   ");
    support.failNext("POST", std::string(FakeSupport::kUploadPath), c.reply);
    // Without this the count of uploads would include those of the case before.
    fx.service.clearRequests();
    startAttach();
    ASSERT_TRUE(test::clickWidget(sheet->sendButton()));
    finish();
    EXPECT_EQ(uploadedFiles().size(), 1u) << "no second upload";
    EXPECT_TRUE(chat->pendingAttachments().empty());
    EXPECT_TRUE(host.reportFolders().empty());
    EXPECT_FALSE(chat->collectingDiagnostics());
    const std::string composer = chat->composerText();
    if (c.inComposer) {
      EXPECT_TRUE(composer.starts_with("Hello\n\n=== Quorvane diagnostics ===\n")) << composer.substr(0, 80);
      // The trimmed report may take 4500 UTF-16 units, and "Hello" with its two line breaks adds 5
      // + 2 = 7.
      EXPECT_LE(text::utf16Length(composer), 4500u + 7u);
      EXPECT_EQ(composer.find(link), std::string::npos);
      EXPECT_EQ(chat->notice(), c.notice);
    } else {
      EXPECT_EQ(composer, "Hello   ");
      ASSERT_TRUE(chat->notice());
      EXPECT_TRUE(chat->notice()->starts_with("Couldn't attach the diagnostics file: ")) << *chat->notice();
      EXPECT_GT(chat->notice()->size(), std::string("Couldn't attach the diagnostics file: ").size());
    }
    chat->hideSupportNotice();
  }
  // A ban turns the chat restricted instead.
  support.failNext("POST", std::string(FakeSupport::kUploadPath), FakeSupport::refusal(403, "support_banned"));
  startAttach();
  ASSERT_TRUE(test::clickWidget(sheet->sendButton()));
  finish();
  // The road reports a ban like the server error above, through reportSupportError, but the chat
  // shows it as its restricted state and gives no notice.
  EXPECT_TRUE(chat->restricted());
  EXPECT_FALSE(chat->notice());
}

// Covers the inline bundle: the report itself can be built, only its writing fails, so the text
// goes to the composer and no upload is tried.
TEST_F(AttachDiagnostics, AReportFileThatCannotBeWrittenGoesInlineHeadedByTheFailure) {
  // The temporary root is a file: no folder can be made in it.
  std::filesystem::remove_all(host.reports);
  files::writeFileAtomically(host.reports, "not a folder", {});
  startAttach();
  ASSERT_TRUE(test::clickWidget(sheet->sendButton()));
  finish();
  EXPECT_EQ(requestsTo(FakeSupport::kUploadPath), 0u);
  const std::string composer = chat->composerText();
  EXPECT_TRUE(composer.starts_with("File export failed: ")) << composer.substr(0, 120);
  EXPECT_NE(composer.find("=== Quorvane diagnostics ==="), std::string::npos);
  // The failure heading is part of the trimmed text and the composer was blank, so the limit holds
  // here with nothing added.
  EXPECT_LE(text::utf16Length(composer), 4500u);
  EXPECT_EQ(view->focusRequests, 1);
  EXPECT_FALSE(chat->collectingDiagnostics());
}

// The refusal is for size, which would normally bring a second upload. It arrives only after the
// chat is destroyed, so the road has to skip the retry, remove its file and finish without an
// error.
TEST_F(AttachDiagnostics, AChatThatClosesDuringTheUploadEndsQuietlyAndLeavesNoFiles) {
  // Holds back the reply until open(), which leaves time to destroy the chat in the middle of the
  // upload.
  test::ReplyGate held;
  support.failNext("POST", std::string(FakeSupport::kUploadPath), Reply::gated(held, FakeSupport::refusal(413, "")));
  startAttach();
  ASSERT_TRUE(test::clickWidget(sheet->sendButton()));
  ASSERT_TRUE(until([&] {
    clock.advance(50ms);
    // Two are in flight because the road's own hold counts as well as the upload request; the one
    // folder belongs to the written report.
    return chat->uploadsInFlight() == 2 && host.reportFolders().size() == 1;
  }, 60s)) << "the upload never started";
  // The callback reads the chat through the fixture's pointer, so it is dropped before the chat is
  // destroyed.
  watching = {};
  chat.reset();
  held.open();
  finish();
  // The upload does fail, but attachDiagnosticsToMessage sees that the chat is gone and returns
  // before it would report anything.
  EXPECT_FALSE(road.error()) << "the road ends without a word";
  EXPECT_EQ(uploadedFiles().size(), 1u) << "no second upload for a chat that is gone";
  EXPECT_TRUE(host.reportFolders().empty());
}

}  // namespace
}  // namespace qv
