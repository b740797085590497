/*
 * Drives the knowledge base sheet in a window against a fake service and checks which requests go
 * out, what the pages show and what reaches the chat's handlers. The fixture opens the sheet as a
 * modal over a plain page; the tests then walk by clicking rows, crumbs and the back button, and
 * wait after a click until the sheet has arrived. Requests are read back from the fake service,
 * article readings from `viewed`, and the end of the sheet from `closed`. A parameterised suite at
 * the end takes pictures of the main pages in several looks.
 */
#include "features/support/kb/knowledge_base_sheet.h"

#include <gtest/gtest.h>

#include <fmt/format.h>
#include <gtkmm/button.h>

#include "features/support/kb/kb_texts.h"
#include "features/support/views/support_widgets.h"
#include "service/api/signed_in_testing.h"
#include "service/errors/api_error.h"
#include "support/fake_service/fake_knowledge_base.h"
#include "support/app_look.h"
#include "support/gtk_test.h"
#include "support/screen_window.h"
#include "support/x_input.h"
#include "ui/kit/buttons.h"
#include "ui/kit/dialogs.h"
#include "ui/kit/linkified_text.h"

namespace qv::test {
namespace {

using Page = KnowledgeBaseSheet::Page;

// Tests may open the sheet more than once on one window. What the sheet reports is gathered in the
// fields at the bottom, which its callbacks reach through `this`.
class KnowledgeBaseSheetTest : public ::testing::Test {
 protected:
  // The window is closed before the members go: the sheet's callbacks write to `viewed`, `closed`
  // and the counter, so its unmapping has to happen while those still exist. The pump then runs
  // what the closing left in the queue.
  ~KnowledgeBaseSheetTest() override {
    sheet = nullptr;
    if (window) closeWindow(window);
    pumpPending();
  }

  // The sheet over a page of the look, as the chat opens it.
  void open(bool dark = false, bool russian = false) {
    // ASSERT_TRUE returns without a value, which is why open() is void, while the bool helpers
    // below hand their result to the caller's own ASSERT.
    ASSERT_TRUE(useAppFonts());
    // The window is made once for a test, and a second open() puts a new sheet over the same page.
    // `dark` and `russian` therefore count only on the first call.
    if (!window) {
      page = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL));
      page->pack_start(*Gtk::manage(new Gtk::Label("chat")), Gtk::PACK_EXPAND_WIDGET);
      window = showInAppLook(*page, dark, russian, css);
      ASSERT_NE(window, nullptr);
    }
    // Looked up from the page only after the window has been built around it in the chosen
    // language.
    const AppL& texts = appLOf(*page);
    closed = false;
    // Both callbacks hold a copy of the closer: asking for support ends the modal with true, the
    // plain close ends it with no value.
    showAppSheet<bool>(*page, [this, &texts](ModalCloser<bool> close) -> Gtk::Widget* {
      sheet = Gtk::manage(new KnowledgeBaseSheet(*fx.container, texts,
                                                 {.onNodeViewed = [this](const std::string& id) { viewed.push_back(id); },
                                                  .onMessageSupport = [this, close] {
                                                    // Counted before the sheet closes, so a test that
                                                    // has waited for `closed` can read the counter at
                                                    // once.
                                                    ++messageSupport;
                                                    close(true);
                                                  },
                                                  .close = [close] { close(std::nullopt); }}));
      // Either the unmapping or the completed modal sets the flag, whichever comes first.
      sheet->signal_unmap().connect([this] { closed = true; });
      return sheet;
    }).onComplete([this](const auto&) { closed = true; });
    // On the first opening `sheet` is null until the builder above has run, so the pointer is
    // tested before it is asked anything.
    ASSERT_TRUE(pumpUntil([&] { return sheet && sheet->get_mapped(); }));
  }
  // Tells only the kind of page. A step from one node page to another leaves the kind as it was,
  // so such steps also wait for the path length or the number of requests.
  bool shows(Page p) { return pumpUntil([&] { return sheet->page() == p; }); }
  // Clicks what `widget` gives once it is shown and laid out; asked anew on every turn, as a
  // page that shows its state again makes its controls anew.
  bool click(const std::function<Gtk::Widget*()>& widget) {
    // GTK gives a widget that has not been laid out a width of 1, so only a greater width means
    // there is something to click.
    if (!pumpUntil([&] {
          Gtk::Widget* w = widget();
          return w && w->get_mapped() && w->get_allocated_width() > 1;
        })) {
      return false;
    }
    // A person clicks what they see: the page is drawn first, as its reading is reported once
    // it has been (a click that beat the frame would leave an article unread).
    if (!waitForFrame(GTK_WIDGET(window->window()))) return false;
    // Asked once more, because the page may have replaced its controls while the frame was
    // awaited.
    return clickWidget(*widget());
  }
  // Clicks the row of the page with that title.
  bool clickRow(const std::string& title) {
    // Titles and rows run in step, so the index of the title finds the widget. The titles are read
    // without waiting: the page has to be there already, or the row counts as missing. Of two
    // equal titles the first is clicked.
    for (std::size_t i = 0; i < sheet->rowTitles().size(); ++i)
      if (sheet->rowTitles()[i] == title) return click([&] { return static_cast<Gtk::Widget*>(sheet->rows()[i]); });
    ADD_FAILURE() << "no row " << title;
    return false;
  }
  // The list grows with the walk, so a larger size marks a new fetch and back() is the latest one.
  std::vector<CapturedRequest> navRequests() const { return fx.service.requestsTo(FakeKnowledgeBase::kNavPath); }
  static std::string param(const CapturedRequest& r, const std::string& key) {
    const auto it = r.params.find(key);
    return it == r.params.end() ? "<none>" : it->second;
  }
  std::vector<std::string> crumbTitles() const {
    std::vector<std::string> titles;
    for (auto* crumb : sheet->crumbs()) titles.push_back(crumb->labelText());
    return titles;
  }
  void shot(const std::string& name) { shootWindow(*window, "support-kb", name, std::chrono::milliseconds(400)); }

