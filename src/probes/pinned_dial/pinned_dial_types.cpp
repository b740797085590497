/*
 * Turns worker codes into outcomes, outcomes into text, and dotted text into address bytes. The
 * functions keep no state, so they may be called from any thread.
 */
#include "probes/pinned_dial/pinned_dial_types.h"

#include <fmt/format.h>

#include "platform/text/text.h"

namespace qv {

// There is no default case, so a compiler that checks enum switches can report a forgotten
// outcome. The last return answers values outside the enum.
std::string_view toString(PinnedDialOutcome outcome) {
  switch (outcome) {
    case PinnedDialOutcome::ok: return "ok";
    case PinnedDialOutcome::blockedByFilter: return "blockedByFilter";
    case PinnedDialOutcome::addressNotAvailable: return "addressNotAvailable";
    case PinnedDialOutcome::networkUnreachable: return "networkUnreachable";
    case PinnedDialOutcome::timedOut: return "timedOut";
    case PinnedDialOutcome::refused: return "refused";
    case PinnedDialOutcome::failed: return "failed";
    case PinnedDialOutcome::unsupported: return "unsupported";
  }
  return "failed";
}

PinnedDialOutcome outcomeForErrno(int code) {
  // Only positive codes carry the mark: 65649 becomes 113. Masking a negative code could turn a
  // failure into success, as -65536 would become 0.
  if (code > 0) code &= 0xFFFF;
  switch (code) {
    case 0: return PinnedDialOutcome::ok;
    case 1:
    case 13: return PinnedDialOutcome::blockedByFilter;
    case 99: return PinnedDialOutcome::addressNotAvailable;
    case 100:
    case 101:
    case 113: return PinnedDialOutcome::networkUnreachable;
    case 110: return PinnedDialOutcome::timedOut;
    case 111: return PinnedDialOutcome::refused;
    default: return PinnedDialOutcome::failed;
  }
}

std::string PinnedDialResult::toString() const {
  // The qv:: prefix is needed because the member toString hides the free function of the same
  // name.
  return fmt::format("PinnedDialResult(ms: {}, outcome: {}, code: {})", ms ? std::to_string(*ms) : "null",
                     qv::toString(outcome), code);
}

std::optional<Ipv4Address> parseIpv4(std::string_view text) {
  const auto parts = text::split(text, '.');
  if (parts.size() != 4) return std::nullopt;
  Ipv4Address address{};
  for (std::size_t i = 0; i < 4; ++i) {
    const std::string_view part = parts[i];
    // Digits only, so signs, blanks and hex forms are no address; three digits reach 255.
    if (part.empty() || part.size() > 3) return std::nullopt;
    // Read as decimal even with leading zeros, so "010" is 10. At most three digits keep the value
    // below 1000, so it cannot overflow.
    int value = 0;
    for (const char c : part) {
      if (c < '0' || c > '9') return std::nullopt;
      value = value * 10 + (c - '0');
    }
    if (value > 255) return std::nullopt;
    address[i] = value;
  }
  return address;
}

// A code of 0 means there is no errno to show, so the message then ends with the outcome.
TcpProbeFailure::TcpProbeFailure(PinnedDialOutcome outcome, int code)
    : std::runtime_error(code != 0 ? fmt::format("the machine refused the pinned dial: {} ({})", qv::toString(outcome), code)
                                   : fmt::format("the machine refused the pinned dial: {}", qv::toString(outcome))),
      outcome_(outcome),
      code_(code) {}

}  // namespace qv
