#include "connection/errors/connect_source.h"
#include "connection/errors/connection_status.h"
#include "connection/errors/refused_connect_notice.h"
#include "connection/errors/stop_cause.h"
#include "connection/errors/vpn_error_code.h"
#include "connection/errors/vpn_status.h"

#include <gtest/gtest.h>

#include <set>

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
  std::set<std::string_view> english, russian, codes;
  for (auto code : allVpnErrorCodes()) {
    const auto text = codeText(code);
    EXPECT_EQ(text, kebabCodeOf(toString(code)));
    EXPECT_EQ(vpnErrorCodeFromCode(text), code) << text;
    const auto en = vpnErrorText(AppLanguage::en, std::string(text));
    const auto ru = vpnErrorText(AppLanguage::ru, std::string(text));
    ASSERT_TRUE(en && ru) << text;
    EXPECT_FALSE(en->empty());
    EXPECT_NE(*en, *ru) << text;
    // The Russian table is written in Cyrillic: its first letter is a two-byte sequence.
    EXPECT_TRUE(static_cast<unsigned char>((*ru)[0]) == 0xD0 || static_cast<unsigned char>((*ru)[0]) == 0xD1 ||
                ru->starts_with("VPN") || ru->starts_with("Android") || ru->starts_with("Windows"))
        << *ru;
    english.insert(vpnErrorUserText(code, AppLanguage::en));
    russian.insert(vpnErrorUserText(code, AppLanguage::ru));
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
    AppLanguage language;
    std::string_view text;
  };
  const std::vector<Case> cases = {
      {VpnErrorCode::coreDied, AppLanguage::en,
       "The VPN stopped unexpectedly and the connection was closed. Reconnect; if it keeps happening, message support."},
      {VpnErrorCode::configRejected, AppLanguage::ru,
       "Ядро VPN не приняло настройки подключения. Проверьте настройки в разделе «Дополнительно» или верните значения "
       "по умолчанию."},
      {VpnErrorCode::noCachedConfig, AppLanguage::en,
       "This subscription's locations aren't downloaded yet. Go online once — after that it works offline too."},
      {VpnErrorCode::strictRpFilter, AppLanguage::en,
       "The system drops the VPN's replies: strict reverse-path filtering (rp_filter) is on. Run sudo sysctl -w "
       "net.ipv4.conf.all.rp_filter=2 in a terminal and connect again. Proxy mode works without it."},
      {VpnErrorCode::consentDeclined, AppLanguage::ru,
       "Разрешение на VPN не выдано. Нажмите «Подключиться» и подтвердите запрос системы."},
  };
  for (const auto& c : cases) EXPECT_EQ(vpnErrorUserText(c.code, c.language), c.text) << toString(c.code);
}

TEST(VpnErrorCodes, AccessDeniedSpeaksOfThisDesktop) {
  for (auto language : {AppLanguage::en, AppLanguage::ru}) {
    const auto text = vpnErrorUserText(VpnErrorCode::tunAccessDenied, language);
    EXPECT_EQ(text.find("administrator"), std::string_view::npos) << text;
    EXPECT_EQ(text.find("администратора"), std::string_view::npos) << text;
    EXPECT_NE(text.find("quorvane"), std::string_view::npos) << text;
    EXPECT_NE(text.find("Proxy"), std::string_view::npos) << text;
  }
}

TEST(VpnErrorCodes, LookupRefusesEverythingElse) {
  for (std::optional<std::string_view> text :
       {std::optional<std::string_view>("vpn-error:core-dieD"), std::optional<std::string_view>("core-died"),
        std::optional<std::string_view>("vpn-error:coreDied"), std::optional<std::string_view>(""),
        std::optional<std::string_view>(" vpn-error:core-died"), std::optional<std::string_view>()}) {
    EXPECT_EQ(vpnErrorCodeFromCode(text), std::nullopt) << text.value_or("<none>");
  }
  EXPECT_EQ(vpnErrorCodeFromCode("vpn-error:core-died"), VpnErrorCode::coreDied);
  for (auto language : {AppLanguage::en, AppLanguage::ru}) {
    EXPECT_EQ(vpnErrorText(language, std::string("the core said: boom")), "the core said: boom");
    EXPECT_EQ(vpnErrorText(language, std::string("vpn-error:nope")), "vpn-error:nope");
    EXPECT_EQ(vpnErrorText(language, std::string()), "");
    EXPECT_EQ(vpnErrorText(language, std::nullopt), std::nullopt);
  }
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

TEST(VpnStatusValue, CopyWithKeepsOrClears) {
  const auto since = system_clock::time_point(std::chrono::milliseconds(1767225600000));
  const VpnStatus up{"vpn-error:core-died", ConnectionStatus::connected, "Amsterdam", since};

  const auto kept = up.copyWith(ConnectionStatus::reconnecting);
  EXPECT_EQ(kept.status, ConnectionStatus::reconnecting);
  EXPECT_EQ(kept.error, "vpn-error:core-died");
  EXPECT_EQ(kept.location, "Amsterdam");
  EXPECT_EQ(kept.connectedSince, since);

  const auto cleared = up.copyWith(std::nullopt, std::nullopt, std::nullopt, std::nullopt);
  EXPECT_EQ(cleared.status, ConnectionStatus::connected);
  EXPECT_EQ(cleared.error, std::nullopt);
  EXPECT_EQ(cleared.location, std::nullopt);
  EXPECT_EQ(cleared.connectedSince, since);

  const auto replaced = kDisconnectedStatus.copyWith(ConnectionStatus::error, std::string("vpn-error:port-in-use"));
  EXPECT_EQ(replaced.error, "vpn-error:port-in-use");
  EXPECT_EQ(replaced.location, std::nullopt);

  EXPECT_EQ(kVpnStatusLeftOut.size(), 20u);
  EXPECT_EQ(kVpnStatusLeftOut[0], '\0');
  EXPECT_EQ(kDisconnectedStatus.toString(),
            "VpnStatus(error: null, status: disconnected, location: null, connectedSince: null)");
  EXPECT_EQ(up.toString(),
            "VpnStatus(error: vpn-error:core-died, status: connected, location: Amsterdam, "
            "connectedSince: 2026-01-01T00:00:00.000Z)");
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
    heard.push_back(notice ? notice->code : "null");
  });
  EXPECT_EQ(container.read(refusedConnectNoticeProvider), nullptr);
  const auto first = postRefusedConnectNotice(container, "vpn-error:no-cached-config");
  const auto second = postRefusedConnectNotice(container, "vpn-error:no-cached-config");
  EXPECT_NE(first, second);
  EXPECT_EQ(container.read(refusedConnectNoticeProvider), second);
  EXPECT_EQ(heard, (std::vector<std::string>{"vpn-error:no-cached-config", "vpn-error:no-cached-config"}));
  EXPECT_EQ(second->toString(), "RefusedConnectNotice(code: vpn-error:no-cached-config)");
}

}  // namespace
}  // namespace qv