  // Members are destroyed from the bottom up, so the order matters: the display outlives the
  // window drawn on it, and the service outlives the fake knowledge base built on it.
  PrivateDisplay display;
  SignedInService fx{true, {}, "qv-support-kb-"};
  FakeKnowledgeBase kb{fx.service};
  Gtk::Box* page = nullptr;
  Glib::RefPtr<Gtk::CssProvider> css;
  std::unique_ptr<TestWindow> window;
  KnowledgeBaseSheet* sheet = nullptr;
  // Ids in the order they were reported. open() does not clear the list, so it covers all openings
  // of a test.
  std::vector<std::string> viewed;
  int messageSupport = 0;
  // Reset by open(), so it speaks of the latest sheet only.
  bool closed = false;
};

// Nothing is taken from a cache on the way back. A section is asked for by category_id and a node
// by its own key, without the other parameter. Two steps down and one back make three node
// requests; the last step back fetches the categories a second time.
TEST_F(KnowledgeBaseSheetTest, WalkingDownAndBackRequestsEachPageAnewWithItsKey) {
  open();
  ASSERT_TRUE(shows(Page::sections));
  EXPECT_EQ(fx.service.countOf(FakeKnowledgeBase::kCategoriesPath), 1u);
  EXPECT_EQ(sheet->rowTitles(), (std::vector<std::string>{"Getting started", "Payments"}));
  EXPECT_EQ(sheet->rowDescriptions(), (std::vector<std::string>{"Install and connect", ""}));
  EXPECT_EQ(sheet->rowIcons(), (std::vector<std::string>{"rocket_launch", "credit_card"}));
  // The first page has nothing to go back to, so the button does not exist at all and the crumb
  // strip is hidden.
  EXPECT_EQ(sheet->backButton(), nullptr);
  EXPECT_FALSE(sheet->crumbScroll()->get_visible());
  shot("kb-sections-light-en");

  ASSERT_TRUE(clickRow("Getting started"));
  ASSERT_TRUE(shows(Page::node));
  ASSERT_EQ(navRequests().size(), 1u);
  EXPECT_EQ(param(navRequests()[0], "category_id"), "1");
  EXPECT_EQ(param(navRequests()[0], "lang"), "en");
  EXPECT_EQ(param(navRequests()[0], "node"), "<none>");
  EXPECT_EQ(sheet->rowTitles(), (std::vector<std::string>{"Installing the app", "Frequent questions"}));
  EXPECT_TRUE(viewed.empty()) << "a section page is never reported";

  ASSERT_TRUE(clickRow("Installing the app"));
  // The sheet was on a node page before the click too, so it is the second request that proves the
  // step.
  ASSERT_TRUE(pumpUntil([&] { return navRequests().size() == 2u && sheet->page() == Page::node; }));
  EXPECT_EQ(param(navRequests()[1], "node"), "install");
  EXPECT_EQ(param(navRequests()[1], "lang"), "en");
  EXPECT_EQ(param(navRequests()[1], "category_id"), "<none>");
  EXPECT_EQ(sheet->rowIcons(), (std::vector<std::string>{"settings", "menu_book"}));

  ASSERT_TRUE(click([&]() -> Gtk::Widget* { return sheet->backButton(); }));
  ASSERT_TRUE(pumpUntil([&] { return navRequests().size() == 3u && sheet->page() == Page::node; }));
  EXPECT_EQ(param(navRequests()[2], "category_id"), "1") << "the page shown before is fetched again";
  ASSERT_TRUE(click([&]() -> Gtk::Widget* { return sheet->backButton(); }));
  ASSERT_TRUE(pumpUntil([&] { return fx.service.countOf(FakeKnowledgeBase::kCategoriesPath) == 2u; }));
  ASSERT_TRUE(shows(Page::sections));
}

