// The conversation's views in real windows: a fixture conversation shot in every look, and
// what its rows, avatars, footers, bar and cards show and do when clicked.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <gtkmm/label.h>

#include "features/support/views/assistant_panel.h"
#include "features/support/views/conversation_views.h"
#include "features/support/views/views_testing.h"
#include "ui/kit/rich_text/markdown_view.h"
#include "service/models/common/api_time.h"
#include "support/app_look.h"
#include "support/x_input.h"
#include "ui/kit/dialogs.h"

namespace qv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The upload fixture serves the photo under this id and the profile URLs below end in the same id.
// If the two drifted apart, the avatar would ask for a picture nobody serves.
constexpr const char* kPhotoUuid = "0f8fad5b-d9cb-469f-a165-70867728950e";

// A fixed day keeps shots and expected labels stable: at(9, 10) becomes "4 Mar, 09:10" in the meta
// line check. The instant counts from the UTC epoch, so that expectation needs the views to show
// times in a zone equal to UTC.
ApiTime at(int hour, int minute) {
  const auto day = std::chrono::sys_days(std::chrono::year(2026) / 3 / 4);
  return std::chrono::time_point_cast<std::chrono::microseconds>(day + std::chrono::hours(hour) + std::chrono::minutes(minute));
}

// Profile, attachments and assistant data stay unset here; callers add them to the returned value
// before handing it to a row. The status defaults to delivered, so a read or failed message must
// ask for it.
SupportMessage message(std::string id, SupportSender sender, std::optional<std::string> text, ApiTime time,
                       SupportMessageStatus status = SupportMessageStatus::delivered) {
  return SupportMessage{.id = std::move(id), .ticketId = "t1", .content = std::move(text), .sender = sender,
                        .timestamp = time, .status = status};
}

// Two calls with the same avatar give equal profiles, which the grouping rule in buildConversation
// compares. The two names differ by language, so a check can tell which one a view picked.
SupportProfileBrief operatorProfile(std::optional<std::string> avatar = std::nullopt) {
  return {.id = 3, .name = "Мария", .nameEn = "Maria", .kind = SupportProfileKind::human, .avatarUrl = std::move(avatar)};
}

// The conversation of the shots, as the chat would lay it out.
class ConversationViews : public test::SupportViewsFixture {
 protected:
  ConversationViews() {
    // The thumbnail and the full picture are separate uploads, so a check can tell which of the
    // two URLs a tile loads. The stored strings are paths on the test service; fx.service.url()
    // turns them into full addresses.
    thumb = uploads.serve("support/41/thumb.png", test::imageBytes("png", 120, 90), "image/png");
    full = uploads.serve("support/41/full.png", test::imageBytes("png", 640, 480), "image/png");
    jpeg = uploads.serve("support/42/photo.jpg", test::imageBytes("jpeg", 200, 260), "image/jpeg");
    // The last argument lets the loader keep this picture in its file cache, which the cache test
    // relies on. The uploads above are served without one.
    photo = uploads.serveSupportPhoto(kPhotoUuid, test::imageBytes("webp", 64, 64), 3600);
  }

