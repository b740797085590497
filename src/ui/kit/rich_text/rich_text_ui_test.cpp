// Rich message bodies in real windows at 480x900: hidden spans revealed by a real click,
// collapsed quotes, code that scrolls sideways, links through GIO's real launch, and news
// pictures served by the loopback HTTPS server (while unsafe addresses never reach a server).

#include <cairomm/surface.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <gtkmm/box.h>
#include <gtkmm/scrolledwindow.h>
#include <gtkmm/stylecontext.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/async/async_test_support.h"
#include "platform/files/files.h"
#include "shell/l10n/app_l.h"
#include "support/app_look.h"
#include "support/gtk_test.h"
#include "support/loopback_server.h"
#include "support/recording_url_handler.h"
#include "support/x_input.h"
#include "ui/kit/app_palette.h"
#include "ui/kit/overlay_host.h"
#include "ui/kit/rich_text/message_text.h"
#include "ui/kit/rich_text/news_card.h"
#include "ui/kit/rich_text/rich_text_view.h"
#include "ui/kit/toast.h"

namespace qv {
namespace {

using namespace std::chrono_literals;

const test::RecordingUrlHandler& kHandler = test::RecordingUrlHandler::installAtStart({"https", "http", "mailto", "tg"});

std::string pngBytes(int width, int height) {
  auto surface = Cairo::ImageSurface::create(Cairo::FORMAT_ARGB32, width, height);
  auto cr = Cairo::Context::create(surface);
  auto gradient = Cairo::LinearGradient::create(0, 0, width, height);
  gradient->add_color_stop_rgb(0, 0.1, 0.5, 0.4);
  gradient->add_color_stop_rgb(1, 0.9, 0.7, 0.2);
  cr->set_source(gradient);
  cr->paint();
  std::string out;
  surface->write_to_png_stream([&out](const unsigned char* data, unsigned int length) {
    out.append(reinterpret_cast<const char*>(data), length);
    return CAIRO_STATUS_SUCCESS;
  });
  return out;
}

// A window of the application's shape on a display of the test's own.
struct RichWindow {
  test::PrivateDisplay display;
  test::TestWindow window{480, 900};
  OverlayHost* host = Gtk::manage(new OverlayHost());
  Gtk::ScrolledWindow* scroller = Gtk::manage(new Gtk::ScrolledWindow());
  Gtk::Box* page = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 12));

