/*
 * Chooses the language and brings its text table to the widgets. The stored setting and the
 * system's locales go into resolveAppLocale, which yields "en" or "ru", and loadAppL turns that
 * into one of two shared tables. setAppLScope hangs a table on a widget, and appLOf or findAppLOf
 * finds it by climbing from any widget below.
 */
#include "shell/l10n/app_l.h"

#include <fmt/format.h>
#include <gtkmm/widget.h>

#include "platform/intl/intl.h"
#include "platform/prefs/prefs.h"
#include "platform/text/text.h"
#include "shell/settings/setting_access.h"
#include "shell/settings/settings_list.h"

namespace qv {

// A pure virtual destructor still needs a body, because the destructors of AppLEn and AppLRu call
// it.
AppL::~AppL() = default;

// Only a reference to the forms is kept, so they must outlive this object.
AppL::AppL(const AppLTable& table) : table_(table), localeName_(intl::languageOf(table.localeName)) {}

std::string AppL::diagnosticsAttachFailed(std::string_view error) const {
  return std::string(table_.diagnosticsAttachFailedPrefix) + std::string(error);
}

std::string AppL::oauthPortBusy(int port) const {
  return std::string(table_.oauthPortBusyPrefix) + std::to_string(port) + std::string(table_.oauthPortBusySuffix);
}

std::string AppL::bonusesMovedToBalance(std::string_view formattedAmount) const {
  return std::string(formattedAmount) + std::string(table_.bonusesMovedSuffix);
}

// The function captures the prefix view and not this, so it may outlive the AppL, though not the
// characters the view points at.
std::function<std::string(std::string_view)> AppL::diagnosticsAttachFailedText() const {
  return [prefix = table_.diagnosticsAttachFailedPrefix](std::string_view error) {
    return std::string(prefix) + std::string(error);
  };
}

std::function<std::string(std::string_view)> AppL::bonusesMovedToBalanceText() const {
  return [suffix = table_.bonusesMovedSuffix](std::string_view amount) {
    return std::string(amount) + std::string(suffix);
  };
}

// These three join number and suffix as they are, without plural forms; any space between them has
// to be part of the suffix.
std::string AppL::minutesAgo(std::int64_t n) const { return fmt::format("{}{}", n, table_.minutesAgoSuffix); }
std::string AppL::hoursAgo(std::int64_t n) const { return fmt::format("{}{}", n, table_.hoursAgoSuffix); }
std::string AppL::daysAgo(std::int64_t n) const { return fmt::format("{}{}", n, table_.daysAgoSuffix); }

std::string AppL::byteUnit(std::size_t index) const {
  // With six units the last index is 5, and a larger one, say 9, is held to it instead of reading
  // past the array.
  constexpr std::size_t last = std::size(AppLTable{}.byteUnits) - 1;
  return std::string(table_.byteUnits[index < last ? index : last]);
}

AppLanguage appLanguageOf(const AppL& l10n) { return l10n.localeName() == "ru" ? AppLanguage::ru : AppLanguage::en; }

std::shared_ptr<const AppL> appLEn() {
  // A function-local static is made on first use, safely across threads, and its reference keeps
  // the table alive after callers drop theirs.
  static const std::shared_ptr<const AppL> table = std::make_shared<AppLEn>();
  return table;
}

std::shared_ptr<const AppL> appLRu() {
  static const std::shared_ptr<const AppL> table = std::make_shared<AppLRu>();
  return table;
}

std::shared_ptr<const AppL> appLFor(AppLanguage language) {
  return language == AppLanguage::ru ? appLRu() : appLEn();
}

bool appLSupportsLocale(std::string_view locale) {
  const auto language = intl::languageOf(locale);
  return language == "en" || language == "ru";
}

// The languages accepted here must match appLSupportsLocale, since resolveAppLocale relies on that
// test to pick one that loads.
std::shared_ptr<const AppL> loadAppL(std::string_view locale) {
  const auto language = intl::languageOf(locale);
  if (language == "en") return appLEn();
  if (language == "ru") return appLRu();
  throw std::invalid_argument("AppL.delegate failed to load unsupported locale \"" + std::string(locale) +
                              "\". This is likely an issue with the localization tables: please report it "
                              "together with the locale named here.");
}

// LANGUAGE "ru::en" with LC_ALL empty and LANG "en_US.UTF-8" gives "ru", "en", "en_US.UTF-8".
std::vector<std::string> systemPreferredLocales(const files::EnvLookup& env) {
  std::vector<std::string> locales;
  if (auto list = env("LANGUAGE")) {
    for (auto part : text::split(*list, ':')) {
      if (!part.empty()) locales.emplace_back(part);
    }
  }
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    // An empty variable counts as unset, so the search goes on to the next name.
    if (auto value = env(name); value && !value->empty()) {
      locales.push_back(*value);
      break;
    }
  }
  return locales;
}

std::string resolveAppLocale(const std::optional<std::string>& setting, const std::vector<std::string>& systemLocales) {
  // A stored language the tables do not have (an older build's, or edited by hand) must not
  // stop the root; the system's choice serves instead.
  if (setting && !setting->empty() && appLSupportsLocale(*setting)) return intl::languageOf(*setting);
  for (const auto& locale : systemLocales) {
    if (appLSupportsLocale(locale)) return intl::languageOf(locale);
  }
  return "en";
}

std::optional<std::string> localeSettingFrom(const prefs::PrefsStore& store) {
  // Only the wrong-type error is absorbed; any other exception reaches the caller.
  try {
    auto value = readSetting(store, settings::locale);
    if (value && !value->empty()) return value;
  } catch (const prefs::PrefsTypeError&) {
    // A stored language that is not a string is no choice: the system's language applies.
  }
  return std::nullopt;
}

namespace {

constexpr const char* kScopeKey = "qv-appl-scope";

void freeScope(gpointer data) { delete static_cast<std::shared_ptr<const AppL>*>(data); }

}  // namespace

void setAppLScope(Gtk::Widget& widget, std::shared_ptr<const AppL> table) {
  // GObject runs freeScope when the widget is finalized or the key is set again, so each heap-held
  // shared_ptr is released once and its table reference with it.
  g_object_set_data_full(G_OBJECT(widget.gobj()), kScopeKey, new std::shared_ptr<const AppL>(std::move(table)),
                         freeScope);
}

const AppL* findAppLOf(const Gtk::Widget& widget) noexcept {
  for (auto* node = const_cast<GtkWidget*>(widget.gobj()); node != nullptr; node = gtk_widget_get_parent(node)) {
    if (auto* scope = static_cast<std::shared_ptr<const AppL>*>(g_object_get_data(G_OBJECT(node), kScopeKey))) {
      // A scope holding a null table is passed over, and the climb goes on to the next one above.
      if (*scope) return scope->get();
    }
  }
  return nullptr;
}

// The reference does not share ownership: it is good only while the scope, or another owner such
// as the statics above, keeps the table.
const AppL& appLOf(const Gtk::Widget& widget) {
  if (const AppL* table = findAppLOf(widget)) return *table;
  throw std::logic_error("appLOf: the widget is not inside a localization scope");
}

}  // namespace qv