  // Tests address these messages by position through `rows`: 0 is read, 1 and 2 form an operator
  // group, 3 has pictures only, 4 has failed, 5 has no profile. Inserting or reordering messages
  // means updating those indexes.
  std::vector<SupportMessage> conversation() {
    std::vector<SupportMessage> out;
    auto user = message("m1", SupportSender::user, "Hi! The VPN stopped connecting after the update.", at(9, 5),
                        SupportMessageStatus::read);
    out.push_back(user);
    auto op = message("m2", SupportSender::support, "Hello! Let's check it together — which location do you use?", at(9, 7));
    // The host is deliberately not the test service. Only the path has the form of a support
    // photo, and the row is expected to fetch that path from the API's own host.
    op.profile = operatorProfile("https://photos.elsewhere.test/uploads/support_profiles/" + std::string(kPhotoUuid) + ".webp");
    out.push_back(op);
    auto op2 = message("m3", SupportSender::support, "Also see https://status.quorvane.test for outages.", at(9, 7));
    // Copying the whole profile keeps it equal to the one before, so this message continues the
    // group and loses its author line.
    op2.profile = op.profile;
    out.push_back(op2);
    auto pictures = message("m4", SupportSender::user, std::nullopt, at(9, 9), SupportMessageStatus::delivered);
    // The second attachment is typed "file" and has no thumbnail, yet its .jpg must still be drawn
    // as a picture: the shot test waits for both tiles to show an image.
    pictures.attachments = {{.id = "a1", .type = "image/png", .url = full, .thumbnail = thumb, .filename = "screen.png"},
                            {.id = "a2", .type = "file", .url = jpeg, .filename = "router.jpg"}};
    out.push_back(pictures);
    auto file = message("m5", SupportSender::user, "The log is attached", at(9, 10), SupportMessageStatus::error);
    // The upper-case extension and the type "file" must lead to a file row, not a picture tile.
    // The constructor serves nothing at this path, which is fine because the checks never open it.
    file.attachments = {{.id = "a3", .type = "file", .url = "/uploads/support/43/notes.TXT", .size = 18'432, .filename = "notes.TXT"}};
    out.push_back(file);
    auto bare = message("m6", SupportSender::support, "Anyone there?", at(9, 12));
    out.push_back(bare);
    return out;
  }

  // Builds the rows into `column`, keeping them for the checks.
  void buildConversation(Gtk::Box& column, const AppL& l10n) {
    column.pack_start(*Gtk::manage(new SupportChatHeader(l10n, {.responseSeconds = 150}, media.apiBaseUrl)), Gtk::PACK_SHRINK);
    column.pack_start(*Gtk::manage(new ShowEarlierButton(l10n, false, [] {})), Gtk::PACK_SHRINK);
    auto closed = message("s1", SupportSender::system, "Conversation closed", at(8, 40));
    // A system message goes through MessageRow too, but it is not added to `rows`, so rows[i]
    // keeps matching messages[i].
    column.pack_start(*Gtk::manage(new MessageRow(l10n, {.message = closed}, media)), Gtk::PACK_SHRINK);
    column.pack_start(*Gtk::manage(new EarlierChatDivider(l10n)), Gtk::PACK_SHRINK);
    const auto messages = conversation();
    // The language test builds the conversation twice and deletes the first column in between, so
    // the old pointers are dangling by now and must be dropped.
    rows.clear();
    for (std::size_t i = 0; i < messages.size(); ++i) {
      // A group breaks when the sender or the profile changes. Here m1, m2, m4 and m6 open groups;
      // m3 repeats the sender and profile of m2, and m5 follows m4 from the same user with no
      // profile on either. The i == 0 test comes first so that messages[i - 1] is never read
      // before the start.
      const bool first = i == 0 || messages[i - 1].sender != messages[i].sender || messages[i - 1].profile != messages[i].profile;
      // The retry handler goes to all the rows, failed or not; the row decides by the message's
      // status whether to offer it. It captures the fixture, so the rows must not be clicked after
      // the fixture is gone.
      auto* row = Gtk::manage(new MessageRow(l10n, {.message = messages[i], .firstOfGroup = first, .showMeta = true,
                                                    .onRetry = [this] { ++retries; }},
                                             media));
      rows.push_back(row);
      column.pack_start(*row, Gtk::PACK_SHRINK);
    }
    column.pack_start(*Gtk::manage(new TypingRow(l10n, false, std::nullopt, media.apiBaseUrl)), Gtk::PACK_SHRINK);
    column.pack_start(*Gtk::manage(new InlineNoticeBar("The operator will reply here; you can close the app.", [] {})), Gtk::PACK_SHRINK);
    auto* pill = Gtk::manage(new NewMessagesPill(l10n, 3, [] {}));
    pill->set_margin_top(10);
    column.pack_start(*pill, Gtk::PACK_SHRINK);
  }

  std::string thumb, full, jpeg, photo;
  // Borrowed pointers: the rows are managed and belong to the column they are packed into. They
  // are valid until that column is deleted.
  std::vector<MessageRow*> rows;
  int retries = 0;
};

// Tests written with TEST_P on this class run once per look, while those with TEST_F on the base
// run once and choose their languages themselves.
class ConversationLook : public ConversationViews, public ::testing::WithParamInterface<test::Look> {};

TEST_P(ConversationLook, FixtureConversationAndPanels) {
  const test::Look look = GetParam();
  // Asserted before any widget is built, so missing fonts end the test instead of producing shots
  // in another typeface.
  ASSERT_TRUE(test::useAppFonts());
  const AppL& l10n = *look.texts();
  Gtk::Widget* scroller = nullptr;
  // The call returns the box to fill and sets `scroller` to the widget around it. The box receives
  // the rows; the scroller is what goes into the window.
  auto* column = scrollingColumn(scroller);
  buildConversation(*column, l10n);
  show(*scroller, look.dark, look.russian, Gtk::manage(new RestrictedBanner(l10n, 14)));
  // The pictures and the photo are in before the shot.
  ASSERT_TRUE(test::pumpUntil([&] {
    // Pictures arrive asynchronously, so the shot waits for both tiles and the operator's photo.
    // The size is tested first because the && chain then indexes the tiles; with fewer than two,
    // the wait goes on rather than reading past the end.
    auto* tiles = rows[3]->bubble();
    return tiles->tiles().size() == 2 && tiles->tiles()[0]->image()->shown() == AttachmentImage::Shown::image &&
           tiles->tiles()[1]->image()->shown() == AttachmentImage::Shown::image &&
           rows[1]->avatar()->person()->image().photo()->phase() == NetworkImage::Phase::loaded;
  }, 20s));
  shot("conversation-" + look.paletteAndLanguage());
  auto adjustment = static_cast<Gtk::ScrolledWindow*>(scroller)->get_vadjustment();
  // An adjustment's largest useful value is its upper bound less one page: with 1000 px of content
  // in a 600 px view, 400 shows the end. Setting the upper bound itself would point past the last
  // page.
  adjustment->set_value(adjustment->get_upper() - adjustment->get_page_size());
  shot("conversation-end-" + look.paletteAndLanguage());
}

TEST_P(ConversationLook, FootersCardsAndTheBar) {
  const test::Look look = GetParam();
  ASSERT_TRUE(test::useAppFonts());
  const AppL& l10n = *look.texts();
  Gtk::Widget* scroller = nullptr;
  auto* column = scrollingColumn(scroller);
  column->pack_start(*Gtk::manage(new SupportChatHeader(l10n, {.assistantMode = true}, media.apiBaseUrl)), Gtk::PACK_SHRINK);
  auto answer = message("a1", SupportSender::support, "Try another location, then reconnect. Your subscription is active.", at(10, 1));
  // "unknown" stands between two known sections to show that a section the client does not know is
  // skipped without disturbing its neighbours.
  answer.assistant = AssistantMeta{.screens = {"settings", "unknown", "dashboard"}, .canRate = true, .version = "2026.3.1"};
  // The footer is built first because the row takes it as a bare managed pointer and places it. It
  // gets its own copy of the assistant data, and callingOperator puts its button in the busy form.
  auto* footer = Gtk::manage(new AssistantAnswerFooter(l10n, {.meta = *answer.assistant, .showCallOperator = true, .callingOperator = true}));
  column->pack_start(*Gtk::manage(new MessageRow(l10n, {.message = answer, .showMeta = true, .footer = footer}, media)), Gtk::PACK_SHRINK);
  auto rated = message("a2", SupportSender::support, "Payments are made on the Subs tab.", at(10, 3));
  rated.assistant = AssistantMeta{.rating = "down", .version = "2026.3.1"};
  auto* ratedFooter = Gtk::manage(new AssistantAnswerFooter(l10n, {.meta = *rated.assistant, .showCallOperator = true}));
  column->pack_start(*Gtk::manage(new MessageRow(l10n, {.message = rated, .firstOfGroup = false, .footer = ratedFooter}, media)), Gtk::PACK_SHRINK);
  column->pack_start(*Gtk::manage(new TypingRow(l10n, true, std::nullopt, media.apiBaseUrl)), Gtk::PACK_SHRINK);
  column->pack_start(*Gtk::manage(new AssistantWelcomeCard(l10n, {.onAsk = [](const std::string&) {}, .inList = true})), Gtk::PACK_SHRINK);
  column->pack_start(*Gtk::manage(new CsatThanksCard(l10n)), Gtk::PACK_SHRINK);
  // The bar takes the average as finished text and does not format it, so the test supplies it in
  // the language of the look.
  column->pack_start(*Gtk::manage(new NeedPersonBar(l10n, {.averageReply = std::string(look.russian ? "5 мин" : "5 min")})), Gtk::PACK_SHRINK);
  column->pack_start(*Gtk::manage(new NeedPersonBar(l10n, {.calling = true, .whyOpen = true})), Gtk::PACK_SHRINK);
  show(*scroller, look.dark, look.russian);
  shot("panels-" + look.paletteAndLanguage());
  auto adjustment = static_cast<Gtk::ScrolledWindow*>(scroller)->get_vadjustment();
  adjustment->set_value(adjustment->get_upper() - adjustment->get_page_size());
  shot("panels-end-" + look.paletteAndLanguage());
}

TEST_P(ConversationLook, EmptyConversationAndTheFullWelcome) {
  const test::Look look = GetParam();
  ASSERT_TRUE(test::useAppFonts());
  const AppL& l10n = *look.texts();
  Gtk::Widget* scroller = nullptr;
  auto* column = scrollingColumn(scroller);
  // With no reply time, no profile and no assistant mode, the header falls back to the general
  // support title and the "usually reply fast" status.
  column->pack_start(*Gtk::manage(new SupportChatHeader(l10n, {}, media.apiBaseUrl)), Gtk::PACK_SHRINK);
  column->pack_start(*Gtk::manage(new AssistantWelcomeCard(l10n, {.onAsk = [](const std::string&) {}, .enabled = false})), Gtk::PACK_SHRINK);
  column->pack_start(*Gtk::manage(new ChatEmptyState(l10n, [] {})), Gtk::PACK_SHRINK);
  column->pack_start(*Gtk::manage(new ShowEarlierButton(l10n, true, [] {})), Gtk::PACK_SHRINK);
  column->pack_start(*Gtk::manage(new ChatNoteRow(look.russian ? "Чат закрыт. Напишите, чтобы начать новый." : "This chat is closed. Write to start a new one.")), Gtk::PACK_SHRINK);
  show(*scroller, look.dark, look.russian, Gtk::manage(new NeedPersonBar(l10n, {})));
  shot("empty-" + look.paletteAndLanguage());
}

INSTANTIATE_TEST_SUITE_P(Looks, ConversationLook, test::everyLook(), test::lookName);

TEST_F(ConversationViews, GroupsAvatarsCaptionsAndTheMetaLine) {
  for (const bool russian : {false, true}) {
    SCOPED_TRACE(russian ? "ru" : "en");
    const AppL& l10n = russian ? *appLRu() : *appLEn();
    auto* column = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0));
    buildConversation(*column, l10n);
    // The operator's first row: name, product caption and the photo from the API, whatever
    // host the profile named; the second row of the group: no author, an unseen avatar.
    ASSERT_NE(rows[1]->author(), nullptr);
    // The profile carries both names, so this checks that the author line follows the texts'
    // language and not the first name it finds.
    EXPECT_EQ(rows[1]->author()->name(), russian ? "Мария" : "Maria");
    EXPECT_EQ(rows[1]->author()->caption(), "· Quorvane");
    ASSERT_NE(rows[1]->avatar()->person()->image().photo(), nullptr);
    EXPECT_EQ(rows[1]->avatar()->person()->image().photo()->url(), fx.service.url(photo));
    EXPECT_EQ(rows[2]->author(), nullptr);
    // The avatar is present but fully transparent: it still takes its width, so the bubbles of one
    // group stay aligned.
    EXPECT_EQ(rows[2]->avatar()->get_opacity(), 0.0);
    // A support message without a profile: the support letter.
    ASSERT_NE(rows[5]->avatar()->person(), nullptr);
    EXPECT_EQ(rows[5]->avatar()->person()->letter(), russian ? "П" : "S");
    EXPECT_EQ(rows[5]->author()->name(), russian ? "Поддержка" : "Support");
    // The user's own rows have no avatar; two pictures without text stand without a bubble.
    EXPECT_EQ(rows[0]->avatar(), nullptr);
    EXPECT_TRUE(rows[0]->meta()->showsReadMark());
    EXPECT_EQ(rows[3]->bubble()->surface(), nullptr);
    ASSERT_EQ(rows[3]->bubble()->tiles().size(), 2u);
    EXPECT_TRUE(rows[3]->bubble()->tiles()[0]->isImage());
    // The tile keeps two addresses: the full picture for opening, and the thumbnail for what is
    // drawn in the row.
    EXPECT_EQ(rows[3]->bubble()->tiles()[0]->fullUrl(), fx.service.url(full));
    EXPECT_EQ(rows[3]->bubble()->tiles()[0]->image()->url(), fx.service.url(thumb));
    // The failed message: a bubble, its file row, and "time · not sent · Retry".
    ASSERT_NE(rows[4]->bubble()->surface(), nullptr);
    EXPECT_FALSE(rows[4]->bubble()->tiles()[0]->isImage());
    // The date and time appear because the row was built with showMeta. The parts are joined with
    // " · " in the order time, state, action.
    EXPECT_EQ(rows[4]->meta()->shownText(), russian ? "4 мар., 09:10 · не отправлено · Повторить" : "4 Mar, 09:10 · not sent · Retry");
    ASSERT_NE(rows[4]->bubble()->retryTarget(), nullptr);
    EXPECT_EQ(rows[4]->bubble()->retryTarget()->get_accessible()->get_name(), russian ? "Повторить" : "Retry");
    // The column never gets a parent, so nothing else would free it although it is managed.
    // Deleting it also destroys the rows, which leaves `rows` dangling until the next build.
    delete column;
  }
}

