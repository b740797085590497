/*
 * Picks the notes text for a language, splits it into bullets and paragraphs, and limits how much
 * of it is shown. The steps form a chain: releaseNotesFor gives the text, parseReleaseNotes strips
 * marks and blanks from its lines, and shownReleaseNotes takes the resulting items over and cuts
 * them. The limits therefore count the letters left after trimming, not the raw bytes. The line
 * with size and date is built apart from this, straight from the release.
 */
#include "desktop/updater/release/release_notes.h"

#include <array>

#include "platform/text/text.h"
#include "shell/l10n/formatters.h"

namespace qv {

// Only the exact code "ru" selects Russian; a longer form such as "ru-RU" would get the English
// text first. With both texts empty the result is empty.
std::string releaseNotesFor(const ReleaseNotes& notes, std::string_view language) {
  const std::string& own = language == "ru" ? notes.ru : notes.en;
  if (!own.empty()) return own;
  if (!notes.en.empty()) return notes.en;
  return notes.ru;
}

namespace {

// Only ASCII blanks match, so the bytes of a multi-byte UTF-8 letter never do, and trimming cannot
// cut into one.
bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::string_view trim(std::string_view s) {
  while (!s.empty() && isSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && isSpace(s.back())) s.remove_suffix(1);
  return s;
}

// The length of the bullet mark the line opens with, 0 when it opens with none.
std::size_t bulletMark(std::string_view line) {
  // The lengths are in bytes: "•", "–" and "—" take three each in UTF-8, so the caller can cut the
  // mark off with substr.
  static constexpr std::array<std::string_view, 5> marks{"-", "*", "•", "–", "—"};
  for (auto mark : marks) {
    if (!line.starts_with(mark)) continue;
    const auto rest = line.substr(mark.size());
    if (rest.empty() || isSpace(rest.front())) return mark.size();
  }
  return 0;
}

}  // namespace

std::vector<ReleaseNotesItem> parseReleaseNotes(std::string_view text) {
  std::vector<ReleaseNotesItem> items;
  for (;;) {
    // Without a further line break end is npos, and substr then takes the whole rest as the last
    // line. The '\r' of a Windows line ending goes with the trimming.
    const auto end = text.find('\n');
    const auto line = trim(text.substr(0, end));
    if (!line.empty()) {
      if (const auto mark = bulletMark(line)) {
        const auto rest = trim(line.substr(mark));
        if (!rest.empty()) items.push_back({true, std::string(rest)});
      } else {
        items.push_back({false, std::string(line)});
      }
    }
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return items;
}

std::vector<ReleaseNotesItem> shownReleaseNotes(std::vector<ReleaseNotesItem> items) {
  static constexpr std::string_view kEllipsis = "…";
  std::vector<ReleaseNotesItem> shown;
  std::size_t left = kShownNoteChars;
  for (auto& item : items) {
    // Checked before an item is taken, so the closing "…" appears only when something is really
    // left out: exactly 100 short items get none.
    if (shown.size() == kShownNoteItems || left == 0) {
      shown.push_back({false, std::string(kEllipsis)});
      break;
    }
    // Counted and cut in code points, because a cut at a byte position could split a letter. The
    // added "…" does not count towards the limit.
    const std::u32string letters = text::toCodePoints(item.text);
    if (letters.size() > left) {
      item.text = text::fromCodePoints(std::u32string_view(letters).substr(0, left)) + std::string(kEllipsis);
      left = 0;
    } else {
      left -= letters.size();
    }
    shown.push_back(std::move(item));
  }
  return shown;
}

std::string releaseDateText(const ApiTime& releasedAt, std::string_view language) {
  return dateText(std::chrono::time_point_cast<async::WallTime::duration>(releasedAt), language);
}

std::optional<std::string> releaseMetaLine(const AppRelease& release, std::string_view language) {
  std::vector<std::string> parts;
  // A size of zero or less is treated as unknown.
  if (release.sizeBytes && *release.sizeBytes > 0) parts.push_back(formatByteSize(*release.sizeBytes, *loadAppL(language)));
  if (release.releasedAt) parts.push_back(releaseDateText(*release.releasedAt, language));
  if (parts.empty()) return std::nullopt;
  return parts.size() == 1 ? parts[0] : parts[0] + " · " + parts[1];
}

}  // namespace qv