  explicit RichWindow(test::Look look = test::kEveryLook[0]) {
    test::useAppFonts();
    resetToastsForTests();
    kHandler.clear();
    const AppPalette& palette = look.palette();
    // The palette's sheet goes to the screen of this test's own display.
    Gtk::StyleContext::add_provider_for_screen(Gdk::Screen::get_default(), applyPaletteCss(palette),
                                               GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    scroller->set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
    page->set_margin_start(16);
    page->set_margin_end(16);
    page->set_margin_top(16);
    page->set_margin_bottom(16);
    scroller->add(*page);
    host->setView(*scroller);
    setPaletteScope(*host, palette);
    setAppLScope(*host, look.texts());
    window.setChild(GTK_WIDGET(host->gobj()));
    // The ground of the page, as the root paints it under every screen.
    host->signal_draw().connect(
        [this](const Cairo::RefPtr<Cairo::Context>& cr) {
          setSourceArgb(cr, paletteOf(*host).background);
          cr->paint();
          return false;
        },
        false);
  }
  ~RichWindow() { resetToastsForTests(); }
  bool show() {
    if (!window.showAndWait()) return false;
    // The first layout of wrapped text settles over a frame or two.
    return test::pumpUntil([&] { return page->get_allocated_width() > 400; });
  }
  void shot(const std::string& name) {
    // After a frame drawn with everything that has arrived so far.
    bool drawn = false;
    auto once = host->signal_draw().connect([&](const Cairo::RefPtr<Cairo::Context>&) { return drawn = true, false; });
    host->queue_draw();
    test::pumpUntil([&] { return drawn; });
    once.disconnect();
    ASSERT_TRUE(test::writeWidgetPng(GTK_WIDGET(host->gobj()), test::shotsDirectory("kit-rich-text") + "/" + name + ".png"));
  }
};

// The paragraphs, quotes and code blocks of a message's current layout, in order.
std::vector<Gtk::Widget*> blocksOf(HtmlMessageText& message) {
  return message.view()->get_children();
}

TEST(RichTextUi, AClickedSpoilerRevealsItsTextUntilTheTextChanges) {
  RichWindow w;
  const std::string body = "<p>The code is <span class=\"note tg-spoiler\">4242 hidden</span> for today.</p>";
  auto* message = Gtk::manage(new HtmlMessageText(body));
  w.page->pack_start(*message, Gtk::PACK_SHRINK);
  ASSERT_TRUE(w.show());
  ASSERT_EQ(message->state().tapHandlerCount(), 1u);
  auto* paragraph = dynamic_cast<TapText*>(blocksOf(*message).at(0));
  ASSERT_NE(paragraph, nullptr);
  ASSERT_EQ(paragraph->styledText().glows.size(), 1u);  // hidden behind its smudge
  EXPECT_EQ(paragraph->styledText().taps.at(0).accessibleLabel, "Reveal hidden text");
  w.shot("spoiler-hidden");
  const auto point = paragraph->tapPoint(0);
  ASSERT_TRUE(point.has_value());
  ASSERT_TRUE(test::clickWidgetAt(*paragraph, point->first, point->second));
  // The layout is built anew with the span's text in place.
  ASSERT_TRUE(test::pumpUntil([&] {
    auto* now = dynamic_cast<TapText*>(blocksOf(*message).at(0));
    return now && now->styledText().glows.empty();
  }));
  auto* revealed = dynamic_cast<TapText*>(blocksOf(*message).at(0));
  EXPECT_EQ(revealed->styledText().text, "The code is 4242 hidden for today.");
  EXPECT_TRUE(revealed->styledText().taps.empty());
  w.shot("spoiler-revealed");

  // Another text: every span is hidden again.
  message->setText(body + " ");
  auto* again = dynamic_cast<TapText*>(blocksOf(*message).at(0));
  EXPECT_EQ(again->styledText().glows.size(), 1u);

  // Inside a pre block the same span is no tap target and never revealed.
  message->setText("<pre>x <span class=\"tg-spoiler\">y</span></pre>");
  EXPECT_EQ(message->state().tapHandlerCount(), 0u);
}

TEST(RichTextUi, AnExpandableQuoteShowsThreeLinesUntilItsToggleIsClicked) {
  for (const test::Look& look : {test::Look{"light", false, false}, test::Look{"dark_ru", true, true}}) {
    RichWindow w(look);
    std::string lines;
    for (int i = 1; i <= 10; ++i) lines += fmt::format("{}Line {} of the quote", i > 1 ? "<br>" : "", i);
    auto* message = Gtk::manage(new HtmlMessageText("<blockquote expandable>" + lines + "</blockquote>" +
                                                    "<blockquote>A plain quote is never cut.</blockquote>"));
    w.page->pack_start(*message, Gtk::PACK_SHRINK);
    ASSERT_TRUE(w.show());
    auto blocks = blocksOf(*message);
    ASSERT_EQ(blocks.size(), 2u);
    auto* quote = dynamic_cast<QuoteBlock*>(blocks[0]);
    auto* plain = dynamic_cast<QuoteBlock*>(blocks[1]);
    ASSERT_TRUE(quote && plain);
    EXPECT_EQ(plain->toggle(), nullptr);
    EXPECT_EQ(plain->text().label().fadeAfterLines(), 0);
    ASSERT_NE(quote->toggle(), nullptr);
    EXPECT_TRUE(quote->collapsed());
    EXPECT_TRUE(quote->text().label().cutOff());
    EXPECT_EQ(quote->text().label().visibleLineCount(), 3);
    // Three lines tall: well under the ten the text has.
    const int collapsedHeight = quote->text().get_allocated_height();
    EXPECT_EQ(quote->toggle()->get_tooltip_text(), look.russian ? "Показать полностью" : "Show more");
    w.shot(fmt::format("quote-collapsed-{}", look.name));

    ASSERT_TRUE(test::clickWidget(*quote->toggle()));
    ASSERT_TRUE(test::pumpUntil([&] { return quote->expanded(); }));
    ASSERT_TRUE(test::pumpUntil([&] { return quote->text().get_allocated_height() > 3 * collapsedHeight; }));
    EXPECT_FALSE(quote->text().label().cutOff());
    EXPECT_EQ(quote->text().label().visibleLineCount(), 10);
    EXPECT_EQ(quote->toggle()->get_tooltip_text(), look.russian ? "Свернуть цитату" : "Collapse quote");
    w.shot(fmt::format("quote-expanded-{}", look.name));
  }
}

TEST(RichTextUi, APreBlockScrollsSidewaysInsteadOfWrapping) {
  RichWindow w;
  const std::string longLine(30, 'x');
  auto* message = Gtk::manage(new HtmlMessageText(
      "before<pre>\n  {\"outbounds\": [{\"protocol\": \"vless\", \"settings\": {\"vnext\": [" + longLine + "]}}]}\n</pre>after"));
  w.page->pack_start(*message, Gtk::PACK_SHRINK);
  ASSERT_TRUE(w.show());
  auto blocks = blocksOf(*message);
  ASSERT_EQ(blocks.size(), 3u);  // text above, the code block, text below
  auto* code = dynamic_cast<MonoCodeBlock*>(blocks[1]);
  ASSERT_NE(code, nullptr);
  EXPECT_EQ(code->text().styledText().text.front(), '{');  // trimmed
  auto adjustment = code->scroller().get_hadjustment();
  ASSERT_TRUE(test::pumpUntil([&] { return adjustment->get_upper() > adjustment->get_page_size() + 50; }));
  // One line, however long.
  EXPECT_EQ(pango_layout_get_line_count(gtk_label_get_layout(code->text().label().gobj())), 1);
  // A real wheel turn to the right moves it.
  ASSERT_TRUE(test::clickWidget(code->scroller(), 7));
  ASSERT_TRUE(test::pumpUntil([&] { return adjustment->get_value() > 0; }));
  w.shot("pre-scrolled");
}

TEST(RichTextUi, AClickOnALinkOpensItsDecodedAddressAndAnUnsafeOneIsPlainText) {
  RichWindow w;
  auto* message = Gtk::manage(new HtmlMessageText(
      "<p>See <a href=\"https://quorvane.example/help?a=1&amp;b=2\">the help</a> or "
      "<a href=\"ftp://quorvane.example/file\">the archive</a>.</p>"));
  w.page->pack_start(*message, Gtk::PACK_SHRINK);
  ASSERT_TRUE(w.show());
  auto* paragraph = dynamic_cast<TapText*>(blocksOf(*message).at(0));
  ASSERT_NE(paragraph, nullptr);
  ASSERT_EQ(paragraph->styledText().taps.size(), 1u);  // the ftp link has no target
  const auto point = paragraph->tapPoint(0);
  ASSERT_TRUE(point.has_value());
  ASSERT_TRUE(test::clickWidgetAt(*paragraph, point->first, point->second));
  ASSERT_TRUE(test::pumpUntil([&] { return !kHandler.received().empty(); }));
  EXPECT_EQ(kHandler.received(), std::vector<std::string>{"https://quorvane.example/help?a=1&b=2"});
}

TEST(RichTextUi, MessageTextPicksHtmlForAnyKnownTagAndMarkdownOtherwise) {
  RichWindow w;
  auto* markdown = Gtk::manage(new MessageText("**Bold** and _italic_ with [a link](https://x.io)"));
  auto* html = Gtk::manage(new MessageText("<b>Bold</b> and **not markdown**"));
  auto* upperBreak = Gtk::manage(new MessageText("one<BR>two"));
  for (auto* m : {markdown, html, upperBreak}) w.page->pack_start(*m, Gtk::PACK_SHRINK);
  ASSERT_TRUE(w.show());
  EXPECT_NE(markdown->markdown(), nullptr);
  EXPECT_EQ(markdown->html(), nullptr);
  ASSERT_NE(html->html(), nullptr);
  auto* paragraph = dynamic_cast<TapText*>(blocksOf(*html->html()).at(0));
  EXPECT_EQ(paragraph->styledText().text, "Bold and **not markdown**");
  ASSERT_NE(upperBreak->html(), nullptr);
  EXPECT_EQ(dynamic_cast<TapText*>(blocksOf(*upperBreak->html()).at(0))->styledText().text, "one\ntwo");
  // A body of only a line break gives no block: the view takes no room.
  auto* empty = Gtk::manage(new HtmlMessageText("<br>"));
  w.page->pack_start(*empty, Gtk::PACK_SHRINK);
  empty->show();
  EXPECT_FALSE(empty->view()->get_visible());
}

NewsItem post(std::string title, std::string content, std::optional<std::string> imageUrl) {
  NewsItem item;
  item.title = std::move(title);
  item.content = std::move(content);
  item.imageUrl = std::move(imageUrl);
  return item;
}

class NewsPictures : public ::testing::Test {
 protected:
  void SetUp() override {
    https.on("GET", "/pic.png", test::Reply{.status = 200, .body = pngBytes(640, 360), .contentType = "image/png"});
    https.on("GET", "/broken.png", test::Reply{.status = 200, .body = "\x89PNG but not really", .contentType = "image/png"});
    https.on("GET", "/drawing.svg", test::Reply{.status = 200, .body = "<svg xmlns=\"http://www.w3.org/2000/svg\"/>",
                                                .contentType = "image/svg+xml"});
    https.on("GET", "/moved", test::Reply::redirect(302, plain.url("/pic.png")));
    plain.on("GET", "/pic.png", test::Reply{.status = 200, .body = pngBytes(64, 36), .contentType = "image/png"});
    configureNetworkImageLoader({.extraTrustedCaFiles = {https.caFile()}});
  }
  void TearDown() override { configureNetworkImageLoader({}); }