TEST_F(ConversationViews, TheBubbleAndTheRetryTextBothRetryAndWithoutAHandlerNeitherReacts) {
  const AppL& l10n = *appLEn();
  auto failed = message("f1", SupportSender::user, "Please help", at(11, 0), SupportMessageStatus::error);
  auto* column = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0));
  // showMeta stays false in both rows, yet a failed message still gets its meta line; only the
  // time is left out, hence the plain "not sent" below.
  auto* withRetry = Gtk::manage(new MessageRow(l10n, {.message = failed, .onRetry = [this] { ++retries; }}, media));
  auto* without = Gtk::manage(new MessageRow(l10n, {.message = failed}, media));
  column->pack_start(*withRetry, Gtk::PACK_SHRINK);
  column->pack_start(*without, Gtk::PACK_SHRINK);
  show(*column);
  ASSERT_TRUE(click(*withRetry->bubble()->retryTarget()));
  // Waiting for the count after each click ties it to its own target. With both clicks sent at
  // once, a total of 2 could also come from one target firing twice.
  ASSERT_TRUE(test::pumpUntil([&] { return retries == 1; }));
  ASSERT_TRUE(click(*withRetry->meta()->retryButton()));
  ASSERT_TRUE(test::pumpUntil([&] { return retries == 2; }));
  EXPECT_EQ(without->bubble()->retryTarget(), nullptr);
  EXPECT_EQ(without->meta()->retryButton(), nullptr);
  EXPECT_EQ(without->meta()->shownText(), "not sent");
  ASSERT_TRUE(click(*without->bubble()));
  // Lets the input of the last click be handled, so that a retry wrongly started by it would show
  // in the count.
  test::pumpPending();
  EXPECT_EQ(retries, 2);
}

