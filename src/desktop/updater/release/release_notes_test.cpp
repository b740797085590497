// The notes and metadata the update screens show.
#include "desktop/updater/release/release_notes.h"

#include <gtest/gtest.h>

#include "shell/l10n/formatters.h"

namespace qv {
namespace {

using Item = ReleaseNotesItem;

TEST(ReleaseNotes, LinesBecomeBulletsAndParagraphs) {
  struct Case {
    const char* text;
    std::vector<Item> items;
  };
  const Case cases[] = {
      {"- a\n-\n* b\nText", {{true, "a"}, {true, "b"}, {false, "Text"}}},
      {"", {}},
      {"\n \n\t\n", {}},
      {"  • Faster start  \r\n– Fixes\n— Dash\n-no space\n*", {{true, "Faster start"}, {true, "Fixes"}, {true, "Dash"},
                                                               {false, "-no space"}}},
      {"Intro line\n\n-   spaced   ", {{false, "Intro line"}, {true, "spaced"}}},
  };
  for (const auto& c : cases) EXPECT_EQ(parseReleaseNotes(c.text), c.items) << c.text;
}

TEST(ReleaseNotes, WhatIsShownOfLongNotesIsCut) {
  EXPECT_EQ(shownReleaseNotes({{true, "a"}, {false, "b"}}), (std::vector<Item>{{true, "a"}, {false, "b"}}));

  std::string many;
  // The first 100 items hold 690 letters in all ("item 0" to "item 99"), far below the letter
  // limit, so only the item limit acts here.
  for (int i = 0; i < 300; ++i) many += "- item " + std::to_string(i) + "\n";
  const auto cutItems = shownReleaseNotes(parseReleaseNotes(many));
  // The extra entry is the "…" paragraph that stands for the 200 items left out.
  ASSERT_EQ(cutItems.size(), kShownNoteItems + 1);
  EXPECT_EQ(cutItems[kShownNoteItems - 1], (Item{true, "item 99"}));
  EXPECT_EQ(cutItems.back(), (Item{false, "…"}));

  // One line of 2 MB in Cyrillic: cut at the characters' limit, never inside a letter.
  std::string line;
  while (line.size() < 2'000'000) line += "ж";
  const auto cutLine = shownReleaseNotes(parseReleaseNotes(line));
  // The cut item is the last one, so its own "…" is enough and no separate paragraph follows.
  ASSERT_EQ(cutLine.size(), 1u);
  // "ж" takes two bytes in UTF-8 and "…" three, so 12,000 letters give 24,003 bytes. A limit
  // counted in bytes would fail here.
  EXPECT_EQ(cutLine[0].text.size(), kShownNoteChars * 2 + std::string("…").size());
  EXPECT_TRUE(cutLine[0].text.ends_with("ж…"));

  // The limit runs over all items: what follows the cut one is left out.
  const auto cutAcross = shownReleaseNotes({{false, std::string(kShownNoteChars - 1, 'a')}, {false, "bcd"}, {false, "e"}});
  ASSERT_EQ(cutAcross.size(), 3u);
  EXPECT_EQ(cutAcross[1].text, "b…");
  EXPECT_EQ(cutAcross[2], (Item{false, "…"}));
}

TEST(ReleaseNotes, TheLanguagesFallBackToEnglishThenRussian) {
  // The braces fill ru first, then en.
  EXPECT_EQ(releaseNotesFor({"ру", "en"}, "ru"), "ру");
  EXPECT_EQ(releaseNotesFor({"ру", "en"}, "en"), "en");
  EXPECT_EQ(releaseNotesFor({"", "en"}, "ru"), "en");
  EXPECT_EQ(releaseNotesFor({"ру", ""}, "en"), "ру");
  EXPECT_EQ(releaseNotesFor({"", ""}, "ru"), "");
}

TEST(ReleaseNotes, TheMetaLine) {
  resetUiIsEnglishForTests();
  AppRelease release;
  EXPECT_EQ(releaseMetaLine(release, "en"), std::nullopt);
  // A size of 0 must leave no part behind, so the line stays absent and does not read as zero
  // bytes.
  release.sizeBytes = 0;
  EXPECT_EQ(releaseMetaLine(release, "en"), std::nullopt);
  release.sizeBytes = 48'234'496;
  // 48,234,496 is 46 × 1,048,576, so a megabyte is counted here as 1024 × 1024 bytes.
  EXPECT_EQ(releaseMetaLine(release, "en"), "46.0 MB");
  release.releasedAt = parseIso8601("2024-03-05T12:00:00");
  EXPECT_EQ(releaseMetaLine(release, "en"), "46.0 MB · 5 March 2024");
  EXPECT_EQ(releaseMetaLine(release, "ru"), "46,0 МБ · 5 марта 2024");
  // With one part left there is no separator.
  release.sizeBytes.reset();
  EXPECT_EQ(releaseMetaLine(release, "ru"), "5 марта 2024");
}

}  // namespace
}  // namespace qv