  test::LoopbackServer https{{.https = true}};
  test::LoopbackServer plain;
};

TEST_F(NewsPictures, OnlySafeAddressesAreFetchedAndOnlyRasterPicturesShown) {
  RichWindow w;
  struct Case {
    std::string url;
    NetworkImage::Phase phase;
    bool reachesHttps;
  };
  const std::string userInfo = fmt::format("https://user:secret@127.0.0.1:{}/pic.png", https.port());
  const std::vector<Case> cases = {
      {https.url("/pic.png"), NetworkImage::Phase::loaded, true},
      {https.url("/broken.png"), NetworkImage::Phase::failed, true},
      {https.url("/drawing.svg"), NetworkImage::Phase::failed, true},
      {https.url("/moved"), NetworkImage::Phase::failed, true},  // its redirect leads to http
      {plain.url("/pic.png"), NetworkImage::Phase::failed, false},
      {userInfo, NetworkImage::Phase::failed, false},
      {"file:///etc/hostname", NetworkImage::Phase::failed, false},
  };
  for (const auto& c : cases) {
    https.clearRequests();
    auto* card = Gtk::manage(new NewsCard(post("Title", "Body", c.url), "19 December", 18));
    w.page->pack_start(*card, Gtk::PACK_SHRINK);
    card->show();
    ASSERT_NE(card->image(), nullptr);
    ASSERT_TRUE(test::pumpUntil([&] { return card->image()->phase() != NetworkImage::Phase::loading; })) << c.url;
    EXPECT_EQ(card->image()->phase(), c.phase) << c.url;
    EXPECT_EQ(https.requestCount() > 0, c.reachesHttps) << c.url;
    delete card;
  }
  EXPECT_EQ(plain.requestCount(), 0u);  // not even through a redirect
}

TEST_F(NewsPictures, TheFileCacheKeepsWhatMayBeKeptWithinItsBoundOldestOut) {
  using namespace std::chrono_literals;
  files::TempDir cache{"qv-picture-cache-"};
  const std::string big = pngBytes(300, 300);
  for (const char* name : {"/a.png", "/b.png", "/c.png"}) {
    https.on("GET", name, test::Reply{.status = 200, .headers = {{"cache-control", "public, max-age=600"}}, .body = big,
                                      .contentType = "image/png"});
  }
  https.on("GET", "/fresh.png", test::Reply{.status = 200, .headers = {{"cache-control", "no-store, max-age=600"}}, .body = big,
                                            .contentType = "image/png"});
  // Room for two pictures, not three.
  const NetworkImageLoaderOptions options{.extraTrustedCaFiles = {https.caFile()}, .fileCacheFolder = cache.path(),
                                          .fileCacheBytes = 2 * big.size() + 1024};
  auto load = [&](const char* path) {
    auto loading = loadNetworkImage(https.url(path), 100);
    EXPECT_TRUE(async::runUntil(loading, 20s)) << path;
  };
  // Entries written in one clock tick share their time: the older ones are aged by hand.
  auto ageTheNewEntry = [&](std::chrono::hours age) {
    const auto now = std::filesystem::file_time_type::clock::now();
    for (const auto& entry : std::filesystem::directory_iterator(cache.path())) {
      if (entry.last_write_time() > now - 10min) std::filesystem::last_write_time(entry.path(), now - age);
    }
  };
  configureNetworkImageLoader(options);
  load("/a.png");
  ageTheNewEntry(2h);
  load("/b.png");
  ageTheNewEntry(1h);
  for (const char* path : {"/c.png", "/fresh.png"}) load(path);
  std::uint64_t held = 0;
  std::size_t entries = 0;
  for (const auto& entry : std::filesystem::directory_iterator(cache.path())) {
    held += entry.file_size();
    ++entries;
  }
  EXPECT_EQ(entries, 2u);
  EXPECT_LE(held, options.fileCacheBytes);
  // The next launch: only the memory cache is new.
  configureNetworkImageLoader(options);
  https.clearRequests();
  for (const char* path : {"/b.png", "/c.png"}) load(path);
  EXPECT_EQ(https.requestCount(), 0u) << "the two newest come from the disk";
  for (const char* path : {"/a.png", "/fresh.png"}) load(path);
  EXPECT_EQ(https.requestCount(), 2u) << "the oldest went, and a no-store answer was never kept";
}

TEST_F(NewsPictures, TheGalleryOfBodiesInBothLooksAndLanguages) {
  for (const test::Look& look : test::kEveryLook) {
    RichWindow w(look);
    auto* news = Gtk::manage(new NewsCard(
        post(look.russian ? "Новые локации в Европе" : "New locations in Europe",
         "<p>" + std::string(look.russian ? "Мы добавили <b>три</b> города и <i>ускорили</i> вход." : "We added <b>three</b> cities and made sign-in <i>faster</i>.") +
             "</p><p>" + (look.russian ? "Код: " : "Code: ") + "<code>QV-2026</code>, " +
             "<span class=\"tg-spoiler\">secret</span>, <s>old</s> <u>new</u> <a href=\"https://quorvane.example\">quorvane.example</a></p>"
             "<blockquote expandable>1<br>2<br>3<br>4<br>5</blockquote><pre>vless://uuid@host:443?security=reality&amp;sni=example.com</pre>",
         https.url("/pic.png")),
        look.russian ? "19 декабря" : "19 December", 18));
    auto* markdown = Gtk::manage(new MessageText(
        "## Markdown\nA paragraph with **strong**, _emphasis_, `code` and [a link](https://x.io).\n\n> A quote\n\n"
        "- one\n- two\n\n```\ncode block\n```\n\n---\n![pic](http://127.0.0.1/never.png)"));
    auto* broken = Gtk::manage(new NewsCard(post("Broken picture", "Plain body text.", plain.url("/pic.png")), "", 18));
    w.page->pack_start(*news, Gtk::PACK_SHRINK);
    w.page->pack_start(*markdown, Gtk::PACK_SHRINK);
    w.page->pack_start(*broken, Gtk::PACK_SHRINK);
    ASSERT_TRUE(w.show());
    ASSERT_TRUE(test::pumpUntil([&] { return news->image()->phase() == NetworkImage::Phase::loaded; }));
    w.shot(fmt::format("gallery-{}", look.name));
  }
}

}  // namespace
}  // namespace qv