TEST_F(ConversationViews, TypingRowsAndTheirAccessibleLabels) {
  const AppL& en = *appLEn();
  TypingRow anonymous(en, false, std::nullopt, media.apiBaseUrl);
  EXPECT_EQ(anonymous.author(), nullptr);
  ASSERT_NE(anonymous.avatar().person(), nullptr);
  EXPECT_EQ(anonymous.avatar().person()->letter(), "S");
  EXPECT_EQ(anonymous.accessibleLabel(), std::nullopt);
  // With a name, the visible text is split into two labels with a dot and an ellipsis, so the row
  // gives assistive technologies one plain phrase instead. The anonymous row above has no such
  // label.
  TypingRow named(*appLRu(), false, operatorProfile(), media.apiBaseUrl);
  ASSERT_NE(named.author(), nullptr);
  EXPECT_EQ(named.author()->caption(), "· печатает…");
  EXPECT_EQ(named.accessibleLabel(), "Мария печатает");
  TypingRow assistant(en, true, std::nullopt, media.apiBaseUrl);
  EXPECT_TRUE(assistant.avatar().showsAssistant());
  EXPECT_EQ(assistant.author()->name(), "AI assistant");
  EXPECT_EQ(assistant.author()->caption(), "· is typing…");
}

TEST_F(ConversationViews, HeaderStatusLines) {
  struct Case {
    std::optional<std::int64_t> seconds;
    bool assistant;
    const AppL* l10n;
    std::string status;
  };
  // Zero counts as no estimate, the same as none. 150 s is 2.5 minutes and reads as 3; 86399 s is
  // one second short of a day and reads as 24 hours, not as a day. Assistant mode wins over a
  // known reply time. The texts are held as raw pointers, so they must be kept alive elsewhere
  // while the loop runs.
  const Case cases[] = {
      {std::nullopt, false, appLEn().get(), "We usually reply fast"},
      {0, false, appLEn().get(), "We usually reply fast"},
      {150, false, appLEn().get(), "Usually replies in 3 min"},
      {86399, false, appLRu().get(), "Обычно отвечаем за 24 ч"},
      {150, true, appLEn().get(), "AI replies instantly"},
      {std::nullopt, true, appLRu().get(), "ИИ ответит сразу"},
  };
  for (const auto& c : cases) {
    SupportChatHeader header(*c.l10n, {.responseSeconds = c.seconds, .assistantMode = c.assistant}, media.apiBaseUrl);
    EXPECT_EQ(header.status(), c.status);
  }
  SupportChatHeader named(*appLEn(), {.profile = operatorProfile()}, media.apiBaseUrl);
  EXPECT_EQ(named.title(), "Maria");
  SupportChatHeader plain(*appLRu(), {}, media.apiBaseUrl);
  EXPECT_EQ(plain.title(), "Поддержка");
}

