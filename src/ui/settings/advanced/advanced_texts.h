/*
 * Gives the settings screen its wording in two forms: a struct with one field per translated
 * string, filled once per language, and constants for labels that need no translation. The
 * constants are inline, so the including source files share one definition of each without
 * breaking the linker's single-definition rule.
 */
#pragma once
// The texts of the advanced connection settings screen and its noise dialog.

#include <string_view>

#include "shell/l10n/bilingual.h"

namespace qv {

// The fields are non-owning views, so whoever fills them must use storage that outlives the
// readers, as string literals do. The declaration order is binding: tables written with designated
// initializers have to list the fields in this sequence.
struct AdvancedTexts {
  std::string_view title;
  std::string_view sectionBypass;
  std::string_view fragmentation;
  std::string_view fragmentationSubtitle;
  std::string_view fineTuning;
  std::string_view multiplexing;
  std::string_view multiplexingSubtitle;
  std::string_view rangeError;
  std::string_view noNoises;
  std::string_view deleteNoise;
  std::string_view addNoise;
  std::string_view customDnsLabel;
  std::string_view customDnsHint;
  std::string_view customDnsError;
  std::string_view customDnsFallback;
  std::string_view sectionToggles;
  std::string_view keepDestination;
  std::string_view keepDestinationSubtitle;
  std::string_view blockQuic;
  std::string_view blockQuicSubtitle;
  std::string_view reset;
  std::string_view reconnect;
  std::string_view noisePacketHint;
  std::string_view noisePacketError;
  std::string_view noiseDelayHint;
  std::string_view cancel;
  std::string_view add;
};

extern const Bilingual<AdvancedTexts> advancedTexts;

// The labels that read the same in both languages.
inline constexpr std::string_view kDnsSectionTitle = "DNS";
inline constexpr std::string_view kPacketsLabel = "Packets";
inline constexpr std::string_view kLengthLabel = "Length";
inline constexpr std::string_view kIntervalLabel = "Interval";
inline constexpr std::string_view kNoisesLabel = "Noises";
inline constexpr std::string_view kConcurrencyLabel = "Concurrency";
inline constexpr std::string_view kXudpConcurrencyLabel = "xUDP concurrency";
inline constexpr std::string_view kNoisePacketLabel = "packet";
inline constexpr std::string_view kNoiseDelayLabel = "delay";

}  // namespace qv