// There is one crumb more than the path has entries, as the first stands for the section list.
// Crumb i cuts the path to i entries: from a path of three, crumbs()[1] leaves one and crumbs()[0]
// leaves none.
TEST_F(KnowledgeBaseSheetTest, CrumbsCutThePathAndTheCurrentOneDoesNotReact) {
  open();
  ASSERT_TRUE(shows(Page::sections));
  ASSERT_TRUE(clickRow("Getting started"));
  ASSERT_TRUE(shows(Page::node));
  ASSERT_TRUE(clickRow("Installing the app"));
  ASSERT_TRUE(pumpUntil([&] { return sheet->path().size() == 2u && sheet->page() == Page::node; }));
  ASSERT_TRUE(clickRow("On Linux"));
  ASSERT_TRUE(pumpUntil([&] { return sheet->path().size() == 3u && sheet->page() == Page::node; }));
  EXPECT_EQ(crumbTitles(), (std::vector<std::string>{"Knowledge base", "Getting started", "Installing the app", "On Linux"}));
  shot("kb-leaf-crumbs-light-en");

  // Taken just before the click, so the comparison does not depend on how many requests the walk
  // has made.
  const auto requests = navRequests().size();
  ASSERT_TRUE(click([&]() -> Gtk::Widget* { return sheet->crumbs().back(); }));
  // No change is expected, so there is nothing to wait for; running the pending events gives an
  // unwanted reaction its chance to show.
  pumpPending();
  EXPECT_EQ(sheet->path().size(), 3u);
  EXPECT_FALSE(sheet->crumbs().back()->reacts());
  EXPECT_EQ(navRequests().size(), requests) << "the current page's crumb loads nothing";

  ASSERT_TRUE(click([&]() -> Gtk::Widget* { return sheet->crumbs()[1]; }));
  ASSERT_TRUE(pumpUntil([&] { return sheet->path().size() == 1u && sheet->page() == Page::node; }));
  // What is left is the section clicked first, with its id, so the page can be requested from the
  // path alone.
  EXPECT_EQ(sheet->path()[0], KbEntry::section(1, "Getting started"));
  ASSERT_TRUE(click([&]() -> Gtk::Widget* { return sheet->crumbs()[0]; }));
  ASSERT_TRUE(pumpUntil([&] { return sheet->path().empty() && sheet->page() == Page::sections; }));
  EXPECT_EQ(sheet->titleText(), "Knowledge base");
}