TEST_F(ConversationViews, PhotosOfOtherShapesAreNeverRequested) {
  const AppL& en = *appLEn();
  // The address is on the test service itself, so an unreachable host cannot be why no request
  // arrives: the file name, which is not an id with .webp, must rule it out.
  const std::string otherShape = fx.service.url("/uploads/support_profiles/avatar.png");
  PersonAvatar person(en, operatorProfile(otherShape), 30, media.apiBaseUrl);
  EXPECT_EQ(person.image().photo(), nullptr);
  EXPECT_EQ(person.letter(), "M");
  AssistantAvatar glyph(SupportProfileBrief{.id = 1, .name = "Кво", .kind = SupportProfileKind::assistant}, 30, media.apiBaseUrl);
  EXPECT_EQ(glyph.image(), nullptr);
  test::pumpPending();
  EXPECT_EQ(fx.service.countOf("/uploads/support_profiles/avatar.png"), 0u);
}

TEST_F(ConversationViews, KeptPicturesComeFromTheFileCacheAlsoAfterARestartAndGoAtSignOut) {
  // Set before the first picture is loaded, so that the file cache lands in the test's temporary
  // folder and not in the user's own.
  test::ScopedEnv cacheHome("XDG_CACHE_HOME", (temp.path() / "cache").string());
  const AppL& en = *appLEn();
  const std::string photoUrl = "https://elsewhere.test/uploads/support_profiles/" + std::string(kPhotoUuid) + ".webp";
  // Each call builds a new avatar and destroys it on return, so the next call has to get the
  // picture again from a cache or the service. The wait ends on any phase but loading, so a failed
  // load is reported at once instead of after 20 s.
  auto showPhoto = [&] {
    auto avatar = std::make_unique<PersonAvatar>(en, operatorProfile(photoUrl), 30, media.apiBaseUrl);
    NetworkImage* image = avatar->image().photo();
    EXPECT_TRUE(test::pumpUntil([&] { return image->phase() != NetworkImage::Phase::loading; }, 20s));
    EXPECT_EQ(image->phase(), NetworkImage::Phase::loaded);
  };
  showPhoto();
  showPhoto();
  // Two avatars but one request: the second was filled from memory.
  EXPECT_EQ(fx.service.countOf(photo), 1u);
  // The next launch: the memory cache is new, the file cache is not.
  configureNetworkImageLoader({.extraTrustedCaFiles = {fx.service.caFile()}});
  showPhoto();
  EXPECT_EQ(fx.service.countOf(photo), 1u) << "read from the file cache";
  const auto folder = networkImageFileCacheFolder();
  EXPECT_EQ(folder, temp.path() / "cache" / "com.quorvane.app" / "images");
  // Only one picture has been shown so far, so one entry means that repeated loads left no
  // duplicates or temporary files behind.
  ASSERT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);
  struct stat info {};
  ASSERT_EQ(::stat(folder.c_str(), &info), 0);
  // The mask drops the file type bits and leaves the permissions: only the owner may list, read or
  // write the cached pictures.
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  // A picture without a max-age is not kept on disk.
  const std::string plain = uploads.serve("news/plain.png", test::imageBytes("png", 40, 40), "image/png");
  // A fresh loader on each pass empties the memory cache, so a second request can be avoided only
  // by the disk. Two passes must therefore give two requests.
  for (int launch = 0; launch < 2; ++launch) {
    configureNetworkImageLoader({.extraTrustedCaFiles = {fx.service.caFile()}});
    auto loading = loadNetworkImage(fx.service.url(plain), 40);
    EXPECT_TRUE(async::runUntil(loading, 20s));
  }
  EXPECT_EQ(fx.service.countOf(plain), 2u);
  // The sign-out's step: nothing is left, and the photo is fetched anew.
  clearNetworkImageCaches();
  EXPECT_FALSE(fs::exists(folder));
  showPhoto();
  EXPECT_EQ(fx.service.countOf(photo), 2u);
}

