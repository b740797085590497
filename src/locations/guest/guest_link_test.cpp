/*
 * Pins down the guest link code without network or keyring: how stored JSON is read, including
 * older and damaged forms, how ids are kept, which pasted texts pass, and what the user is told.
 * The store tests feed JSON text through one helper and compare whole values, so a change in
 * equality affects them too. The remaining tests run tables of inputs and expected answers.
 */
#include "locations/guest/guest_link.h"

#include <gtest/gtest.h>

#include "locations/guest/guest_link_check.h"
#include "shell/l10n/app_l.h"

namespace qv {
namespace {

using Json = nlohmann::ordered_json;

// Json::parse throws on broken JSON, so the texts given here are well-formed; what is under test
// is how fromJson treats their content.
std::optional<GuestLinkStore> read(const char* text) { return GuestLinkStore::fromJson(Json::parse(text)); }

TEST(GuestLinkStore, StoredForms) {
  // The older single-link form reads as link -1.
  auto single = read(R"({"link": "https://quorvane.com/s/a", "createdAtMs": 5, "expiryTimeMs": 9, "title": "x"})");
  // ASSERT rather than EXPECT, because the lines below dereference the optional.
  ASSERT_TRUE(single);
  EXPECT_EQ(single->sessions, (std::vector<GuestLink>{{-1, "https://quorvane.com/s/a", 5, 9, std::nullopt}}));
  // The old form carries no minIdUsed, so the lowest id has to come from the link itself: -1.
  EXPECT_EQ(single->minIdUsed, std::nullopt);
  EXPECT_EQ(lowestGuestId(*single), -1);

  // Damage is judged entry by entry. The positive id, the empty link, the fractional time and the
  // bare string each cost their entry. In -4 just the optional fields are bad, so the link stays,
  // with no expiry and no title.
  auto current = read(R"({"sessions": [
      {"id": -1, "link": "https://quorvane.com/a", "createdAtMs": 1},
      {"id": 4, "link": "https://quorvane.com/positive", "createdAtMs": 1},
      {"id": -2, "link": "", "createdAtMs": 1},
      {"id": -3, "link": "https://quorvane.com/c", "createdAtMs": 1.5},
      {"id": -4, "link": "https://quorvane.com/d", "createdAtMs": 2, "expiryTimeMs": "soon", "title": ""},
      "junk"], "minIdUsed": -7})");
  ASSERT_TRUE(current);
  EXPECT_EQ(current->sessions, (std::vector<GuestLink>{{-1, "https://quorvane.com/a", 1, std::nullopt, std::nullopt},
                                                       {-4, "https://quorvane.com/d", 2, std::nullopt, std::nullopt}}));
  // The stored -7 is kept although the lowest surviving link is -4: ids down to -7 count as used.
  EXPECT_EQ(current->minIdUsed, -7);