TEST_F(KnowledgeBaseSheetTest, NodePagesShowCardRowsAndFooterByWhatTheyHold) {
  open();
  ASSERT_TRUE(shows(Page::sections));
  ASSERT_TRUE(clickRow("Getting started"));
  ASSERT_TRUE(shows(Page::node));
  // A text and children: the card and the rows, no footer.
  ASSERT_TRUE(clickRow("Frequent questions"));
  ASSERT_TRUE(pumpUntil([&] { return sheet->path().size() == 2u && sheet->page() == Page::node; }));
  ASSERT_NE(sheet->contentCard(), nullptr);
  EXPECT_EQ(sheet->rowTitles(), (std::vector<std::string>{"Why is it slow?"}));
  EXPECT_EQ(sheet->rowIcons(), (std::vector<std::string>{"bolt"}));
  EXPECT_EQ(sheet->messageSupportButton(), nullptr);
  // A leaf with a text: the card and the footer.
  ASSERT_TRUE(clickRow("Why is it slow?"));
  ASSERT_TRUE(pumpUntil([&] { return sheet->path().size() == 3u && sheet->page() == Page::node; }));
  ASSERT_NE(sheet->contentCard(), nullptr);
  EXPECT_EQ(sheet->contentCard()->text().state().text(), "Try another location nearer to you.");
  EXPECT_TRUE(sheet->rows().empty());
  ASSERT_NE(sheet->messageSupportButton(), nullptr);
  EXPECT_EQ(sheet->messageSupportButton()->labelText(), "Message support");

  // Only blanks: neither card nor footer, the empty view.
  ASSERT_TRUE(click([&]() -> Gtk::Widget* { return sheet->crumbs()[1]; }));
  ASSERT_TRUE(pumpUntil([&] { return sheet->path().size() == 1u && sheet->page() == Page::node; }));
  ASSERT_TRUE(clickRow("Installing the app"));
  ASSERT_TRUE(pumpUntil([&] { return sheet->path().size() == 2u && sheet->page() == Page::node; }));
  ASSERT_TRUE(clickRow("Blank page"));
  // The path grows as for a node with content; only the kind of page tells that there was nothing
  // to show.
  ASSERT_TRUE(pumpUntil([&] { return sheet->path().size() == 3u && sheet->page() == Page::empty; }));
  EXPECT_EQ(sheet->contentCard(), nullptr);
  EXPECT_EQ(sheet->messageSupportButton(), nullptr);
  EXPECT_TRUE(pumpUntil([&] { return viewed.size() >= 2u; }));  // the readings go out on their own
  // One reading for each page that had a card, in the order of the walk. "Installing the app" was
  // passed on the way and adds none.
  EXPECT_EQ(viewed, (std::vector<std::string>{"faq", "faq-speed"})) << "a blank article is not read";
  shot("kb-empty-node-light-en");
}

TEST_F(KnowledgeBaseSheetTest, ALeafKeepsItsHttpsButtonsAsReceivedAndDropsTheRest) {
  open(true);
  ASSERT_TRUE(shows(Page::sections));
  ASSERT_TRUE(clickRow("Getting started"));
  ASSERT_TRUE(shows(Page::node));
  ASSERT_TRUE(clickRow("Installing the app"));
  ASSERT_TRUE(pumpUntil([&] { return sheet->path().size() == 2u && sheet->page() == Page::node; }));
  ASSERT_TRUE(clickRow("On Linux"));
  // Waits for the card itself, as the checks below read through its pointer.
  ASSERT_TRUE(pumpUntil([&] { return sheet->path().size() == 3u && sheet->contentCard(); }));
  auto* card = sheet->contentCard();
  // The address stays part of the text, and the two paragraphs are kept apart by an empty line.
  EXPECT_EQ(card->text().state().text(),
            "Download the package from https://quorvane.example/linux and open it.\n\nThen sign in.");
  ASSERT_EQ(card->links().size(), 2u);
  EXPECT_EQ(card->links()[0]->labelText(), "Downloads");
  EXPECT_EQ(card->links()[1]->labelText(), "Guide");
  ASSERT_NE(sheet->messageSupportButton(), nullptr);
  shot("kb-leaf-with-buttons-dark-en");

  // The fixture's handler both counts the call and closes the sheet, so this one click checks the
  // two together.
  ASSERT_TRUE(click([&]() -> Gtk::Widget* { return sheet->messageSupportButton(); }));
  ASSERT_TRUE(pumpUntil([&] { return closed; }));
  EXPECT_EQ(messageSupport, 1);
}