TEST_F(ConversationViews, MarkdownPicturesOverHttpOrWithUserInformationAreNeverRequested) {
  const std::string picture = uploads.serve("news/pic.png", test::imageBytes("png", 40, 40), "image/png", 600);
  const std::string port = std::to_string(fx.service.server().port());
  // Three addresses for the same served picture: plain HTTP, HTTPS with a user name before the
  // host, and a bare path without scheme or host.
  for (const std::string& uri : {"http://127.0.0.1:" + port + picture, "https://reader@127.0.0.1:" + port + picture,
                                 std::string(picture)}) {
    std::unique_ptr<Gtk::Widget> view(markdownImageBuilder(uri));
    // A refused address may yield some other widget or a NetworkImage that fetches nothing; both
    // are accepted here, and the request count after the loop covers either case.
    if (auto* image = dynamic_cast<NetworkImage*>(view.get())) {
      EXPECT_FALSE(image->fetched()) << uri;
    }
  }
  test::pumpPending();
  EXPECT_EQ(fx.service.countOf(picture), 0u);
  // The counterpart to the zero above: the same picture over plain HTTPS is requested, so the
  // earlier silence came from the refusal and not from a picture that could not be served.
  std::unique_ptr<Gtk::Widget> allowed(markdownImageBuilder(fx.service.url(picture)));
  ASSERT_TRUE(test::pumpUntil([&] { return fx.service.countOf(picture) == 1u; }, 20s));
}

// ---- the assistant's footer, bar and links ----

TEST_F(ConversationViews, SectionsChipsGoToTabsAndPushOtherScreens) {
  const AppL& en = *appLEn();
  std::vector<std::string> opened;
  auto* footer = Gtk::manage(new AssistantAnswerFooter(
      en, {.meta = AssistantMeta{.screens = {"settings", "unknown", "dashboard"}},
           .onOpenSection = [&](const std::string& path) {
             opened.push_back(path);
             // What the chat's openAppSection does with it.
             openInAppPath(*Glib::wrap(GTK_WIDGET(window->window())), path);
           }}));
  show(*footer);
  // Three screens give two chips, in the order of the answer: "settings" leads to /profile,
  // "dashboard" to /subs, and "unknown" is dropped.
  ASSERT_EQ(footer->sectionChips().size(), 2u);
  EXPECT_EQ(footer->sectionChips()[0]->labelText(), "Profile");
  EXPECT_EQ(footer->sectionChips()[1]->labelText(), "Subs");
  ASSERT_TRUE(click(*footer->sectionChips()[0]));
  ASSERT_TRUE(test::pumpUntil([&] { return router->location() == "/profile"; }));
  EXPECT_EQ(router->currentStack().size(), 2u) << "pushed over the chat";
  // Goes back to the chat, so the second chip is clicked from the same starting point as the
  // first.
  router->pop();
  ASSERT_TRUE(test::pumpUntil([&] { return router->location() == "/support"; }));
  ASSERT_TRUE(click(*footer->sectionChips()[1]));
  ASSERT_TRUE(test::pumpUntil([&] { return router->location() == "/subs"; }));
  EXPECT_EQ(router->currentStack().size(), 1u) << "a tab replaces the location";
  EXPECT_EQ(opened, (std::vector<std::string>{"/profile", "/subs"}));
}