  // Well-formed JSON that still gives no store: no usable entry, an empty list, an empty link, a
  // missing creation time, or a top level that is no object.
  const std::vector<const char*> noStore{
      R"({"sessions": [{"id": 2, "link": "https://a", "createdAtMs": 1}, {"id": -1, "link": "", "createdAtMs": 1}]})",
      R"({"sessions": []})",
      R"({"link": "", "createdAtMs": 1})",
      R"({"link": "https://a"})",
      R"([1, 2])",
      R"("text")",
  };
  for (const char* text : noStore) EXPECT_EQ(read(text), std::nullopt) << text;
  // A positive minIdUsed is dropped without costing the store its links.
  EXPECT_EQ(read(R"({"sessions": [{"id": -1, "link": "l", "createdAtMs": 1}], "minIdUsed": 3})")->minIdUsed,
            std::nullopt);
}

TEST(GuestLinkStore, AddingKeepsTheLowestIdAndWritesTheCurrentForm) {
  GuestLinkStore store = *read(R"({"link": "https://quorvane.com/s/a", "createdAtMs": 5})");
  // The store starts with link -1 from the old form; adding -2 moves the lowest used id down to
  // -2.
  store = addGuestSession(store, GuestLink{-2, "https://quorvane.com/s/b", 6, 100, "Home"});
  EXPECT_EQ(store.minIdUsed, -2);
  // The exact text is compared, so key order counts. Link -1 has neither expiry nor title, and
  // both keys are left out instead of being written as null.
  EXPECT_EQ(store.toJson().dump(),
            R"({"sessions":[{"id":-1,"link":"https://quorvane.com/s/a","createdAtMs":5},)"
            R"({"id":-2,"link":"https://quorvane.com/s/b","createdAtMs":6,"expiryTimeMs":100,"title":"Home"}],)"
            R"("minIdUsed":-2})");
  EXPECT_EQ(GuestLinkStore::fromJson(store.toJson()), store);

  // Links -1 and -2 removed, the lowest id kept: the next one is -3.
  GuestLinkStore emptied{{}, -2};
  EXPECT_EQ(lowestGuestId(emptied), -2);
  EXPECT_EQ(lowestGuestId(GuestLinkStore{}), 0);
  // A default store has no links and no minIdUsed, so its lowest id is 0, which makes it equal to
  // one that says 0.
  EXPECT_EQ(GuestLinkStore{}, (GuestLinkStore{{}, 0}));
  // Equal by their lowest id and links, whatever minIdUsed says.
  EXPECT_EQ((GuestLinkStore{{{-3, "l", 1, std::nullopt, std::nullopt}}, std::nullopt}),
            (GuestLinkStore{{{-3, "l", 1, std::nullopt, std::nullopt}}, -3}));
  // Stores that compare equal must hash equal, or hashed containers would miss them. Both have -3
  // as their lowest id, one from its link and one from minIdUsed.
  EXPECT_EQ(std::hash<GuestLinkStore>{}(GuestLinkStore{{{-3, "l", 1, std::nullopt, std::nullopt}}, std::nullopt}),
            std::hash<GuestLinkStore>{}(GuestLinkStore{{{-3, "l", 1, std::nullopt, std::nullopt}}, -3}));

  const GuestLink link{-1, "https://quorvane.com/s/Secret", 1, 5, "A"};
  // An empty argument to copyWith means "keep", not "clear": expiry 5 and title "A" survive.
  EXPECT_EQ(link.copyWith(std::nullopt, std::nullopt), link);
  EXPECT_EQ(link.copyWith(9, "B"), (GuestLink{-1, "https://quorvane.com/s/Secret", 1, 9, "B"}));
  // The printed form must not contain the link's path, which is what gives access to the
  // subscription.
  EXPECT_EQ(link.toString().find("Secret"), std::string::npos) << link.toString();
}

TEST(GuestLinkCheck, PastedTexts) {
  const std::vector<std::string> hosts{"quorvane.com", "qvsub.net"};
  // Expected values are variants, so a pass must match the returned text and a refusal its reason.
  // A sub-domain matches at a dot: EU.quorvane.com is accepted, evilquorvane.com is not. The
  // explicit lengths keep the NUL inside the string: 22 characters of link, 1 NUL and 11 after it
  // make 34.
  const std::vector<std::pair<std::string, GuestLinkCheck>> cases{
      {"  quorvane.com/sub/abc?x=1  ", std::string("https://quorvane.com/sub/abc?x=1")},
      {"https://EU.quorvane.com/s#frag", std::string("https://EU.quorvane.com/s#frag")},
      {"HTTPS://qvsub.net/s", std::string("HTTPS://qvsub.net/s")},
      {"http://quorvane.com/s", GuestLinkRejection::insecure},
      {"ftp://quorvane.com/s", GuestLinkRejection::insecure},
      {"https://evilquorvane.com/s", GuestLinkRejection::foreignHost},
      {"https://quorvane.com.evil.test/s", GuestLinkRejection::foreignHost},
      {"https://panel.example/s", GuestLinkRejection::foreignHost},
      {" \t\n", GuestLinkRejection::empty},
      {"", GuestLinkRejection::empty},
      {"https://", GuestLinkRejection::malformed},
      {"https://exa mple.com/s", GuestLinkRejection::malformed},
      // What an add link decodes to: a NUL would cut the fetched link short of the checked one.
      {std::string("https://quorvane.com/s\0@evil.test/", 34), GuestLinkRejection::malformed},
      {std::string("https://quorvane.com/s\0", 23), GuestLinkRejection::malformed},
      {"https://quorvane.com/s\xff\xfe", GuestLinkRejection::malformed},
      {"https://quorvane.com/\xc3", GuestLinkRejection::malformed},
      {"https://quorvane.com/s\uFFFD", GuestLinkRejection::malformed},
      {"https://quorvane.com/sub/ключ", std::string("https://quorvane.com/sub/ключ")},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(checkGuestLink(text, hosts), expected) << text;
}

TEST(GuestLinkTexts, BothLanguages) {
  const auto en = appLEn();
  const auto ru = appLRu();
  EXPECT_EQ(guestLinkRejectionText(*en, GuestLinkRejection::insecure), "The link must start with https://");
  EXPECT_EQ(guestLinkRejectionText(*ru, GuestLinkRejection::foreignHost),
            "Это не ссылка Quorvane — приложение принимает только подписки нашего сервиса");
  // The texts are found by enumerator position, so comparing them in full catches a swapped or
  // shifted entry in either language. dataRootFailed is not in this table; its longer text is
  // checked by its beginning below.
  const std::vector<std::tuple<GuestEntryError, std::string, std::string>> errors{
      {GuestEntryError::unreachable, "Couldn't verify the link: no connection. Try again.",
       "Не удалось проверить ссылку: нет соединения. Попробуйте ещё раз."},
      {GuestEntryError::rejected, "The subscription behind this link isn't responding — it may have expired or been revoked",
       "Подписка по этой ссылке не отвечает — возможно, она истекла или была отозвана"},
      {GuestEntryError::empty, "This link has no available locations", "По этой ссылке нет доступных локаций"},
      {GuestEntryError::duplicate, "This link is already added", "Эта ссылка уже добавлена"},
      {GuestEntryError::storageUnavailable,
       "Couldn't read the links already saved on this device. Try again in a minute.",
       "Не удалось прочитать ссылки, уже сохранённые на этом устройстве. Попробуйте ещё раз через минуту."},
      {GuestEntryError::notSaved, "Couldn't save the link on this device. Try again in a minute.",
       "Не удалось сохранить ссылку на этом устройстве. Попробуйте ещё раз через минуту."},
  };
  for (const auto& [error, english, russian] : errors) {
    EXPECT_EQ(guestEntryErrorText(*en, error), english) << toString(error);
    EXPECT_EQ(guestEntryErrorText(*ru, error), russian) << toString(error);
  }
  EXPECT_TRUE(guestEntryErrorText(*en, GuestEntryError::dataRootFailed).starts_with("Couldn't set up the protected"));
  EXPECT_TRUE(guestEntryErrorText(*ru, GuestEntryError::dataRootFailed).starts_with("Не удалось подготовить"));
}

}  // namespace
}  // namespace qv
