/*
 * Checks the conversation and attachment rules as plain functions, without a window or a service.
 * Most tests walk a table of inputs and expected results and attach the input to the failure
 * message, so a failing row can be found. The attachment and assistant rules from the neighbouring
 * headers are covered here too, since the views depend on their exact edge cases.
 */
#include "features/support/views/conversation_rules.h"

#include <gtest/gtest.h>

#include "features/support/views/assistant_panel.h"
#include "features/support/views/attachment_rules.h"
#include "shell/l10n/app_l.h"

namespace qv {
namespace {

TEST(ResponseTimeText, UnitsAndRoundingInBothLanguages) {
  struct Case {
    std::optional<std::int64_t> seconds;
    std::optional<std::string> en;
    std::optional<std::string> ru;
  };
  // The rows sit on both sides of each change of unit and of rounding. 149 seconds is (149 + 30) /
  // 60 = 2 minutes and 150 is 3; 5400 is exactly one and a half hours and goes up to 2; 86399 is
  // still counted in hours and gives 24.
  const Case cases[] = {
      {std::nullopt, std::nullopt, std::nullopt},
      {0, std::nullopt, std::nullopt},
      {-5, std::nullopt, std::nullopt},
      {1, "1 sec", "1 сек"},
      {89, "89 sec", "89 сек"},
      {90, "2 min", "2 мин"},
      {149, "2 min", "2 мин"},
      {150, "3 min", "3 мин"},
      {3599, "60 min", "60 мин"},
      {3600, "1h", "1 ч"},
      {5400, "2h", "2 ч"},
      {86399, "24h", "24 ч"},
      {86400, "1d", "1 д"},
      {129600, "2d", "2 д"},
  };
  for (const auto& c : cases) {
    // An absent count has no number to print, so it gets a word of its own in the failure message.
    const std::string label = c.seconds ? std::to_string(*c.seconds) : "absent";
    EXPECT_EQ(responseTimeText(c.seconds, AppLanguage::en), c.en) << label;
    EXPECT_EQ(responseTimeText(c.seconds, AppLanguage::ru), c.ru) << label;
  }
}

// Builds a profile with only the fields these tests read; the fixed id plays no part in any
// expectation.
SupportProfileBrief profile(std::string name, std::optional<std::string> nameEn,
                            SupportProfileKind kind = SupportProfileKind::human) {
  return {.id = 7, .name = std::move(name), .nameEn = std::move(nameEn), .kind = kind};
}

TEST(ProfileDisplayName, EnglishNameOnlyForTheLanguageCodeEn) {
  struct Case {
    SupportProfileBrief profile;
    const char* code;
    std::string shown;
  };
  // Any code but "en" gives the main name, "de" included, and so does an English name that is
  // empty or absent.
  const Case cases[] = {
      {profile("Анна", "Anna"), "en", "Anna"},
      {profile("Анна", "Anna"), "ru", "Анна"},
      {profile("Анна", "Anna"), "de", "Анна"},
      {profile("Анна", ""), "en", "Анна"},
      {profile("Анна", std::nullopt), "en", "Анна"},
  };
  for (const auto& c : cases) EXPECT_EQ(profileDisplayName(c.profile, c.code), c.shown) << c.code;
}

TEST(ProfileInitial, FirstGraphemeUpperCased) {
  EXPECT_EQ(profileInitial("anna"), "A");
  EXPECT_EQ(profileInitial("ёлка"), "Ё");
  EXPECT_EQ(profileInitial(""), "");
  // A letter with a combining mark and a flag are one character each.
  EXPECT_EQ(profileInitial("e\u0301mile"), "E\u0301");
  // The flag is made of two code points that must stay together; taking only the first would leave
  // half a flag. Upper-casing does not change it.
  EXPECT_EQ(profileInitial("\U0001F1F7\U0001F1FAteam"), "\U0001F1F7\U0001F1FA");
}

TEST(SupportProfileAvatarUrl, OnlyWebpPhotosOfSupportProfilesFromTheApi) {
  const std::string base = "https://api.quorvane.test";
  const std::string uuid = "0f8fad5b-d9cb-469f-a165-70867728950e";
  struct Case {
    std::optional<std::string> given;
    std::optional<std::string> loaded;
  };
  // The first accepted row names another host, a port and a fragment, and all three are gone from
  // the result: only the path is kept and put behind the API base. The refused rows each break one
  // condition, such as the extension, upper-case hex digits, a query, the scheme or the folder.
  // The last two have no scheme and do not parse as absolute addresses.
  const Case cases[] = {
      {std::nullopt, std::nullopt},
      {"", std::nullopt},
      {"https://cdn.other.example:8443/uploads/support_profiles/" + uuid + ".webp#x", base + "/uploads/support_profiles/" + uuid + ".webp"},
      {"http://api.quorvane.test/uploads/support_profiles/" + uuid + ".webp", base + "/uploads/support_profiles/" + uuid + ".webp"},
      {"https://api.quorvane.test/uploads/support_profiles/" + uuid + ".png", std::nullopt},
      {"https://api.quorvane.test/uploads/support_profiles/0F8FAD5B-D9CB-469F-A165-70867728950E.webp", std::nullopt},
      {"https://api.quorvane.test/uploads/support_profiles/" + uuid + ".webp?v=2", std::nullopt},
      {"ftp://api.quorvane.test/uploads/support_profiles/" + uuid + ".webp", std::nullopt},
      {"https://api.quorvane.test/uploads/avatars/" + uuid + ".webp", std::nullopt},
      {"https://api.quorvane.test/uploads/support_profiles/../avatars/" + uuid + ".webp", std::nullopt},
      {"/uploads/support_profiles/" + uuid + ".webp", std::nullopt},
      {"not a url", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(supportProfileAvatarUrl(c.given, base), c.loaded) << c.given.value_or("absent");
}

TEST(AuthorLine, NamesAndCaptionsOfOperatorsAndTheAssistant) {
  SupportMessage operatorMessage{.sender = SupportSender::support, .profile = profile("Мария", "Maria")};
  SupportMessage assistantBare{.sender = SupportSender::support, .assistant = AssistantMeta{}};
  // Has both the meta and a profile, so the name comes from the profile and the caption has to say
  // that this is an assistant.
  SupportMessage assistantNamed{.sender = SupportSender::support, .assistant = AssistantMeta{},
                                .profile = profile("Кво", "Qvo", SupportProfileKind::assistant)};
  // With neither profile nor meta, the line falls back to the general support name and the product
  // caption.
  SupportMessage anonymous{.sender = SupportSender::support};
  EXPECT_EQ(authorLineFor(operatorMessage, AppLanguage::en, "en"), (AuthorLineText{"Maria", "Quorvane"}));
  EXPECT_EQ(authorLineFor(operatorMessage, AppLanguage::ru, "ru"), (AuthorLineText{"Мария", "Quorvane"}));
  EXPECT_EQ(authorLineFor(assistantBare, AppLanguage::en, "en"), (AuthorLineText{"AI assistant", "can make mistakes"}));
  EXPECT_EQ(authorLineFor(assistantBare, AppLanguage::ru, "ru"), (AuthorLineText{"ИИ-помощник", "может ошибаться"}));
  EXPECT_EQ(authorLineFor(assistantNamed, AppLanguage::en, "en"), (AuthorLineText{"Qvo", "AI assistant, can make mistakes"}));
  EXPECT_EQ(authorLineFor(anonymous, AppLanguage::ru, "ru"), (AuthorLineText{"Поддержка", "Quorvane"}));
}

TEST(NewMessagesPill, CountsTakeTheLanguagesPluralForms) {
  struct Case {
    std::int64_t count;
    std::string en;
    std::string ru;
  };
  // Russian picks its form by the last digits: 1 and 21 take the singular, 2, 3 and 22 the second
  // form, 5 the third. 11 and 12 are the exceptions that take the third form despite their last
  // digit, so a rule looking at that digit alone would fail here.
  const Case cases[] = {
      {1, "1 new message", "1 новое сообщение"},
      {2, "2 new messages", "2 новых сообщения"},
      {3, "3 new messages", "3 новых сообщения"},
      {5, "5 new messages", "5 новых сообщений"},
      {11, "11 new messages", "11 новых сообщений"},
      {12, "12 new messages", "12 новых сообщений"},
      {21, "21 new messages", "21 новое сообщение"},
      {22, "22 new messages", "22 новых сообщения"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(newMessagesText(*appLEn(), c.count), c.en);
    EXPECT_EQ(newMessagesText(*appLRu(), c.count), c.ru);
  }
}

TEST(AppSectionFor, ScreenNamesOfTheAssistantAndTheirScreens) {
  struct Case {
    const char* screen;
    std::optional<AppSection> section;
  };
  // Names match exactly: a capital letter, a leading space or the name of the target page instead
  // of the screen finds nothing. "settings" leads to "/profile", while "profile" itself is
  // unknown.
  const Case cases[] = {
      {"dashboard", AppSection{"/subs", "dashboard", {"Subs", "Подписки"}}},
      {"balance", AppSection{"/balance", "account_balance_wallet", {"Balance", "Баланс"}}},
      {"referral", AppSection{"/referrals", "person_add", {"Invite a friend", "Пригласить друга"}}},
      {"gifts", AppSection{"/gifts", "card_giftcard", {"Gifts", "Подарки"}}},
      {"settings", AppSection{"/profile", "person_outline", {"Profile", "Профиль"}}},
      {"Dashboard", std::nullopt},
      {"profile", std::nullopt},
      {" balance", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto got = appSectionFor(c.screen);
    // An assertion and not an expectation, because the lines below read through the optional. Rows
    // where both sides are absent are finished at this point.
    ASSERT_EQ(got.has_value(), c.section.has_value()) << c.screen;
    if (!got) continue;
    EXPECT_EQ(got->path, c.section->path) << c.screen;
    EXPECT_EQ(got->icon, c.section->icon) << c.screen;
    EXPECT_EQ(got->label.en, c.section->label.en) << c.screen;
    EXPECT_EQ(got->label.ru, c.section->label.ru) << c.screen;
  }
  const auto sections = appSectionsFor({"settings", "unknown", "dashboard", "settings"});
  // Stops the test on a wrong size before the elements are indexed. The order of the names is kept
  // as well.
  ASSERT_EQ(sections.size(), 3u) << "unknown names skipped, repeats kept";
  EXPECT_EQ(sections[0].path, "/profile");
  EXPECT_EQ(sections[1].path, "/subs");
  EXPECT_EQ(sections[2].path, "/profile");
}

TEST(IsImageAttachment, ByTypeOrByName) {
  struct Case {
    SupportAttachment attachment;
    bool image;
  };
  // An image type is enough by itself; otherwise the extension decides, in any letter case. A file
  // name takes precedence over the address, so "notes.txt" stored as a.webp is no picture, and
  // only the last extension counts, so "photo.png.zip" is none either.
  const Case cases[] = {
      {{.type = "image/png", .url = "/uploads/x"}, true},
      {{.type = "file", .url = "/uploads/x", .filename = "SCAN.JPEG"}, true},
      {{.type = "file", .url = "/uploads/shot.heic"}, true},
      {{.type = "file", .url = "/uploads/a.webp", .filename = "notes.txt"}, false},
      {{.type = "video", .url = "/uploads/x", .filename = "clip.mp4"}, false},
      {{.type = "file", .url = "/uploads/x", .filename = "photo.png.zip"}, false},
      {{.type = "", .url = "/uploads/anim.GIF"}, true},
  };
  for (const auto& c : cases) EXPECT_EQ(isImageAttachment(c.attachment), c.image) << c.attachment.toString();
}

TEST(AttachmentUrl, ResolvedAgainstTheApiOrEmpty) {
  const std::string base = "https://api.quorvane.test";
  EXPECT_EQ(attachmentUrl(std::string("/uploads/support/a.png"), base), base + "/uploads/support/a.png");
  // A foreign host gives an empty string, which AttachmentImage treats as an address that is not
  // to be fetched.
  EXPECT_EQ(attachmentUrl(std::string("https://other.example/files/a.png"), base), "");
  EXPECT_EQ(attachmentUrl(std::nullopt, base), "");
}

TEST(SanitizeAttachmentFileName, NamesADesktopCanHold) {
  struct Case {
    std::optional<std::string> name;
    std::string url;
    std::string written;
  };
  // Folders are cut off at both kinds of slash, and each forbidden character becomes one
  // underscore, so "<b>:" turns into "_b__". Trailing dots and spaces go, and a name with nothing
  // left becomes "attachment". Names that Windows reserves for devices get an underscore in front,
  // in any case and with any extension, while "console" only begins like one. Without a name the
  // last part of the address is used, decoded before it is cut, so that "%2F" cannot bring in a
  // folder.
  const Case cases[] = {
      {"report.pdf", "/uploads/x", "report.pdf"},
      {"../../a/b\\c.txt", "/uploads/x", "c.txt"},
      {"a<b>:c?.txt", "/uploads/x", "a_b__c_.txt"},
      {"name. . .", "/uploads/x", "name"},
      {"...", "/uploads/x", "attachment"},
      {"   ", "https://api.quorvane.test/uploads/folder/", "attachment"},
      {"con.txt", "/uploads/x", "_con.txt"},
      {"Com1", "/uploads/x", "_Com1"},
      {"console.txt", "/uploads/x", "console.txt"},
      {"lpt².log", "/uploads/x", "_lpt².log"},
      {"tab\there|*\".txt", "/uploads/x", "tab_here___.txt"},
      {std::nullopt, "https://api.quorvane.test/uploads/support/my%20notes.txt?sig=1", "my notes.txt"},
      {std::nullopt, "https://api.quorvane.test/uploads/support/..%2F..%2Fetc%2Fpasswd", "passwd"},
      {"  spaced.txt  ", "/uploads/x", "spaced.txt"},
  };
  for (const auto& c : cases) EXPECT_EQ(sanitizeAttachmentFileName(c.name, c.url), c.written) << c.name.value_or(c.url);
}

TEST(AttachmentOpenRoute, HarmlessKindsOpenEverythingElseShowsItsFolder) {
  struct Case {
    const char* file;
    AttachmentOpenRoute route;
  };
  // The last extension decides, in any letter case and after trailing dots and spaces are dropped,
  // as "data.json. ." shows. Archives, scripts, web pages and files without an extension are only
  // shown in their folder. "report.pdf.desktop" must not pass as a PDF, and the dot that starts
  // ".bashrc" does not make an extension that opens.
  const Case cases[] = {
      {"/tmp/q/notes.TXT", AttachmentOpenRoute::systemOpener},
      {"/tmp/q/photo.HEIC", AttachmentOpenRoute::systemOpener},
      {"/tmp/q/clip.mp4", AttachmentOpenRoute::systemOpener},
      {"/tmp/q/report.pdf", AttachmentOpenRoute::systemOpener},
      {"/tmp/q/voice.m4a", AttachmentOpenRoute::systemOpener},
      {"/tmp/q/data.json. .", AttachmentOpenRoute::systemOpener},
      {"/tmp/q/archive.zip", AttachmentOpenRoute::revealInFolder},
      {"/tmp/q/setup.sh", AttachmentOpenRoute::revealInFolder},
      {"/tmp/q/README", AttachmentOpenRoute::revealInFolder},
      {"/tmp/q/.bashrc", AttachmentOpenRoute::revealInFolder},
      {"/tmp/q/page.html", AttachmentOpenRoute::revealInFolder},
      {"/tmp/q/report.pdf.desktop", AttachmentOpenRoute::revealInFolder},
  };
  for (const auto& c : cases) EXPECT_EQ(attachmentOpenRouteFor(c.file), c.route) << c.file;
}

}  // namespace
}  // namespace qv
