#pragma once
// The text tables: every text the client shows, in English and in Russian. Screens take the
// table of their localization scope (appLOf) and ask it for their texts, so the language is
// chosen in one place and a change of it rebuilds every screen with the other table.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/files/files.h"
#include "shell/l10n/bilingual.h"
#include "shell/l10n/plural.h"

namespace Gtk {
class Widget;
}
namespace qv::prefs {
class PrefsStore;
}

namespace qv {

// The forms of one table; AppLEn and AppLRu each hold one, immutable and process-wide.
struct AppLTable {
  std::string_view localeName;
  // Counted texts.
  PluralForms onlyAppsUseVpn, appsSkipVpn, linkRequestedSecondsAgo, accessEndsInDays, needAttention, subscriptions,
      ruleAddresses, ruleApps, unread, handOverDevices, participantDevices, participantDeviceLimit,
      ruleSetAddsOtherViaVpn, ruleSetAdds, ruleSetAddsOtherDirect, extraDevices, hours, minutes, newMessages,
      logLinesVpnOff, logLinesLive, planDeviceLimit, freeDays, wrongCode;
  // Relative times and day labels.
  std::string_view justNow, minutesAgoSuffix, hoursAgoSuffix, daysAgoSuffix, today, yesterday;
  // Byte units, smallest first, and the currency after an amount.
  std::string_view byteUnits[6];
  std::string_view currencySuffix;
  // Message texts with one argument.
  std::string_view diagnosticsAttachFailedPrefix, bonusesMovedSuffix;
  // The tab shell.
  std::string_view tabConnection, tabSubs, tabSupport, tabSettings;
  // The data folder banner.
  std::string_view dataFolderTitle, dataFolderBody, dataFolderAction;
  // The technical log viewer.
  std::string_view techLogTitle, techLogVpnOffNoLines, techLogFilterAll, techLogAutoScrollOn, techLogAutoScrollOff,
      techLogCopy, techLogCopied, techLogShare, techLogSendToSupport, techLogClear, techLogEmpty;
  // Failures of service calls, and of the browser sign-in's local steps.
  std::string_view errorGeneric, apiErrorTimeout, apiErrorNoConnection, apiErrorServer;
  std::string_view oauthPortBusyPrefix, oauthPortBusySuffix, oauthBrowserFailed, oauthTimeout, oauthProviderError,
      oauthCancelled;
};

class AppL {
 public:
  virtual ~AppL() = 0;
  AppL(const AppL&) = delete;
  AppL& operator=(const AppL&) = delete;

  // The canonical "en" or "ru", which the plural rules use.
  const std::string& localeName() const { return localeName_; }

  std::string onlyAppsUseVpn(std::int64_t n) const { return counted(table_.onlyAppsUseVpn, n); }
  std::string appsSkipVpn(std::int64_t n) const { return counted(table_.appsSkipVpn, n); }
  std::string linkRequestedSecondsAgo(std::int64_t n) const { return counted(table_.linkRequestedSecondsAgo, n); }
  std::string accessEndsInDays(std::int64_t n) const { return counted(table_.accessEndsInDays, n); }
  std::string needAttention(std::int64_t n) const { return counted(table_.needAttention, n); }
  std::string subscriptions(std::int64_t n) const { return counted(table_.subscriptions, n); }
  std::string ruleAddresses(std::int64_t n) const { return counted(table_.ruleAddresses, n); }
  std::string ruleApps(std::int64_t n) const { return counted(table_.ruleApps, n); }
  std::string unread(std::int64_t n) const { return counted(table_.unread, n); }
  std::string handOverDevices(std::int64_t n) const { return counted(table_.handOverDevices, n); }
  std::string participantDevices(std::int64_t n) const { return counted(table_.participantDevices, n); }
  std::string participantDeviceLimit(std::int64_t n) const { return counted(table_.participantDeviceLimit, n); }
  std::string ruleSetAddsOtherViaVpn(std::int64_t n) const { return counted(table_.ruleSetAddsOtherViaVpn, n); }
  std::string ruleSetAdds(std::int64_t n) const { return counted(table_.ruleSetAdds, n); }
  std::string ruleSetAddsOtherDirect(std::int64_t n) const { return counted(table_.ruleSetAddsOtherDirect, n); }
  std::string extraDevices(std::int64_t n) const { return counted(table_.extraDevices, n); }
  std::string hours(std::int64_t n) const { return counted(table_.hours, n); }
  std::string minutes(std::int64_t n) const { return counted(table_.minutes, n); }
  std::string newMessages(std::int64_t n) const { return counted(table_.newMessages, n); }
  std::string logLinesVpnOff(std::int64_t n) const { return counted(table_.logLinesVpnOff, n); }
  std::string logLinesLive(std::int64_t n) const { return counted(table_.logLinesLive, n); }
  std::string planDeviceLimit(std::int64_t n) const { return counted(table_.planDeviceLimit, n); }
  std::string freeDays(std::int64_t n) const { return counted(table_.freeDays, n); }
  std::string wrongCode(std::int64_t attemptsLeft) const { return counted(table_.wrongCode, attemptsLeft); }

