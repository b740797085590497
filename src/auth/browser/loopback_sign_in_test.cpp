// The proof pair, the authorize URL's state, escaping and the result page.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "auth/browser/loopback_sign_in.h"

namespace qv {
namespace {

TEST(PkceTest, AVerifierIs43UrlSafeCharactersNewEachTimeAndItsChallengeIsS256) {
  // A repeated verifier would leave the set smaller than the 200 rounds.
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    const std::string v = pkceVerifier();
    ASSERT_EQ(v.size(), 43u) << v;
    for (const char c : v) {
      ASSERT_TRUE((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_')
          << v;
    }
    seen.insert(v);
    // The digest has 32 bytes like the random input, so its length in base64url is 43 as well.
    EXPECT_EQ(pkceChallenge(v).size(), 43u);
  }
  EXPECT_EQ(seen.size(), 200u);
  // The example pair of RFC 7636, appendix B.
  EXPECT_EQ(pkceChallenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"), "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
}

// Covers the three ways to no state (an empty value, no such parameter, no query) next to full and
// relative URLs.
TEST(AuthorizeUrlStateTest, ReadsANonEmptyStateLeniently) {
  struct Case {
    const char* url;
    std::optional<std::string> state;
  };
  // The http row has a state too, because the scheme is isHttpsUrl's concern. The relative rows
  // pass through the second parse with the base, and "#top" must not end up in the value.
  const Case cases[] = {
      {"https://accounts.example/o/auth?client_id=x&state=abc123&scope=email", "abc123"},
      {"https://accounts.example/o/auth?state=a%2Bb%20c", "a+b c"},
      {"https://accounts.example/o/auth?state=", std::nullopt},
      {"https://accounts.example/o/auth?client_id=x", std::nullopt},
      {"https://accounts.example/o/auth", std::nullopt},
      {"http://accounts.example/auth?state=s", "s"},
      {"/o/oauth2/auth?state=rel1", "rel1"},
      {"o/auth?scope=email&state=rel2#top", "rel2"},
      {"?state=rel3", "rel3"},
      {"not a url", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(authorizeUrlState(c.url), c.state) << c.url;
}

TEST(EscapeHtmlTest, ReplacesTheFiveSpecialCharactersAmpersandFirst) {
  EXPECT_EQ(escapeHtml(R"(<a href="x">Tom & 'Jerry'</a>)"),
            "&lt;a href=&quot;x&quot;&gt;Tom &amp; &#39;Jerry&#39;&lt;/a&gt;");
  // Text that already looks escaped is escaped once more, so the page shows exactly what was sent.
  EXPECT_EQ(escapeHtml("&lt;"), "&amp;lt;");
  // Cyrillic letters take several bytes each, none of which may be mistaken for a special
  // character.
  EXPECT_EQ(escapeHtml("plain текст"), "plain текст");
  EXPECT_EQ(escapeHtml(""), "");
}

// Looks for whole sentences, so that the joints between the provider's name, the fixed texts and
// the error are checked too.
TEST(CallbackResultPageTest, FollowsTheLanguageAndShowsTheErrorEscapedInACodeSpan) {
  const std::string ru = callbackResultPage(std::string("<img src=x onerror=alert(1)>"), "Telegram", AppLanguage::ru);
  EXPECT_NE(ru.find("<html lang=\"ru\">"), std::string::npos);
  EXPECT_NE(ru.find("<title>Quorvane — Авторизация прервана</title>"), std::string::npos);
  EXPECT_NE(ru.find("<h1>Авторизация прервана</h1>"), std::string::npos);
  EXPECT_NE(ru.find("Telegram сообщил об ошибке: <code>&lt;img src=x onerror=alert(1)&gt;</code>. Вернитесь в "
                    "Quorvane и попробуйте снова."),
            std::string::npos);
  // The tag from the error must not appear unescaped anywhere, not just be present in escaped
  // form.
  EXPECT_EQ(ru.find("<img"), std::string::npos);

  const std::string ruDone = callbackResultPage(std::nullopt, "Google", AppLanguage::ru);
  EXPECT_NE(ruDone.find("<h1>Авторизация завершена</h1>"), std::string::npos);
  EXPECT_NE(ruDone.find("Вы успешно авторизовались. Можно закрыть эту вкладку и вернуться в Quorvane."),
            std::string::npos);
  // The success page has no error part, so the code element must be missing altogether.
  EXPECT_EQ(ruDone.find("<code>"), std::string::npos);

  // An empty error still counts as one: the failure page appears with nothing in its code element.
  const std::string en = callbackResultPage(std::string(""), "Google", AppLanguage::en);
  EXPECT_NE(en.find("<html lang=\"en\">"), std::string::npos);
  EXPECT_NE(en.find("<h1>Sign-in interrupted</h1>"), std::string::npos);
  EXPECT_NE(en.find("Google reported an error: <code></code>. Go back to Quorvane and try again."),
            std::string::npos);
  const std::string enDone = callbackResultPage(std::nullopt, "Google", AppLanguage::en);
  EXPECT_NE(enDone.find("<title>Quorvane — Sign-in complete</title>"), std::string::npos);
  EXPECT_NE(enDone.find("You're signed in. You can close this tab and go back to Quorvane."), std::string::npos);
  // One failure page and one success page, in different languages, share the same frame and style.
  for (const std::string* page : {&ru, &enDone}) {
    EXPECT_NE(page->find("<meta charset=\"utf-8\">"), std::string::npos);
    EXPECT_NE(page->find("background:#0a0a0a"), std::string::npos);
    EXPECT_NE(page->find("<div class=\"logo\">Q</div>"), std::string::npos);
  }
}

}  // namespace
}  // namespace qv
