#pragma once
// The rules a report follows on its way to support, without any I/O: byte cuts, the fitting
// of a report into one support message, the service's refusals of a report file, and the
// removal of subscription links from every text that leaves the device.
//
//   const std::string message = trimDiagnosticsForMessage(inline);           // ≤ 4500 units
//   const auto variants = guestLinkVariants("https://sub.example.com/s/abcdef123?t=xyz");
//   text = redactGuestLinks(text, variants);                                   // "<guest-link>"

#include <cstddef>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qv {

inline constexpr std::size_t kSavedReportLimit = 1'024'000;
inline constexpr std::size_t kRetryReportLimit = 512'000;
inline constexpr std::size_t kPreambleLimit = 256'000;
inline constexpr std::size_t kPreambleCutTo = 255'936;
inline constexpr std::size_t kSavedReportLeastBudget = 128'000;
inline constexpr int kSavedReportPasses = 4;
inline constexpr std::size_t kMessageUnits = 4500;
inline constexpr std::size_t kMessageHeadUnits = 700;
inline constexpr std::size_t kMessageTailUnits = 3738;
inline constexpr std::string_view kMessageTrimMarker = "\n[… middle of diagnostics trimmed to fit the message limit …]\n";
inline constexpr std::string_view kPreambleCutMarker = "\n[... preamble cut ...]";
inline constexpr std::string_view kGuestLinkTag = "<guest-link>";

// The text cut before the first code point that would take it beyond `limit` bytes; a cut
// never splits a character.
std::string cutToUtf8Bytes(std::string_view text, std::size_t limit);

// At most 4500 UTF-16 units: a longer text keeps its first 700 and last 3738 units around the
// marker, never splitting a surrogate pair.
std::string trimDiagnosticsForMessage(std::string_view text);

// The service refused the file's size: 413, or 400 "file_too_large".
bool isFileTooLarge(const std::exception_ptr& error);
// The service refused the file: its size, type, content or its absence.
bool isAttachmentRejected(const std::exception_ptr& error);

// The link and the parts of it that identify it on their own.
std::vector<std::string> guestLinkVariants(std::string_view link);
// Every occurrence of a variant longer than 7 characters becomes "<guest-link>", the longest
// first.
std::string redactGuestLinks(std::string_view text, const std::vector<std::string>& variants);

// A saved report's text: the self-test summary (redacted, at most 256,000 bytes) and the
// report rendered to what the summary leaves of 1,024,000 bytes.
std::string renderSavedReport(const std::optional<std::string>& summary,
                              const std::function<std::string(std::size_t budget)>& render,
                              const std::vector<std::string>& variants);

}  // namespace qv
