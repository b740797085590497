/*
 * Holds the settings tab's wording as two constant tables, one per language, and picks between
 * them by the language in force at a widget. Both tables fill the same struct, so a text added to
 * it needs a value in each. Nothing is allocated or copied here: callers get a reference to a
 * table whose views point at string literals.
 */
#include "ui/settings/screen/settings_screen_texts.h"

#include "shell/l10n/app_l.h"

namespace qv {

const SettingsScreenTexts& settingsScreenTextsEn() {
  // Static, so the returned reference stays valid after the call. Designated initializers must
  // keep the struct's field order; a field left out still compiles and reads as an empty text.
  static const SettingsScreenTexts t{
      .title = "Settings",
      .balancePrefix = "Balance: ",
      .guestTitle = "Guest mode",
      .guestSubtitle = "Sign in or create an account",
      .connection = "Connection",
      .routing = "Routing rules",
      .routingSubtitle = "Which apps and sites go through the VPN",
      .advanced = "Advanced",
      .advancedSubtitle = "Core and connection settings",
      .localProxy = "Local proxy",
      .localProxySubtitle = "Share the VPN with other devices",
      .app = "App",
      .behaviour = "Behavior",
      .theme = "Theme",
      .themeSystem = "System",
      .themeLight = "Light",
      .themeDark = "Dark",
      .language = "Language",
      .languageSystem = "System",
      .crashReporting = "Crash reporting",
      .crashReportingSubtitle = "Anonymous diagnostics to help fix bugs",
      .documents = "Documents",
      .privacyPolicy = "Privacy Policy",
      .terms = "Terms of Service",
      .about = "About & diagnostics",
      .updateAvailable = "Update available",
      .updateAction = "Update",
      .connectionCheck = "Connection check",
      .technicalLog = "Technical log",
  };
  return t;
}

const SettingsScreenTexts& settingsScreenTextsRu() {
  // Lengths here are bytes: in UTF-8 "Тема" has size() 8, not 4, so don't cut these views by
  // letter count.
  static const SettingsScreenTexts t{
      .title = "Настройки",
      .balancePrefix = "Баланс: ",
      .guestTitle = "Гостевой режим",
      .guestSubtitle = "Войти или создать аккаунт",
      .connection = "Подключение",
      .routing = "Правила маршрутизации",
      .routingSubtitle = "Какие приложения и сайты идут через VPN",
      .advanced = "Дополнительно",
      .advancedSubtitle = "Настройки ядра и подключения",
      .localProxy = "Локальный прокси",
      .localProxySubtitle = "Раздать VPN другим устройствам",
      .app = "Приложение",
      .behaviour = "Поведение",
      .theme = "Тема",
      .themeSystem = "Системная",
      .themeLight = "Светлая",
      .themeDark = "Тёмная",
      .language = "Язык",
      .languageSystem = "Системный",
      .crashReporting = "Отчёты о сбоях",
      .crashReportingSubtitle = "Анонимная диагностика для исправления ошибок",
      .documents = "Документы",
      .privacyPolicy = "Политика конфиденциальности",
      .terms = "Условия использования",
      .about = "О приложении и диагностика",
      .updateAvailable = "Доступно обновление",
      .updateAction = "Обновить",
      .connectionCheck = "Проверка подключения",
      .technicalLog = "Технический журнал",
  };
  return t;
}

// Anything but Russian gets English. The language is looked up on each call, so a reference kept
// from before a language change still shows the old one; ask again when rebuilding.
const SettingsScreenTexts& settingsScreenTexts(const Gtk::Widget& widget) {
  return appLOf(widget).isRussian() ? settingsScreenTextsRu() : settingsScreenTextsEn();
}

}  // namespace qv
