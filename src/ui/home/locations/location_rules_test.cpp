// The rules of the home's location bar and list as pure functions: what a reading shows,
// the latency colours, why a location is unusable in both languages, the list's order, the
// bar's name, the fastest card's choice and the auto-plan line.
#include "ui/home/locations/location_rules.h"

#include <gtest/gtest.h>

#include "shell/l10n/app_l.h"
#include "shell/settings/notifiers/network_plan_settings.h"
#include "ui/kit/app_palette.h"

namespace qv {
namespace {

using Kind = PingDisplay::Kind;
// One fixed moment for the readings, so that no expectation depends on the clock.
const async::WallTime kAt{std::chrono::seconds(1767225600)};

// A complete TLS entry that the rules accept as it stands, checked by "Fine" below. Tests that
// need an unusable or placeholder entry start from it and spoil the fields in question.
LocationEntry tlsEntry(std::string name) {
  LocationEntry e;
  e.name = std::move(name);
  e.uuid = "11111111-1111-1111-1111-111111111111";
  e.host = "nl.example.com";
  e.port = 443;
  e.security = "tls";
  return e;
}

// The table walks through the branches of pingDisplayOf: a measurement under way, no reading,
// success with and without a usable figure, and the failure kinds. Defaulted equality compares
// kind, latency and the tunnel flag together, so a stray flag on a plain failure would show up
// too.
TEST(PingDisplayOf, EachReadingShowsWhatItProves) {
  const struct {
    const char* what;
    LocationReadingPtr reading;
    bool measuring;
    PingDisplay shown;
  } cases[] = {
      {"measuring wins over any reading", transportSuccess("h", 1, 40, kAt), true, {.kind = Kind::measuring}},
      {"no reading", nullptr, false, {}},
      {"a latency", transportSuccess("h", 1, 40, kAt), false, {.kind = Kind::latency, .latencyMs = 40}},
      {"a latency through the core", configSuccess("h", 1, 7, kAt), false, {.kind = Kind::latency, .latencyMs = 7}},
      {"available without a latency above 0", transportSuccess("h", 1, 0, kAt), false, {}},
      {"not measured yet", notMeasuredReading("h", 1), false, {}},
      {"a time-out keeps its place as a dash", transportFailure("h", 1, PingFailureKind::timeout, "t", kAt), false,
       {.kind = Kind::notMeasured}},
      {"dns", transportFailure("h", 1, PingFailureKind::dns, "d", kAt), false, {.kind = Kind::notMeasured}},
      {"other", transportFailure("h", 1, PingFailureKind::other, "o", kAt), false, {.kind = Kind::notMeasured}},
      {"refused", transportFailure("h", 1, PingFailureKind::refused, "r", kAt), false, {.kind = Kind::failed}},
      {"config", configFailure("h", 1, "", kAt), false, {.kind = Kind::failed}},
      {"a dead tunnel", tunnelEvidenceReading("h", 1, kAt), false, {.kind = Kind::failed, .failedPastTunnel = true}},
  };
  // The null reading of the second case reaches the function as a null pointer through get().
  for (const auto& c : cases) EXPECT_EQ(pingDisplayOf(c.reading.get(), c.measuring), c.shown) << c.what;

  // A failure without a measurement time shows nothing.
  auto unmeasured = std::make_shared<LocationReading>(*tunnelEvidenceReading("h", 1, kAt));
  // The copy keeps its tunnel failure and loses just the time, so the missing time alone must be
  // what hides it.
  unmeasured->measuredAt.reset();
  EXPECT_EQ(pingDisplayOf(unmeasured.get(), false), PingDisplay{});
}

// The values sit on both sides of the two borders, 99 against 100 and 249 against 250, where an
// off-by-one would show.
TEST(LatencyColour, GreenToNinetyNineAmberToTwoFortyNineThenRed) {
  const struct {
    std::int64_t ms;
    Argb AppPalette::*role;
  } cases[] = {{1, &AppPalette::success},   {99, &AppPalette::success}, {100, &AppPalette::warning},
               {249, &AppPalette::warning}, {250, &AppPalette::danger}, {4000, &AppPalette::danger}};
  for (const auto& c : cases) EXPECT_EQ(latencyColour(c.ms), PaletteColour(c.role)) << c.ms;
}

// Each case goes through the reason, the long text and the short line, in English and Russian. The
// full sentences are compared, so a lost space or quote between the joined pieces fails the test.
TEST(UnusableLocation, TheReasonInBothLanguages) {
  // It takes both changes, security off and a public address as host, to make the unencrypted
  // case; the reason is then noEncryption and not a rejected setting.
  auto plain = tlsEntry("Plain");
  plain.security = "none";
  plain.host = "1.2.3.4";
  // TLS and the identifier stay in order and the transport alone is one the core does not take, so
  // the text must name "kcp".
  auto grpcReality = tlsEntry("Odd");
  grpcReality.transport = "kcp";
  // A flow the parameter check refuses leads to settingsRejected, whose text names the location
  // but not the bad field.
  auto badId = tlsEntry("Broken");
  badId.flow = "bogus-flow";
  const auto en = appLEn();
  const auto ru = appLRu();
  const struct {
    LocationEntry entry;
    std::optional<UnusableReason> reason;
    const char *english, *russian, *lineEn, *lineRu;
  } cases[] = {
      {plain, UnusableReason::noEncryption,
       "\"Plain\" has no encryption (no TLS or Reality) — the VPN engine won't connect to it.",
       "Локация «Plain» без шифрования (нет TLS или Reality) — ядро к ней не подключится.",
       "No encryption — not supported", "Без шифрования — не поддерживается"},
      {grpcReality, UnusableReason::typeNotSupported,
       "Location “Odd” doesn't work on this device yet: the kcp connection type isn't supported.",
       "Локация «Odd» пока не работает на этом устройстве: не поддерживается тип подключения kcp.",
       "kcp not supported", "Тип kcp не поддерживается"},
      {badId, UnusableReason::settingsRejected,
       "Location “Broken” is unavailable: the VPN engine does not accept its settings from the subscription.",
       "Локация «Broken» недоступна: ядро не принимает её параметры из подписки.", "Location settings not accepted",
       "Параметры локации не приняты"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(unusableReasonOf(c.entry), c.reason) << c.entry.name;
    EXPECT_EQ(unusableLocationText(*en, c.entry), c.english);
    EXPECT_EQ(unusableLocationText(*ru, c.entry), c.russian);
    EXPECT_EQ(unusableLocationLine(*en, c.entry), c.lineEn);
    EXPECT_EQ(unusableLocationLine(*ru, c.entry), c.lineRu);
  }
  EXPECT_EQ(unusableReasonOf(tlsEntry("Fine")), std::nullopt);
}

// A and C fail definitely, B merely timed out, D succeeded and E has no reading at all. The last
// three must stay ahead in their old order.
TEST(ListOrder, DefiniteFailuresGoLastEachGroupInListOrder) {
  const std::vector<LocationEntry> entries = {tlsEntry("A"), tlsEntry("B"), tlsEntry("C"), tlsEntry("D"), tlsEntry("E")};
  ReadingsMap readings = {
      {"A", tunnelEvidenceReading("h", 1, kAt)},
      {"B", transportFailure("h", 1, PingFailureKind::timeout, "t", kAt)},
      {"C", configFailure("h", 1, "", kAt)},
      {"D", transportSuccess("h", 1, 12, kAt)},
  };
  const auto failed = definitelyFailedNames(readings);
  // B has a failure as well, but a time-out is not definite, so its name must not be in the set.
  EXPECT_EQ(failed, (std::set<std::string>{"A", "C"}));
  std::vector<std::string> names;
  for (const auto& e : listOrder(entries, failed)) names.push_back(e.name);
  EXPECT_EQ(names, (std::vector<std::string>{"B", "D", "E", "A", "C"})) << "a time-out keeps its place";
}

// Covers the two halves of the rule: a busy status shows the location in use or else the
// selection, an idle one shows the selection if the list has it.
TEST(ShownLocationName, InUseWhileBusySelectedAndListedWhileIdle) {
  const std::vector<LocationEntry> list = {tlsEntry("Amsterdam"), tlsEntry("Berlin")};
  VpnStatus connected{.status = ConnectionStatus::connected, .location = "Berlin"};
  // Preparing is busy but has no location yet, which exercises the fallback to the selection.
  VpnStatus preparing{.status = ConnectionStatus::preparing};
  VpnStatus idle{};
  // The location is filled in on purpose: in the error phase it must be ignored in favour of the
  // selection.
  VpnStatus failed{.error = VpnError{VpnErrorCode::connectFailed, "x"}, .status = ConnectionStatus::error,
                   .location = "Berlin"};
  EXPECT_EQ(shownLocationName(connected, "Amsterdam", &list), "Berlin");
  EXPECT_EQ(shownLocationName(preparing, "Amsterdam", nullptr), "Amsterdam") << "busy: the selection, listed or not";
  // An empty selection counts as none in the busy phase too.
  EXPECT_EQ(shownLocationName(preparing, "", &list), std::nullopt);
  EXPECT_EQ(shownLocationName(idle, "Amsterdam", &list), "Amsterdam");
  EXPECT_EQ(shownLocationName(idle, "Paris", &list), std::nullopt) << "idle: only a name the list holds";
  EXPECT_EQ(shownLocationName(idle, "Amsterdam", nullptr), std::nullopt);
  EXPECT_EQ(shownLocationName(failed, "Amsterdam", &list), "Amsterdam") << "an error counts as idle";
  auto placeholder = tlsEntry("Amsterdam");
  placeholder.host = "0.0.0.0";
  const std::vector<LocationEntry> notices = {placeholder};
  EXPECT_EQ(shownLocationName(idle, "Amsterdam", &notices), std::nullopt);
}

TEST(FastestCardChoice, TheFastestTheHintOrNothing) {
  // Moscow gets the lowest figure below, 2 ms, so a pick by latency alone would choose it. The
  // expected winner is Berlin with 30 ms against Amsterdam's 80.
  const std::vector<LocationEntry> list = {tlsEntry("🇳🇱 Amsterdam"), tlsEntry("🇩🇪 Berlin"), tlsEntry("🇷🇺 Moscow")};
  const ReadingsMap readings = {
      {"🇳🇱 Amsterdam", transportSuccess("h", 1, 80, kAt)},
      {"🇩🇪 Berlin", transportSuccess("h", 1, 30, kAt)},
      {"🇷🇺 Moscow", transportSuccess("h", 1, 2, kAt)},
  };
  const auto fastest = fastestCardChoice(list, readings, {}, ConnectionStatus::disconnected, std::nullopt);
  EXPECT_EQ(fastest.kind, FastestCardChoice::Kind::card);
  EXPECT_EQ(fastest.name, "🇩🇪 Berlin") << "RU-flagged locations are never the pick";
  EXPECT_EQ(fastest.ping, (PingDisplay{.kind = Kind::latency, .latencyMs = 30}));
  EXPECT_FALSE(fastest.selected);
  EXPECT_TRUE(fastestCardChoice(list, readings, {}, ConnectionStatus::disconnected, "🇩🇪 Berlin").selected);
  // Measuring a location again does not cost it the card: the earlier reading still makes it the
  // fastest, and just its ping turns into the measuring state.
  EXPECT_EQ(fastestCardChoice(list, readings, {"🇩🇪 Berlin"}, ConnectionStatus::disconnected, std::nullopt).ping.kind,
            Kind::measuring);

  // Connected with no readings: the hint; idle or with a measured reading: nothing.
  EXPECT_EQ(fastestCardChoice(list, {}, {}, ConnectionStatus::connected, std::nullopt).kind,
            FastestCardChoice::Kind::disconnectHint);
  EXPECT_EQ(fastestCardChoice(list, {}, {}, ConnectionStatus::disconnected, std::nullopt).kind,
            FastestCardChoice::Kind::nothing);
  // A time-out is a measured reading even without a figure. It yields no fastest location, yet it
  // is enough to suppress the hint.
  const ReadingsMap onlyFailures = {{"🇳🇱 Amsterdam", transportFailure("h", 1, PingFailureKind::timeout, "t", kAt)}};
  EXPECT_EQ(fastestCardChoice(list, onlyFailures, {}, ConnectionStatus::connected, std::nullopt).kind,
            FastestCardChoice::Kind::nothing);
  // Only RU-flagged locations: nothing, connected or not.
  const std::vector<LocationEntry> russian = {tlsEntry("🇷🇺 Moscow"), tlsEntry("🇷🇺 Kazan")};
  // The phase and the empty readings are those that gave the hint above; the flags are what makes
  // the difference, since disconnecting could not produce a pick here.
  EXPECT_EQ(fastestCardChoice(russian, {}, {}, ConnectionStatus::connected, std::nullopt).kind,
            FastestCardChoice::Kind::nothing);
}

// Subscription 3 is planned for Wi-Fi and 4 for mobile. The line appears where the subscription
// and the current network meet, and stays away when one of the inputs is missing, differs or is
// switched off.
TEST(NetworkPlanSubtitle, OnlyForTheSubscriptionTheKnownNetworkPicks) {
  const auto en = appLEn();
  const auto ru = appLRu();
  const NetworkPlanSettings plan{.enabled = true, .wifi = 3, .cellular = 4};
  EXPECT_EQ(networkPlanSubtitle(*en, 3, plan, NetworkKind::unknown), std::nullopt) << "nothing tells the kind yet";
  EXPECT_EQ(networkPlanSubtitle(*en, 3, plan, NetworkKind::wifi), "Auto · Wi-Fi");
  EXPECT_EQ(networkPlanSubtitle(*ru, 4, plan, NetworkKind::mobile), "Авто · мобильная сеть");
  EXPECT_EQ(networkPlanSubtitle(*en, 4, plan, NetworkKind::wifi), std::nullopt);
  EXPECT_EQ(networkPlanSubtitle(*en, std::nullopt, plan, NetworkKind::wifi), std::nullopt);
  EXPECT_EQ(networkPlanSubtitle(*en, 3, std::nullopt, NetworkKind::wifi), std::nullopt) << "not loaded";
  // Wi-Fi and the subscription match here, so the disabled plan alone must hide the line.
  EXPECT_EQ(networkPlanSubtitle(*en, 3, NetworkPlanSettings{.enabled = false, .wifi = 3}, NetworkKind::wifi),
            std::nullopt);
}

}  // namespace
}  // namespace qv