  std::string diagnosticsAttachFailed(std::string_view error) const;
  std::string bonusesMovedToBalance(std::string_view formattedAmount) const;
  std::function<std::string(std::string_view)> diagnosticsAttachFailedText() const;
  std::function<std::string(std::string_view)> bonusesMovedToBalanceText() const;

  std::string justNow() const { return std::string(table_.justNow); }
  std::string minutesAgo(std::int64_t n) const;
  std::string hoursAgo(std::int64_t n) const;
  std::string daysAgo(std::int64_t n) const;
  std::string today() const { return std::string(table_.today); }
  std::string yesterday() const { return std::string(table_.yesterday); }
  // 0 "B" … 5 "PB".
  std::string byteUnit(std::size_t index) const;
  // " ₽": a plain space, then the rouble sign.
  std::string currencySuffix() const { return std::string(table_.currencySuffix); }

  std::string tabConnection() const { return std::string(table_.tabConnection); }
  std::string tabSubs() const { return std::string(table_.tabSubs); }
  std::string tabSupport() const { return std::string(table_.tabSupport); }
  std::string tabSettings() const { return std::string(table_.tabSettings); }

  std::string dataFolderTitle() const { return std::string(table_.dataFolderTitle); }
  std::string dataFolderBody() const { return std::string(table_.dataFolderBody); }
  std::string dataFolderAction() const { return std::string(table_.dataFolderAction); }

  std::string techLogTitle() const { return std::string(table_.techLogTitle); }
  std::string techLogVpnOffNoLines() const { return std::string(table_.techLogVpnOffNoLines); }
  std::string techLogFilterAll() const { return std::string(table_.techLogFilterAll); }
  std::string techLogAutoScroll(bool on) const {
    return std::string(on ? table_.techLogAutoScrollOn : table_.techLogAutoScrollOff);
  }
  std::string techLogCopy() const { return std::string(table_.techLogCopy); }
  std::string techLogCopied() const { return std::string(table_.techLogCopied); }
  std::string techLogShare() const { return std::string(table_.techLogShare); }
  std::string techLogSendToSupport() const { return std::string(table_.techLogSendToSupport); }
  std::string techLogClear() const { return std::string(table_.techLogClear); }
  std::string techLogEmpty() const { return std::string(table_.techLogEmpty); }

  std::string errorGeneric() const { return std::string(table_.errorGeneric); }
  std::string apiErrorTimeout() const { return std::string(table_.apiErrorTimeout); }
  std::string apiErrorNoConnection() const { return std::string(table_.apiErrorNoConnection); }
  std::string apiErrorServer() const { return std::string(table_.apiErrorServer); }
  std::string oauthPortBusy(int port) const;
  std::string oauthBrowserFailed() const { return std::string(table_.oauthBrowserFailed); }
  std::string oauthTimeout() const { return std::string(table_.oauthTimeout); }
  std::string oauthProviderError() const { return std::string(table_.oauthProviderError); }
  std::string oauthCancelled() const { return std::string(table_.oauthCancelled); }

 protected:
  explicit AppL(const AppLTable& table);

 private:
  std::string counted(const PluralForms& forms, std::int64_t n) const { return pluralText(localeName_, n, forms); }
  const AppLTable& table_;
  std::string localeName_;
};

class AppLEn final : public AppL {
 public:
  AppLEn();
};

class AppLRu final : public AppL {
 public:
  AppLRu();
};

// The two tables, made once.
std::shared_ptr<const AppL> appLEn();
std::shared_ptr<const AppL> appLRu();
// The table of a language.
std::shared_ptr<const AppL> appLFor(AppLanguage language);

// True when the locale's canonical language is "en" or "ru" (deprecated codes replaced).
bool appLSupportsLocale(std::string_view locale);
// The table of a supported locale. Any other fails with std::invalid_argument; the root never
// asks for one.
std::shared_ptr<const AppL> loadAppL(std::string_view locale);

// The system's preferred locales, most preferred first: LANGUAGE's list, then the first of
// LC_ALL, LC_MESSAGES and LANG that is set.
std::vector<std::string> systemPreferredLocales(const files::EnvLookup& env = files::processEnvironment());
// The language in effect, "en" or "ru": the stored language setting when it names one of
// them, else the first preferred system locale whose language is supported, else "en".
std::string resolveAppLocale(const std::optional<std::string>& setting, const std::vector<std::string>& systemLocales);

// The stored language setting: a non-empty text, else none (follow the system). A value of
// another type, left by hand or by an older build, also means none.
std::optional<std::string> localeSettingFrom(const prefs::PrefsStore& store);

// The localization scope: a widget carries the table for everything beneath it.
void setAppLScope(Gtk::Widget& widget, std::shared_ptr<const AppL> table);
// The table of the nearest scope at or above the widget. Outside every scope this is a
// programming error: std::logic_error.
const AppL& appLOf(const Gtk::Widget& widget);
// The same table, or null outside every scope: for widgets that are built before they are placed
// under one and fall back to a language of their own until then. Throwing would cost the first
// throw of the process, with the unwinder's tables read in, while the first screen is built.
const AppL* findAppLOf(const Gtk::Widget& widget) noexcept;

}  // namespace qv
