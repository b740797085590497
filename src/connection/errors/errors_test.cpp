#include "connection/errors/connect_source.h"
#include "connection/errors/connection_status.h"
#include "connection/errors/refused_connect_notice.h"
#include "connection/errors/stop_cause.h"
#include "connection/errors/vpn_error_code.h"
#include "connection/errors/vpn_status.h"

#include <gtest/gtest.h>

#include <set>

#include "shell/l10n/app_l.h"

namespace qv {
namespace {

using std::chrono::system_clock;

// The code text is "vpn-error:" + the member name with a hyphen before each former capital.
std::string kebabCodeOf(std::string_view member) {
  std::string out = "vpn-error:";
  for (char c : member) {
    if (c >= 'A' && c <= 'Z') {
      out += '-';
      out += static_cast<char>(c - 'A' + 'a');
    } else {
      out += c;
    }
  }
  return out;
}

TEST(VpnErrorCodes, EveryCodeRoundTripsAndHasBothTexts) {
  const auto en = appLEn();
  const auto ru = appLRu();
  std::set<std::string_view> english, russian, codes;
  for (auto code : allVpnErrorCodes()) {
    const auto text = codeText(code);
    EXPECT_EQ(text, kebabCodeOf(toString(code)));
    EXPECT_EQ(vpnErrorCodeFromCode(text), code) << text;
    const auto inEnglish = vpnErrorText(*en, code);
    const auto inRussian = vpnErrorText(*ru, code);
    EXPECT_FALSE(inEnglish.empty());
    EXPECT_NE(inEnglish, inRussian) << text;
    // The Russian table is written in Cyrillic: its first letter is a two-byte sequence.
    EXPECT_TRUE(static_cast<unsigned char>(inRussian[0]) == 0xD0 || static_cast<unsigned char>(inRussian[0]) == 0xD1 ||
                inRussian.starts_with("VPN") || inRussian.starts_with("Android") || inRussian.starts_with("Windows"))
        << inRussian;
    english.insert(inEnglish);
    russian.insert(inRussian);
    codes.insert(text);
  }
  EXPECT_EQ(codes.size(), 24u);
  EXPECT_EQ(english.size(), 24u);
  EXPECT_EQ(russian.size(), 24u);
  EXPECT_EQ(allVpnErrorCodes().front(), VpnErrorCode::noCachedConfig);
  EXPECT_EQ(allVpnErrorCodes().back(), VpnErrorCode::dataRootFailed);
}

TEST(VpnErrorCodes, TextsQuotedExactly) {
  struct Case {
    VpnErrorCode code;
    bool russian;
    std::string_view text;
  };
  const std::vector<Case> cases = {
      {VpnErrorCode::coreDied, false,
       "The VPN stopped unexpectedly and the connection was closed. Reconnect; if it keeps happening, message support."},
      {VpnErrorCode::configRejected, true,
       "Ядро VPN не приняло настройки подключения. Проверьте настройки в разделе «Дополнительно» или верните значения "
       "по умолчанию."},
      {VpnErrorCode::noCachedConfig, false,
       "This subscription's locations aren't downloaded yet. Go online once — after that it works offline too."},
      {VpnErrorCode::strictRpFilter, false,
       "The system drops the VPN's replies: strict reverse-path filtering (rp_filter) is on. Run sudo sysctl -w "
       "net.ipv4.conf.all.rp_filter=2 in a terminal and connect again. Proxy mode works without it."},
      {VpnErrorCode::consentDeclined, true,
       "Разрешение на VPN не выдано. Нажмите «Подключиться» и подтвердите запрос системы."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(vpnErrorText(c.russian ? *appLRu() : *appLEn(), c.code), c.text) << toString(c.code);
  }
}

TEST(VpnErrorCodes, AccessDeniedSpeaksOfThisDesktop) {
  for (const auto& texts : {appLEn(), appLRu()}) {
    const auto text = vpnErrorText(*texts, VpnErrorCode::tunAccessDenied);
    EXPECT_EQ(text.find("administrator"), std::string_view::npos) << text;
    EXPECT_EQ(text.find("администратора"), std::string_view::npos) << text;
    EXPECT_NE(text.find("quorvane"), std::string_view::npos) << text;
    EXPECT_NE(text.find("Proxy"), std::string_view::npos) << text;
  }
}

// Texts from outside the process (a window message) name a code exactly or not at all.
TEST(VpnErrorCodes, LookupRefusesEverythingElse) {
  for (std::optional<std::string_view> text :
       {std::optional<std::string_view>("vpn-error:core-dieD"), std::optional<std::string_view>("core-died"),
        std::optional<std::string_view>("vpn-error:coreDied"), std::optional<std::string_view>(""),
        std::optional<std::string_view>(" vpn-error:core-died"), std::optional<std::string_view>("vpn-error:nope"),
        std::optional<std::string_view>("the core said: boom"), std::optional<std::string_view>()}) {
    EXPECT_EQ(vpnErrorCodeFromCode(text), std::nullopt) << text.value_or("<none>");
  }
  EXPECT_EQ(vpnErrorCodeFromCode("vpn-error:core-died"), VpnErrorCode::coreDied);
}

TEST(ConnectionPhases, TextFormAndGroups) {
  using S = ConnectionStatus;
  struct Case {
    S status;
    std::string_view text;
    bool transitional;
    bool live;
  };
  const std::vector<Case> cases = {
      {S::disconnected, "disconnected", false, false}, {S::preparing, "preparing", true, false},
      {S::starting, "starting", true, false},          {S::connected, "connected", false, true},
      {S::reconnecting, "reconnecting", true, true},   {S::stopping, "stopping", true, false},
      {S::error, "error", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(toString(c.status), c.text);
    EXPECT_EQ(connectionStatusFromText(c.text), c.status);
    EXPECT_EQ(isTransitional(c.status), c.transitional) << c.text;
    EXPECT_EQ(isLivePhase(c.status), c.live) << c.text;
    EXPECT_EQ(isLive(VpnStatus{std::nullopt, c.status}), c.live) << c.text;
  }
  for (auto unknown : {"Connected", "", "paused", "connected "}) {
    EXPECT_EQ(connectionStatusFromText(unknown), S::disconnected) << unknown;
  }
}

TEST(VpnStatusValue, NamedChangesKeepWhatTheyDoNotName) {
  const auto since = system_clock::time_point(std::chrono::milliseconds(1767225600000));
  const VpnStatus up{std::nullopt, ConnectionStatus::connected, "Amsterdam", since};
  const VpnError died{VpnErrorCode::coreDied, "xray exited with 2"};

  const auto failed = up.withError(died);
  EXPECT_EQ(failed.status, ConnectionStatus::error);
  EXPECT_EQ(failed.error, died);
  EXPECT_EQ(failed.location, "Amsterdam");
  EXPECT_EQ(failed.connectedSince, since);

  const auto stopping = failed.withPhase(ConnectionStatus::stopping);
  EXPECT_EQ(stopping.status, ConnectionStatus::stopping);
  EXPECT_EQ(stopping.error, died) << "an error stays shown until it is cleared";

  const auto cleared = stopping.clearError();
  EXPECT_EQ(cleared.error, std::nullopt);
  EXPECT_EQ(cleared.status, ConnectionStatus::stopping);
  EXPECT_EQ(cleared.withLocation(std::nullopt).location, std::nullopt);
  EXPECT_EQ(cleared.withLocation("Paris").location, "Paris");
  EXPECT_EQ(cleared.withLocation("Paris").connectedSince, since);

  // Values compare by their fields; a different detail is a different error.
  EXPECT_EQ(up.withError(died), failed);
  EXPECT_NE(up.withError(VpnError{VpnErrorCode::coreDied, "wedged"}), failed);
  EXPECT_EQ(kDisconnectedStatus, VpnStatus{});

  EXPECT_EQ(kDisconnectedStatus.toString(),
            "VpnStatus(error: null, status: disconnected, location: null, connectedSince: null)");
  EXPECT_EQ(failed.toString(),
            "VpnStatus(error: vpn-error:core-died, status: error, location: Amsterdam, "
            "connectedSince: 2026-01-01T00:00:00.000Z)");
  EXPECT_EQ(died.toString(), "VpnError(code: vpn-error:core-died, detail: xray exited with 2)");
}

// Every status a holder publishes reaches its listeners, even one equal to the last.
const auto statusHolder = state::stateProvider([](state::Ref&) { return VpnStatus{}; });

TEST(VpnStatusValue, EqualStatusesStillReachListeners) {
  const auto& holder = statusHolder;
  state::ProviderContainer container;
  int heard = 0;
  auto subscription = container.listen(holder, [&](const VpnStatus&) { ++heard; });
  const auto failed = kDisconnectedStatus.withError({VpnErrorCode::seatProvisioning, {}});
  container.read(holder.notifier())->setState(failed);
  container.read(holder.notifier())->setState(failed);
  container.read(holder.notifier())->setState(kDisconnectedStatus);
  EXPECT_EQ(heard, 3);
}

TEST(Sources, NamesForLogLines) {
  EXPECT_EQ(toString(ConnectSource::user), "user");
  EXPECT_EQ(toString(ConnectSource::autoLaunch), "autoLaunch");
  EXPECT_EQ(toString(ConnectSource::failoverRevert), "failoverRevert");
  EXPECT_EQ(toString(ConnectSource::selfTest), "selfTest");
  EXPECT_EQ(toString(StopCause::systemProxyFailure), "systemProxyFailure");
}

TEST(RefusedNotice, EveryRefusalNotifiesEvenWithTheSameCode) {
  state::ProviderContainer container;
  std::vector<std::string> heard;
  auto subscription = container.listen(refusedConnectNoticeProvider, [&](const RefusedConnectNoticeRef& notice) {
    heard.push_back(notice ? std::string(codeText(notice->code)) : "null");
  });
  EXPECT_EQ(container.read(refusedConnectNoticeProvider), nullptr);
  const auto first = postRefusedConnectNotice(container, VpnErrorCode::noCachedConfig);
  const auto second = postRefusedConnectNotice(container, VpnErrorCode::noCachedConfig);
  EXPECT_NE(first, second);
  EXPECT_EQ(container.read(refusedConnectNoticeProvider), second);
  EXPECT_EQ(heard, (std::vector<std::string>{"vpn-error:no-cached-config", "vpn-error:no-cached-config"}));
  EXPECT_EQ(second->toString(), "RefusedConnectNotice(code: vpn-error:no-cached-config)");
}

}  // namespace
}  // namespace qv
