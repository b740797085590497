#pragma once
// The texts of the television's screens: home, settings and the per-app VPN screen (the
// update parts read the updater's table).

#include <string>
#include <string_view>

#include "shell/l10n/bilingual.h"

namespace Gtk {
class Widget;
}

namespace qv {

struct TvTexts {
  // home
  std::string_view productName;
  std::string_view connect, disconnect;
  std::string_view approvePrompt;
  std::string_view viaPrefix, viaSuffix;  // "via " + backup + " · temporary"
  std::string_view noInternet, trafficBypasses, reconnect;
  std::string_view guestTitle, guestSubtitle;
  std::string_view locations, measurePing, retry;
  std::string_view serverUnreachable, subscriptionFailed, noActiveSubscription;
  std::string_view noLocations, noLocationsNow;
  // settings
  std::string_view settings, connection, autoConnect, autoConnectSubtitle, autoFailover, autoFailoverSubtitle;
  std::string_view appsAndVpn, gettingPastBlocking, fragmentation, fragmentationSubtitle, mux, muxSubtitle;
  std::string_view nextConnectNote, app, theme, language;
  std::string_view themeSystem, themeLight, themeDark, languageSystem;
  std::string_view account, signOut, guestMode, signInOrCreate, signInOrCreateSubtitle, leaveGuestMode;
  // the per-app line: {n} stands for the count
  std::string_view allThroughVpn;
  std::string_view bypassOne, bypassFew, bypassMany, bypassOther;
  std::string_view onlyOne, onlyFew, onlyMany, onlyOther;
  // per-app screen
  std::string_view bypassTitle, onlyTitle;
  std::string_view allSubtitle, bypassSubtitle, onlySubtitle;
  std::string_view showSystemApps, showSystemAppsSubtitle;
  std::string_view chooseModeHint, checkOneAppWarning, appsUnavailable, nothingFound;
};

extern const Bilingual<TvTexts> tvTexts;

// The texts in the language of the window the widget is in.
const TvTexts& tvTextsOf(const Gtk::Widget& widget);
// A text of the table where a widget wants its own copy.
inline std::string tvString(std::string_view text) { return std::string(text); }

}  // namespace qv
