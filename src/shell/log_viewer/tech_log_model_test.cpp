/*
 * Checks the log view's entry list and the texts made from it. The list tests build entries with
 * the two helpers below, drive the model through its constructor, apply and setFilter, and read
 * back entries, visible lines and the rebuild counter. The text tests compare status lines in two
 * languages, look for leaks in an export, and hand row markup to Pango's own parser, so a row the
 * toolkit would refuse fails here.
 */
#include "shell/log_viewer/tech_log_model.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <pango/pango.h>

#include <ctime>

#include <fmt/format.h>

#include "platform/regex/regex.h"
#include "shell/l10n/app_l.h"
#include "ui/kit/app_palette.h"

namespace qv {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::Not;

AppLogEntry entry(std::string level, std::string message) {
  return AppLogEntry{std::move(level), std::move(message), std::chrono::system_clock::now()};
}

// Numbered messages let the trimming tests tell exactly which entries survived.
std::vector<AppLogEntry> lines(std::size_t n, const std::string& level = "info") {
  std::vector<AppLogEntry> out;
  for (std::size_t i = 0; i < n; ++i) out.push_back(entry(level, fmt::format("[vpn] line {}", i)));
  return out;
}

TEST(TechLogModel, OnlyAnEmptyLevelMarksAClearedLog) {
  struct Case {
    AppLogEntry entry;
    bool marker;
  };
  // The second row has a message but no level and still counts as a marker, so the message plays
  // no part.
  const Case cases[] = {
      {{"", "", {}}, true},
      {{"", "[vpn] text", {}}, true},
      {{"warning", "", {}}, false},  // an empty warning is an ordinary line
      {{"info", "", std::chrono::system_clock::time_point{}}, false},
      {{"debug", "x", {}}, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(isClearMarker(c.entry), c.marker) << c.entry.level << "|" << c.entry.message;
  }

  TechLogModel model(lines(3));
  // The same rule seen through apply: an empty warning is appended and leaves the three earlier
  // lines in place.
  const auto applied = model.apply(entry("warning", ""));
  EXPECT_FALSE(applied.cleared);
  EXPECT_TRUE(applied.appendedVisible);
  ASSERT_EQ(model.entries().size(), 4u);
  EXPECT_EQ(model.entries().back().message, "");

  EXPECT_TRUE(model.apply(AppLogEntry{"", "", {}}).cleared);
  EXPECT_TRUE(model.entries().empty());
  EXPECT_TRUE(model.visibleEmpty());
}

TEST(TechLogModel, TrimsInBatchesBackToFiveThousand) {
  TechLogModel model(lines(5000));
  // 5000 + 256 is exactly kTrimAt, and trimming needs more than that, so none of these calls drops
  // anything.
  for (int i = 0; i < 256; ++i) EXPECT_EQ(model.apply(entry("info", "more")).dropped, 0u);
  EXPECT_EQ(model.entries().size(), 5256u);

  // Set before the last entry so that droppedVisible is counted against the info filter. The entry
  // itself is a warning, so it is stored but not visible.
  model.setFilter(TechLogLevelFilter::info);
  const auto applied = model.apply(entry("warning", "[vpn] the one too many"));
  // 5257 entries less the 5000 kept.
  EXPECT_EQ(applied.dropped, 257u);
  EXPECT_EQ(applied.droppedVisible, 257u);  // every dropped line was an info line
  EXPECT_FALSE(applied.appendedVisible);
  EXPECT_EQ(model.entries().size(), 5000u);
  EXPECT_EQ(model.entries().front().message, "[vpn] line 257");
  EXPECT_EQ(model.entries().back().message, "[vpn] the one too many");
}

TEST(TechLogModel, SnapshotOverTheLimitKeepsTheNewest) {
  TechLogModel model(lines(5300));
  EXPECT_EQ(model.entries().size(), 5000u);
  EXPECT_EQ(model.entries().front().message, "[vpn] line 300");
}

TEST(TechLogModel, FiltersByLevelTextAndRebuildsOnlyAfterAChange) {
  TechLogModel model({entry("info", "a"), entry("warning", "b"), entry("error", "c"), entry("debug", "d"),
                      entry("info", "e")});
  struct Case {
    TechLogLevelFilter filter;
    std::vector<std::string> messages;
  };
  const Case cases[] = {{TechLogLevelFilter::all, {"a", "b", "c", "d", "e"}},
                        {TechLogLevelFilter::info, {"a", "e"}},
                        {TechLogLevelFilter::warning, {"b"}},
                        {TechLogLevelFilter::error, {"c"}},
                        {TechLogLevelFilter::debug, {"d"}}};
  // One model serves all the rows, so a setFilter that left the old cache in place would return
  // the previous row's messages.
  for (const auto& c : cases) {
    model.setFilter(c.filter);
    std::vector<std::string> got;
    for (const auto* e : model.visible()) got.push_back(e->message);
    EXPECT_EQ(got, c.messages) << toString(c.filter);
  }

  model.setFilter(TechLogLevelFilter::error);
  (void)model.visible();
  // The baseline is taken after a read because the loop above has already caused rebuilds; only
  // the difference matters.
  const auto rebuilds = model.visibleRebuilds();
  (void)model.visible();
  (void)model.visibleEmpty();
  EXPECT_EQ(model.visibleRebuilds(), rebuilds);
  // Even an entry the filter hides drops the cache: the visible count stays 1, yet the next read
  // rebuilds once.
  model.apply(entry("warning", "hidden"));
  EXPECT_EQ(model.visible().size(), 1u);
  EXPECT_EQ(model.visibleRebuilds(), rebuilds + 1);
}

TEST(TechLogModel, StatusLineCountsEntriesInBothLanguages) {
  struct Case {
    bool russian;
    bool connected;
    std::size_t n;
    std::string text;
  };
  // The Russian rows cover the three plural forms: 1 and 21 take one, 3 and 102 the second, 5 and
  // 11 the third. 11 is the trap, since its last digit alone would give the form used for 1.
  const Case cases[] = {
      {false, true, 1, "Live · 1 line"},
      {false, true, 0, "Live · 0 lines"},
      {false, true, 12, "Live · 12 lines"},
      {false, false, 0, "VPN off — no live logs"},
      {false, false, 1, "1 line · VPN off"},
      {false, false, 5000, "5000 lines · VPN off"},
      {true, true, 1, "В реальном времени · 1 строка"},
      {true, true, 3, "В реальном времени · 3 строки"},
      {true, true, 5, "В реальном времени · 5 строк"},
      {true, false, 0, "VPN отключён — живых логов нет"},
      {true, false, 21, "21 строка · VPN отключён"},
      {true, false, 11, "11 строк · VPN отключён"},
      {true, false, 102, "102 строки · VPN отключён"},
  };
  for (const auto& c : cases) {
    const auto table = c.russian ? appLRu() : appLEn();
    EXPECT_EQ(techLogStatusText(*table, c.connected, c.n), c.text) << c.n;
  }
}

TEST(TechLogModel, ExportTextHasNoSecretsPersonalDataOrHostNames) {
  // Lines one and three name the same host in different case, for the tag comparison below. The
  // explicit length in the fourth line carries its NUL into the string, which would otherwise end
  // there.
  const std::vector<AppLogEntry> raw{
      entry("info", "[xray] from 10.0.0.2:51000 accepted tcp:api.example.org:443 [proxy]"),
      entry("warning", "[vpn] signed in as alice.smith@example.com with key Zm9vYmFyYmF6cXV4cXV1eHF1dXhxdXV4eA"),
      entry("info", "[xray] from 10.0.0.2:51002 accepted tcp:API.example.org:443 [proxy]"),
      entry("error", std::string("[vpn] config at /home/alice/.config/x.json\0tail", 45)),
      entry("info", "[xray] from 127.0.0.1:4000 accepted udp:192.168.1.1:53 [direct]"),
  };
  // The view only points into raw, so raw must stay alive and unchanged while the view is used.
  std::vector<const AppLogEntry*> view;
  for (const auto& e : raw) view.push_back(&e);

  const std::string text = techLogExportText(view);
  EXPECT_THAT(text, Not(HasSubstr("example.org")));
  EXPECT_THAT(text, Not(HasSubstr("alice.smith")));
  EXPECT_THAT(text, Not(HasSubstr("Zm9vYmFyYmF6")));
  EXPECT_THAT(text, Not(HasSubstr("/home/alice")));
  EXPECT_THAT(text, Not(HasSubstr(std::string(1, '\0'))));
  // Shows that the address was replaced by its mark and that the line was not simply dropped.
  EXPECT_THAT(text, HasSubstr("<email>"));
  EXPECT_THAT(text, HasSubstr("udp:192.168.1.1:53"));  // private destinations stay

  // Cuts the text at line feeds; the piece after the last one is added separately, since the
  // export does not end with a line feed.
  const std::vector<std::string> split = [&] {
    std::vector<std::string> out;
    std::size_t from = 0;
    for (std::size_t at; (at = text.find('\n', from)) != std::string::npos; from = at + 1)
      out.push_back(text.substr(from, at - from));
    out.push_back(text.substr(from));
    return out;
  }();
  // Fatal on a mismatch, because the checks below index into split.
  ASSERT_EQ(split.size(), raw.size());
  // Each line is the store's file line: time, level in brackets, message.
  EXPECT_THAT(split[1], HasSubstr(" [warning] [vpn] signed in as <email>"));

  // One host, any case, one tag throughout the text; another export links nothing.
  const regex::Regex tagPattern(R"(<host#[0-9a-f]{8}>)");
  const auto first = tagPattern.findAll(split[0]);
  const auto third = tagPattern.findAll(split[2]);
  ASSERT_EQ(first.size(), 1u);
  ASSERT_EQ(third.size(), 1u);
  EXPECT_EQ(first[0].text(), third[0].text());
  // A second export of the same lines makes its own redactor with a new key, so the host's tag
  // must differ.
  const std::string again = techLogExportText(view);
  const auto other = tagPattern.findAll(again);
  ASSERT_FALSE(other.empty());
  EXPECT_NE(other[0].text(), first[0].text());

  // No lines give an empty text, without a stray line feed.
  EXPECT_EQ(techLogExportText({}), "");
}

TEST(TechLogModel, RowMarkupColoursTheLevelAndEscapesTheMessage) {
  const AppPalette& p = AppPalette::light();
  const auto hex = [](Argb c) { return fmt::format("#{:06X}", c.value & 0xFFFFFFu); };
  struct Case {
    std::string level;
    Argb colour;
  };
  for (const Case& c : {Case{"error", p.danger}, Case{"warning", p.warning}, Case{"debug", p.textMuted},
                        Case{"info", p.success}}) {
    // The message holds the characters that markup treats specially, so an unescaped one would
    // show up in the checks below or break the parse.
    const std::string markup = techLogRowMarkup("14:05:09", c.level, "[vpn] a < b & \"c\"", p);
    // The expected piece runs from the weight through the colour to the padded level, so a wrong
    // colour and a wrong width both fail here.
    EXPECT_THAT(markup, HasSubstr(fmt::format("weight=\"bold\" foreground=\"{}\">{}", hex(c.colour),
                                              fmt::format("{:<7}", c.level))))
        << c.level;
    EXPECT_THAT(markup, HasSubstr(fmt::format("<span foreground=\"{}\">14:05:09</span>  ", hex(p.textMuted))));
    EXPECT_THAT(markup, HasSubstr("[vpn] a &lt; b &amp; &quot;c&quot;"));
    // A length of -1 means the text ends at its NUL. The null outputs ask Pango only whether the
    // markup parses.
    EXPECT_TRUE(pango_parse_markup(markup.c_str(), -1, 0, nullptr, nullptr, nullptr, nullptr)) << markup;
  }
  // A stray byte of a core's output still gives markup Pango takes.
  EXPECT_TRUE(pango_parse_markup(techLogRowMarkup("00:00:00", "info", "bad \xff byte", p).c_str(), -1, 0, nullptr,
                                 nullptr, nullptr, nullptr));
}

TEST(TechLogModel, ClockTextIsLocalHoursMinutesSeconds) {
  std::tm local{};
  // tm_year counts from 1900 and tm_mon from 0, so month 2 is March.
  local.tm_year = 125;
  local.tm_mon = 2;
  local.tm_mday = 7;
  local.tm_hour = 4;
  local.tm_min = 5;
  local.tm_sec = 9;
  // Lets mktime work out whether daylight saving time applies.
  local.tm_isdst = -1;
  // mktime reads the fields as local time, so the expected text does not depend on the machine's
  // time zone. The extra 42 ms must not show in the clock.
  const auto time = std::chrono::system_clock::from_time_t(std::mktime(&local)) + 42ms;
  EXPECT_EQ(techLogClockText(time), "04:05:09");
}

}  // namespace
}  // namespace qv