// Three visits in each of two openings make six, yet only two reports: repeats count within one
// opening, and a new sheet starts afresh. As `viewed` is kept between openings, the expected list
// is one "faq" after the first and two after the second.
TEST_F(KnowledgeBaseSheetTest, AnArticleIsReportedOncePerOpening) {
  for (int opening = 0; opening < 2; ++opening) {
    open();
    ASSERT_TRUE(shows(Page::sections));
    ASSERT_TRUE(clickRow("Getting started"));
    ASSERT_TRUE(shows(Page::node));
    for (int visit = 0; visit < 3; ++visit) {
      ASSERT_TRUE(clickRow("Frequent questions"));
      ASSERT_TRUE(pumpUntil([&] { return sheet->path().size() == 2u && sheet->contentCard(); }));
      ASSERT_TRUE(click([&]() -> Gtk::Widget* { return sheet->backButton(); }));
      ASSERT_TRUE(pumpUntil([&] { return sheet->path().size() == 1u && sheet->page() == Page::node; }));
    }
    // The reading goes out on its own; a second report of one opening would show in the next check.
    EXPECT_TRUE(pumpUntil([&] { return viewed.size() >= static_cast<std::size_t>(opening) + 1; }));
    EXPECT_EQ(viewed, std::vector<std::string>(static_cast<std::size_t>(opening) + 1, "faq")) << "opening " << opening;
    // The sheet has to be gone before the next round, as open() puts a new one over the same page.
    ASSERT_TRUE(click([&]() -> Gtk::Widget* { return &sheet->closeButton(); }));
    ASSERT_TRUE(pumpUntil([&] { return closed; }));
  }
}

// Section names come in both languages and the sheet picks one. The node titles here stay English,
// as the fake sends them, so the "lang" parameter is what proves that a node was asked for in
// Russian.
TEST_F(KnowledgeBaseSheetTest, RussianShowsRussianNamesAndAsksInRussian) {
  open(false, true);
  ASSERT_TRUE(shows(Page::sections));
  EXPECT_EQ(sheet->titleText(), "База знаний");
  EXPECT_EQ(sheet->rowTitles(), (std::vector<std::string>{"Начало работы", "Оплата"}));
  EXPECT_EQ(sheet->rowDescriptions(), (std::vector<std::string>{"Установка и подключение", ""}));
  shot("kb-sections-russian-names-light-ru");
  ASSERT_TRUE(clickRow("Начало работы"));
  ASSERT_TRUE(shows(Page::node));
  EXPECT_EQ(param(navRequests().back(), "lang"), "ru");
  EXPECT_EQ(crumbTitles(), (std::vector<std::string>{"База знаний", "Начало работы"}));
  ASSERT_TRUE(clickRow("Frequent questions"));
  ASSERT_TRUE(pumpUntil([&] { return sheet->path().size() == 2u && sheet->page() == Page::node; }));
  EXPECT_EQ(param(navRequests().back(), "lang"), "ru");
  shot("kb-node-asked-in-russian-light-ru");
}

