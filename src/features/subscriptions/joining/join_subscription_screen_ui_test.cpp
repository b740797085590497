// The join screen in a real window on a display of the test's own: typing and clicks through
// the X server, the paste button reading that display's real clipboard, the field's error line
// and the subscription-link warning; and the screen in both themes and languages.
#include "features/subscriptions/joining/join_subscription_screen.h"

#include <gtest/gtest.h>
#include <gtkmm/label.h>

#include "support/app_look.h"
#include "support/screen_window.h"
#include "support/x_clipboard.h"
#include "support/widget_lookup.h"
#include "support/x_input.h"

namespace qv {
namespace {

using namespace std::chrono_literals;

// The expected texts name the first subscription host, while the paste test uses a link of the
// second, so both entries are exercised. The site address ends in a slash, which must not show up
// in the expected example link.
const JoinHosts kHosts{.siteUrl = "https://my.quorvane.test/", .serviceHosts = {"sub.quorvane.test", "vpn.example.net"}};

class JoinScreenTest : public testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(test::useAppFonts()); }
  // Builds a new container and screen, so a test can call it again for other hosts or another
  // look. The pushed routes are not cleared between calls.
  void show(JoinHosts hosts = kHosts, const test::Look& look = test::kEveryLook[0]) {
    container = std::make_unique<state::ProviderContainer>(std::vector<state::Override>{joinHostsProvider.overrideWithValue(hosts)});
    screen = new JoinSubscriptionScreen(*container, {.push = [this](const std::string& to) { pushed.push_back(to); }});
    ASSERT_TRUE(window.show(screen, look.dark, look.russian));
  }
  std::optional<std::string> errorLine() { return screen->field().errorText(); }
  // Being mapped is part of the check: a warning that exists but was never shown doesn't count.
  bool warningShown() { return screen->warning() != nullptr && screen->warning()->get_mapped(); }
  // Waits for focus before sending keys, as they could otherwise go elsewhere. The last wait
  // compares the whole text, so the field must be empty beforehand; call clearField() first if it
  // isn't.
  void typeIntoField(const std::string& text) {
    ASSERT_TRUE(test::clickWidget(screen->field().entry()));
    ASSERT_TRUE(test::pumpUntil([&] { return screen->field().entry().has_focus(); }, 10s));
    ASSERT_TRUE(test::typeText(screen->field().entry(), text));
    ASSERT_TRUE(test::pumpUntil([&] { return screen->field().text() == text; }, 10s));
  }
  void clearField() {
    ASSERT_TRUE(test::clickWidget(screen->field().entry()));
    ASSERT_TRUE(test::pumpUntil([&] { return screen->field().entry().has_focus(); }, 10s));
    ASSERT_TRUE(test::pressKeys(screen->field().entry(), "ctrl+a BackSpace"));
    ASSERT_TRUE(test::pumpUntil([&] { return screen->field().text().empty(); }, 10s));
  }
  void clickContinue(int nth) { ASSERT_TRUE(test::clickNearCentre(screen->continueButton(), nth)); }
  // Returns as soon as the click is made, while the clipboard is still being read, so callers must
  // wait for the result with pumpUntil.
  void paste(const std::string& clipboard) {
    ASSERT_TRUE(test::seedXClipboard(display.name(), clipboard));
    ASSERT_TRUE(test::clickWidget(screen->pasteButton()));
  }

  // Order matters: the display is made first and goes last, and the window goes before the
  // container, to which the screen holds a reference.
  test::PrivateDisplay display;
  std::unique_ptr<state::ProviderContainer> container;
  test::LookWindow window{"join-subscription"};
  JoinSubscriptionScreen* screen = nullptr;
  std::vector<std::string> pushed;
};

// One screen is taken through each outcome in turn, and each step starts from what the one before
// left in the field.
TEST_F(JoinScreenTest, ContinueShowsWhyNothingOpensUntilACodeIsThere) {
  show();
  clickContinue(0);
  ASSERT_TRUE(test::pumpUntil([&] { return errorLine().has_value(); }, 10s));
  EXPECT_EQ(*errorLine(), "Paste an invite link or code");
  EXPECT_TRUE(test::showsLabelText(*screen, "Paste an invite link or code"));

  // An address on the right site but without a share path, so it has to count as a link with no
  // invite.
  typeIntoField("hello https://my.quorvane.test/account");
  EXPECT_FALSE(errorLine().has_value()) << "typing cleared the error at once";
  clickContinue(1);
  ASSERT_TRUE(test::pumpUntil([&] { return errorLine().has_value(); }, 10s));
  EXPECT_EQ(*errorLine(),
            "This link has no invite in it. You need a link like my.quorvane.test/share/… — the subscription owner "
            "sends it to you.");
  EXPECT_FALSE(warningShown());
  EXPECT_TRUE(pushed.empty());

  // A typed subscription link: the warning, and no error line.
  clearField();
  // The host is a subdomain of a listed one, which must be recognised just like the listed host
  // itself.
  typeIntoField("https://eu.sub.quorvane.test/s/abc");
  clickContinue(2);
  ASSERT_TRUE(test::pumpUntil([&] { return warningShown(); }, 10s));
  EXPECT_FALSE(errorLine().has_value());
  EXPECT_TRUE(pushed.empty());

  // A code in a sentence: the accept screen of the code, encoded; the Enter key does the same.
  clearField();
  EXPECT_FALSE(warningShown()) << "the edit took the warning away";
  // The query and the sentence's full stop must not end up in the code. The %2F has to stay
  // encoded: decoded, the route would be /share/AB/C, with one path segment too many.
  typeIntoField("join: https://my.quorvane.test/share/AB%2FC?x=1.");
  clickContinue(3);
  ASSERT_TRUE(test::pumpUntil([&] { return pushed.size() == 1; }, 10s));
  EXPECT_EQ(pushed[0], "/share/AB%2FC");
  EXPECT_FALSE(errorLine().has_value());
  EXPECT_EQ(screen->field().text(), "join: https://my.quorvane.test/share/AB%2FC?x=1.") << "the field keeps its text";
  ASSERT_TRUE(test::clickWidget(screen->field().entry()));
  ASSERT_TRUE(test::pumpUntil([&] { return screen->field().entry().has_focus(); }, 10s));
  // The text is unchanged since the last push, so Enter opens the same route a second time.
  ASSERT_TRUE(test::pressKeys(screen->field().entry(), "Return"));
  ASSERT_TRUE(test::pumpUntil([&] { return pushed.size() == 2; }, 10s));
  EXPECT_EQ(pushed[1], "/share/AB%2FC");
}

