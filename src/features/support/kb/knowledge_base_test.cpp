/*
 * Checks the knowledge base's plain functions without a window or a service: turning article
 * buttons into links, choosing an icon by name, making a request key from a path step, and reading
 * a section in one language. Links and icons are tables of cases, and a failure prints the case it
 * belongs to.
 */
#include "features/support/kb/knowledge_base.h"

#include <gtest/gtest.h>

namespace qv {
namespace {

using nlohmann::json;

// Splits a JSON array into its top elements, the form parseKbLinks takes. An element may be a row,
// itself an array, or a lone button. Text that is not valid JSON throws and fails the test.
std::vector<json> buttonsOf(const char* text) {
  const json parsed = json::parse(text);
  return std::vector<json>(parsed.begin(), parsed.end());
}

// Order is kept across rows, and an unusable button drops only itself: the mixed case has seven
// such entries in its first row, and "Ok" after them still comes through.
TEST(KbLinksTest, RowsFlattenAndOnlyHttpsUrlButtonsStay) {
  struct Case {
    const char* name;
    const char* buttons;
    std::vector<KbLink> links;
  };
  const Case cases[] = {
      {"a row and a lone button, in order",
       R"([[{"type":"url","text":"A","url":"https://a.example"},{"type":"url","text":"B","url":"https://b.example"}],
           {"type":"url","text":"C","url":"https://c.example/x"}])",
       {{"A", "https://a.example"}, {"B", "https://b.example"}, {"C", "https://c.example/x"}}},
      {"capital scheme kept as received", R"([{"type":"url","text":"G","url":"HTTPS://Q.example/Guide"}])",
       {{"G", "HTTPS://Q.example/Guide"}}},
      {"http dropped", R"([[{"type":"url","text":"Old","url":"http://q.example"}]])", {}},
      {"other types, missing or odd fields and non-objects dropped",
       R"([[{"type":"callback","text":"X","url":"https://x.example"},{"type":"url","url":"https://y.example"},
            {"type":"url","text":5,"url":"https://z.example"},{"text":"T","url":"https://t.example"},"https://s.example",7,null],
           {"type":"url","text":"Ok","url":"https://ok.example"}])",
       {{"Ok", "https://ok.example"}}},
      {"a bare scheme is too short to be a link", R"([{"type":"url","text":"S","url":"https:/"}])", {}},
      {"nothing", "[]", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(parseKbLinks(buttonsOf(c.buttons)), c.links) << c.name;
}

// Upper and lower case matter: "User" has an icon of its own, while "user" gets menu_book, the
// fallback that an empty or missing name gets too.
TEST(KbIconsTest, NamesAreComparedExactly) {
  const std::pair<std::optional<std::string>, std::string> cases[] = {
      {"book", "menu_book"},        {"rocket", "rocket_launch"},  {"zap", "bolt"},
      {"Zap", "bolt"},              {"RefreshCw", "bolt"},        {"RotateCcwKey", "lock"},
      {"CreditCard", "credit_card"}, {"MessageCircle", "chat_bubble_outline"}, {"User", "person_outline"},
      {"user", "menu_book"},        {"Phone", "phone"},           {"phone", "menu_book"},
      {"HelpCircle", "help_outline"}, {"AlertCircle", "error_outline"}, {"", "menu_book"},
      {std::nullopt, "menu_book"},
  };
  for (const auto& [name, icon] : cases) EXPECT_EQ(kbIconFor(name), icon) << name.value_or("<none>");
}

// A section fills only the id of the key and a node only its name; the language goes into both.
TEST(KbKeysTest, AStepGivesItsRequestAndSectionsReadByLanguage) {
  EXPECT_EQ(kbNavKeyFor(KbEntry::section(3, "S"), "en"), (KbNavKey{std::nullopt, 3, "en"}));
  EXPECT_EQ(kbNavKeyFor(KbEntry::node("n", "N"), "ru"), (KbNavKey{"n", std::nullopt, "ru"}));
  EXPECT_EQ(kbLanguageCode(AppLanguage::ru), "ru");
  EXPECT_EQ(kbLanguageCode(AppLanguage::en), "en");
  SupportCategory section{.id = 1, .slug = "s", .nameRu = "Р", .nameEn = "E", .descriptionRu = "ОР", .descriptionEn = "DE"};
  EXPECT_EQ(kbSectionName(section, "en"), "E");
  EXPECT_EQ(kbSectionName(section, "ru"), "Р");
  // A code that is neither language reads the Russian name, not the English one.
  EXPECT_EQ(kbSectionName(section, "de"), "Р");
  EXPECT_EQ(kbSectionDescription(section, "en"), "DE");
  EXPECT_EQ(kbSectionDescription(section, "ru"), "ОР");
}

}  // namespace
}  // namespace qv