TEST_F(ConversationViews, FooterFormsRatingAndTheOperatorButton) {
  const AppL& en = *appLEn();
  std::vector<std::string> rates;
  int calls = 0;
  auto* column = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0));
  auto* empty = Gtk::manage(new AssistantAnswerFooter(en, {.meta = AssistantMeta{}}));
  auto* down = Gtk::manage(new AssistantAnswerFooter(en, {.meta = AssistantMeta{.rating = "down"}}));
  auto* versionOnly = Gtk::manage(new AssistantAnswerFooter(en, {.meta = AssistantMeta{.version = "2026.3.1"}}));
  auto* unrated = Gtk::manage(new AssistantAnswerFooter(
      en, {.meta = AssistantMeta{.canRate = true}, .showCallOperator = true, .callingOperator = true,
           .onRate = [&](const std::string& r) { rates.push_back(r); }, .onCallOperator = [&] { ++calls; }}));
  for (auto* f : {empty, down, versionOnly, unrated}) column->pack_start(*f, Gtk::PACK_SHRINK);
  show(*column);
  EXPECT_TRUE(empty->empty());
  EXPECT_FALSE(empty->get_visible());
  // GTK 3 reports a size of 1 for a widget that was never given an allocation, so 1 here means
  // that the hidden footer took no part in the layout.
  EXPECT_EQ(empty->get_allocated_height(), 1) << "takes no room";
  EXPECT_EQ(down->ratedText(), "Not helpful");
  EXPECT_EQ(down->ratingKey(), "rated-down");
  EXPECT_EQ(down->rateUp(), nullptr);
  EXPECT_EQ(versionOnly->ratingKey(), std::nullopt);
  EXPECT_EQ(versionOnly->versionText(), "AI assistant · v2026.3.1");
  EXPECT_EQ(unrated->ratingKey(), "unrated");
  ASSERT_NE(unrated->operatorButton(), nullptr);
  EXPECT_EQ(unrated->operatorButton()->labelText(), "Calling an operator…");
  EXPECT_DOUBLE_EQ(unrated->operatorButton()->get_opacity(), 0.6);
  // The busy button is clicked before the rating. Once the rating has arrived, the earlier click
  // has been handled too, so a call count of 0 is a real result and not just an early look.
  ASSERT_TRUE(click(*unrated->operatorButton()));
  ASSERT_TRUE(click(*unrated->rateDown()));
  ASSERT_TRUE(test::pumpUntil([&] { return rates.size() == 1; }));
  EXPECT_EQ(rates, std::vector<std::string>{"down"});
  EXPECT_EQ(calls, 0) << "the running request ignores taps";
}

TEST_F(ConversationViews, TheBarItsPanelAndTheWelcomeQuestions) {
  const AppL& en = *appLEn();
  std::vector<AssistantWhyChip> whys;
  int calls = 0;
  int backs = 0;
  std::vector<std::string> asked;
  auto* column = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0));
  auto* bar = Gtk::manage(new NeedPersonBar(en, {.calling = true, .onCall = [&] { ++calls; }, .averageReply = std::string("12 min")}));
  auto* panel = Gtk::manage(new NeedPersonBar(en, {.calling = true, .whyOpen = true,
                                                   .onWhy = [&](AssistantWhyChip c) { whys.push_back(c); },
                                                   .onBack = [&] { ++backs; }}));
  auto* welcome = Gtk::manage(new AssistantWelcomeCard(en, {.onAsk = [&](const std::string& q) { asked.push_back(q); }}));
  auto* disabled = Gtk::manage(new AssistantWelcomeCard(en, {.onAsk = [&](const std::string& q) { asked.push_back(q); }, .enabled = false, .inList = true}));
  for (auto* w : std::vector<Gtk::Widget*>{bar, panel, welcome, disabled}) column->pack_start(*w, Gtk::PACK_SHRINK);
  show(*column);
  EXPECT_EQ(bar->text(), "An operator replies in about 12 min on average, the AI replies now");
  EXPECT_EQ(bar->callButton()->labelText(), "Calling an operator…");
  ASSERT_TRUE(click(*bar->callButton()));
  ASSERT_EQ(panel->whyChips().size(), 4u);
  // The chips are clicked in order and the back button last. When the back click arrives, the four
  // before it have been handled, so the chip missing from `whys` was ignored and is not merely
  // late.
  for (auto* chip : panel->whyChips()) ASSERT_TRUE(click(*chip));
  ASSERT_TRUE(click(*panel->backButton()));
  ASSERT_TRUE(test::pumpUntil([&] { return backs == 1; }));
  EXPECT_EQ(whys, (std::vector<AssistantWhyChip>{AssistantWhyChip::connect, AssistantWhyChip::payment, AssistantWhyChip::other}))
      << "the person chip ignores taps while a request runs";
  EXPECT_EQ(calls, 0);
  ASSERT_EQ(welcome->questions().size(), 3u);
  ASSERT_TRUE(click(*welcome->questions()[1]));
  // Both cards write to the same list, so a question from the disabled one would appear as a
  // second entry after the pending events are handled.
  ASSERT_TRUE(click(*disabled->questions()[0]));
  ASSERT_TRUE(test::pumpUntil([&] { return !asked.empty(); }));
  test::pumpPending();
  EXPECT_EQ(asked, std::vector<std::string>{"How do I pay for a subscription?"});
  EXPECT_EQ(NeedPersonBar(en, {}).text(), "Need a person?");
  EXPECT_EQ(messageForWhyChip(AssistantWhyChip::payment, AppLanguage::ru), "Шаги не помогли: оплата");
  // The person chip has no message to send, unlike the payment chip, so callers must handle an
  // empty result.
  EXPECT_EQ(messageForWhyChip(AssistantWhyChip::human, AppLanguage::en), std::nullopt);
}