TEST_F(JoinScreenTest, PastingFillsTheFieldAndWarnsOnlyOfASubscriptionLink) {
  show();
  // The subscription address is percent-encoded inside another link's query, so it has to be
  // decoded before its host can be matched. The blanks and the line break around it test the
  // trimming.
  paste("  quorvane://add?url=https%3A%2F%2Fvpn.example.net%2Fs%2F1\n");
  ASSERT_TRUE(test::pumpUntil([&] { return warningShown(); }, 10s)) << "at once, without Continue";
  EXPECT_EQ(screen->field().text(), "quorvane://add?url=https%3A%2F%2Fvpn.example.net%2Fs%2F1") << "trimmed";
  EXPECT_FALSE(errorLine().has_value());
  EXPECT_EQ(screen->warning()->text(),
            "Links like sub.quorvane.test/… are the owner's main subscription key. You can't join with one, and it "
            "shouldn't be passed around — it's as good as a password. Ask the owner to open the subscription → "
            "\"Participants\", give you a device, and send you an invite link like my.quorvane.test/share/….");

  // A valid invite only fills the field; words without one show nothing until Continue.
  paste("QV900XK");
  ASSERT_TRUE(test::pumpUntil([&] { return screen->field().text() == "QV900XK"; }, 10s));
  EXPECT_FALSE(warningShown());
  paste("no invite here");
  ASSERT_TRUE(test::pumpUntil([&] { return screen->field().text() == "no invite here"; }, 10s));
  EXPECT_FALSE(errorLine().has_value());
  EXPECT_TRUE(pushed.empty()) << "pasting never opens the accept screen";

  // A clipboard of blanks changes nothing.
  paste("   ");
  // A paste that changes nothing gives pumpUntil nothing to wait for, so the method is called
  // directly and its future is run to the end before the text is compared.
  auto pasting = screen->pasteShareCode();
  async::runUntil(pasting, 10s);
  EXPECT_EQ(screen->field().text(), "no invite here");
}

TEST_F(JoinScreenTest, WithoutSubscriptionHostsTheHowToHasNoCrossLine) {
  show({.siteUrl = "https://my.quorvane.test", .serviceHosts = {}});
  EXPECT_FALSE(screen->howTo().showsCrossLine());
  // The host a.test is in no list here, so the warning must come from the form of the link alone.
  paste("quorvane://add?url=https%3A%2F%2Fa.test%2Fs");
  ASSERT_TRUE(test::pumpUntil([&] { return warningShown(); }, 10s));
  // With no host to name, the opening words run straight into the "/…" of the middle piece.
  EXPECT_TRUE(screen->warning()->text().starts_with("Links like /… are the owner's main subscription key."))
      << screen->warning()->text();
  window.shoot("no-hosts-warning-light");

  show();
  EXPECT_TRUE(screen->howTo().showsCrossLine());
  EXPECT_TRUE(test::showsLabelText(*screen, "A sub.quorvane.test/… link from the bot or the web account won't work — that's the "
                                 "subscription key itself."));
}

// Each look gets a new screen with an empty field, so Continue gives the empty-field error again.
// The checks ask whether a message is there and not what it says, since the wording depends on the
// language.
TEST_F(JoinScreenTest, TheScreenInEveryLook) {
  for (const auto& look : test::kEveryLook) {
    SCOPED_TRACE(look.name);
    show(kHosts, look);
    window.shoot(std::string("join-") + look.name);
    clickContinue(0);
    ASSERT_TRUE(test::pumpUntil([&] { return errorLine().has_value(); }, 10s));
    window.shoot(std::string("join-empty-error-") + look.name);
    paste("https://sub.quorvane.test/s/xyz");
    ASSERT_TRUE(test::pumpUntil([&] { return warningShown(); }, 10s));
    window.shoot(std::string("join-warning-") + look.name);
  }
}

}  // namespace
}  // namespace qv