TEST_F(KnowledgeBaseSheetTest, FailuresShowTheirTextsAndRetryLoadsAgain) {
  // A server failure.
  kb.failNext(FakeKnowledgeBase::kCategoriesPath, Reply::json(500, R"({"detail":"boom"})"));
  open();
  ASSERT_TRUE(shows(Page::error));
  EXPECT_EQ(sheet->errorText(), "Couldn't load the knowledge base");
  shot("kb-error-light-en");
  ASSERT_TRUE(click([&]() -> Gtk::Widget* { return sheet->retryButton(); }));
  ASSERT_TRUE(shows(Page::sections));
  // Once the sections are shown the retry is over, and its flag must have dropped with it.
  EXPECT_FALSE(sheet->retrying());

  // A network failure on a node page: the shared network message, the rest keeps working.
  ASSERT_TRUE(clickRow("Getting started"));
  ASSERT_TRUE(shows(Page::node));
  kb.failNext(FakeKnowledgeBase::kNavPath, Reply::dropConnection(), 4);
  ASSERT_TRUE(clickRow("Installing the app"));
  // The path already holds the node although its page failed, so the back button leads to the
  // section as usual.
  ASSERT_TRUE(pumpUntil([&] { return sheet->path().size() == 2u && sheet->page() == Page::error; },
                        std::chrono::seconds(30)));
  // The expected text comes from the app's own function for API errors, so a change of wording
  // does not break the test. The next check makes sure that it is not the sheet's general message.
  EXPECT_EQ(sheet->errorText(), apiErrorMessage(*appLEn(), ApiNetworkException("x", ApiErrorKind::noConnection)));
  EXPECT_NE(sheet->errorText(), "Couldn't load the knowledge base");
  ASSERT_NE(sheet->retryButton(), nullptr);
  ASSERT_TRUE(click([&]() -> Gtk::Widget* { return sheet->backButton(); }));
  ASSERT_TRUE(pumpUntil([&] { return sheet->path().size() == 1u && sheet->page() == Page::node; }));

  // Sections without a "data" list read as none.
  kb.setCategoriesAnswer({{"items", nlohmann::json::array()}});
  // The first crumb fetches the sections anew and so receives the answer just set.
  ASSERT_TRUE(click([&]() -> Gtk::Widget* { return sheet->crumbs()[0]; }));
  ASSERT_TRUE(shows(Page::empty));
  // A "data" of the wrong type must read as no sections too. The open sheet has already loaded, so
  // it takes a new opening to fetch this answer.
  kb.setCategoriesAnswer({{"data", "not a list"}});
  ASSERT_TRUE(click([&]() -> Gtk::Widget* { return &sheet->closeButton(); }));
  ASSERT_TRUE(pumpUntil([&] { return closed; }));
  open();
  ASSERT_TRUE(shows(Page::empty));
}

// A class of its own, so that only the test below runs once for each look and the plain tests
// above run once.
class KnowledgeBaseSheetLook : public KnowledgeBaseSheetTest, public ::testing::WithParamInterface<Look> {};

// Rows are picked by position and not by title, so the same steps serve both languages: the first
// section, its second node, then that node's first child.
TEST_P(KnowledgeBaseSheetLook, DrawsTheErrorTheSectionsANodeAndALeaf) {
  const Look look = GetParam();
  // The look ends the file name, which keeps the pictures of one page in different looks apart.
  const auto name = [&](const char* page) { return fmt::format("kb-{}-{}", page, look.paletteAndLanguage()); };
  kb.failNext(FakeKnowledgeBase::kCategoriesPath, Reply::json(500, R"({"detail":"boom"})"));
  open(look.dark, look.russian);
  ASSERT_TRUE(shows(Page::error));
  shot(name("error"));
  ASSERT_TRUE(click([&]() -> Gtk::Widget* { return sheet->retryButton(); }));
  ASSERT_TRUE(shows(Page::sections));
  shot(name("sections"));

  // Down a section and one of its nodes to an article.
  ASSERT_TRUE(click([&]() -> Gtk::Widget* { return sheet->rows().empty() ? nullptr : sheet->rows()[0]; }));
  // More than one row is awaited because the next step clicks the second.
  ASSERT_TRUE(pumpUntil([&] { return sheet->path().size() == 1u && sheet->page() == Page::node && sheet->rows().size() > 1; }));
  shot(name("node"));
  ASSERT_TRUE(click([&]() -> Gtk::Widget* { return sheet->rows().size() > 1 ? sheet->rows()[1] : nullptr; }));
  ASSERT_TRUE(pumpUntil([&] { return sheet->path().size() == 2u && sheet->page() == Page::node && !sheet->rows().empty(); }));
  ASSERT_TRUE(click([&]() -> Gtk::Widget* { return sheet->rows().empty() ? nullptr : sheet->rows()[0]; }));
  // The support button comes with an article that has no children, so its presence marks the end
  // of the walk.
  ASSERT_TRUE(pumpUntil([&] { return sheet->path().size() == 3u && sheet->messageSupportButton() != nullptr; }));
  shot(name("leaf"));
}

INSTANTIATE_TEST_SUITE_P(Looks, KnowledgeBaseSheetLook, everyLook(), lookName);

}  // namespace
}  // namespace qv::test