TEST_F(ConversationViews, AnInAppChipInASheetClosesTheSheetBeforeNavigating) {
  auto* host = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0));
  show(*host);
  KbLinkChip* inApp = nullptr;
  auto sheet = showAppSheet<bool>(*host, [&](ModalCloser<bool>) -> Gtk::Widget* {
    auto* body = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 8));
    inApp = KbLinkChip::create(*Glib::wrap(GTK_WIDGET(window->window())), {"Your devices", "https://my.quorvane.test/subscriptions/7/devices?tab=1"});
    body->pack_start(*inApp, Gtk::PACK_SHRINK);
    body->set_size_request(-1, 200);
    return body;
  });
  // Waits until the sheet has finished sliding in. Before that the chip is still moving, and a
  // click aimed at its position could miss.
  ASSERT_TRUE(test::pumpUntil([] {
    auto* route = test::topModalRoute();
    return route && !route->animation().isAnimating() && route->animation().value() == 1.0;
  }));
  ASSERT_NE(inApp, nullptr);
  // The query "?tab=1" is dropped: the path names the screen alone.
  EXPECT_EQ(inApp->inAppPath(), "/subscriptions/7/devices");
  bool sheetClosingWhenNavigated = false;
  // The state of the sheet is taken at the moment the router reports a change, since by the time
  // the test looks again the sheet may be gone anyway. The flag starts false, so a listener that
  // never runs also fails the check.
  auto listening = router->addListener([&] {
    auto* route = test::topModalRoute();
    sheetClosingWhenNavigated = route == nullptr || route->closing();
  });
  ASSERT_TRUE(click(*inApp));
  ASSERT_TRUE(test::pumpUntil([&] { return router->location() == "/subscriptions/7/devices"; }));
  EXPECT_TRUE(sheetClosingWhenNavigated);
  ASSERT_TRUE(test::pumpUntil([] { return test::topModalRoute() == nullptr; }));
  // The builder ignores the closer it is given, so the sheet ends without a value when the chip
  // closes it.
  EXPECT_EQ(async::runUntil(sheet, 5s), std::nullopt);
}

TEST_F(ConversationViews, InAppPathsOfLinks) {
  const auto scope = test::linkScopeOver(router);
  struct Case {
    const char* link;
    std::optional<std::string> path;
  };
  // Surrounding spaces are ignored, as are the query, the fragment, the port and the case of the
  // host; both http and https count. "//my.quorvane.test/news/12" is refused although it starts
  // with a slash, because such a link names a host. Some site paths map to another screen:
  // /dashboard gives /subs, and /support/tickets/42 gives /support.
  const Case cases[] = {
      {"/news/12", "/news/12"},
      {"  /news/12  ", "/news/12"},
      {"//my.quorvane.test/news/12", std::nullopt},
      {"/settings", std::nullopt},
      {"", std::nullopt},
      {"https://my.quorvane.test/subscriptions/7/devices?x=1#top", "/subscriptions/7/devices"},
      {"http://MY.quorvane.test/subscriptions/7", "/subscriptions/7"},
      {"https://other.example/subscriptions/7/devices", std::nullopt},
      {"https://my.quorvane.test/dashboard", "/subs"},
      {"https://my.quorvane.test/support/tickets/42", "/support"},
      {"https://my.quorvane.test/survey", std::nullopt},
      {"https://my.quorvane.test/withdrawals", std::nullopt},  // the client has no such screen
      {"ftp://my.quorvane.test/news/1", std::nullopt},
      {"mailto:help@quorvane.test", std::nullopt},
      {"https://my.quorvane.test:8443/news", "/news"},
  };
  for (const auto& c : cases) EXPECT_EQ(inAppPathForLink(*scope, c.link), c.path) << c.link;
  // Without a router reachable, every link belongs to the browser.
  InAppLinkScope orphan = *scope;
  // Works on a copy, so the scope used by the other checks keeps its router.
  orphan.router.reset();
  EXPECT_EQ(inAppPathForLink(orphan, "/news/12"), std::nullopt);
  InAppLinkScope noSite = *scope;
  noSite.accountSiteUrl.clear();
  // With no account site to compare against, an absolute link cannot be recognised as the app's
  // own, even when its path names a known screen.
  EXPECT_EQ(inAppPathForLink(noSite, "https://my.quorvane.test/news/12"), std::nullopt);
  EXPECT_EQ(appSectionFor("dashboard")->path, "/subs");
  EXPECT_EQ(appSectionFor("referral")->label.ru, "Пригласить друга");
  // Section keys match by exact case and are not path names: "profile" is no key, although the key
  // "settings" opens /profile.
  EXPECT_EQ(appSectionFor("Dashboard"), std::nullopt);
  EXPECT_EQ(appSectionFor("profile"), std::nullopt);
}

}  // namespace
}  // namespace qv
