/*
 * Holds the updater's words in two languages, one table each, and picks a table by the language of
 * the app's texts. Both tables fill the same struct, so a screen reads a field by name without
 * knowing the language. Fields ending in Prefix or Suffix are fragments to put next to a value and
 * bring their own spaces. A table is built on the first call for it and then shared by const
 * reference. The texts go beyond ASCII and GTK expects UTF-8, so the source has to stay in that
 * encoding.
 */
#include "desktop/updater/updater_texts.h"

#include "shell/l10n/app_l.h"

namespace qv {

// Designated initializers must follow the order in which the struct declares its fields. A field
// left out still compiles and gets its default, so a new field needs a line in both tables. Around
// the number 5 the minute fragments give "~5 min left"; without the suffix's leading space the
// unit would stick to the number. Literals split over two source lines are joined as they stand,
// which is why the first piece ends in a space. permissionNotice quotes the label in
// downloadAndInstall, so the two have to change together.
const UpdaterTexts& updaterTextsEn() {
  static const UpdaterTexts t{
      .etaMinutesPrefix = "~",
      .etaMinutesSuffix = " min left",
      .etaSecondsPrefix = "~",
      .etaSecondsSuffix = " s left",
      .failureIntegrity = "The update file is corrupted — download it again.",
      .failureOversize = "The update is larger than announced — download stopped.",
      .failureManifest = "The server sent invalid update data. Try again later.",
      .failureNoInstaller = "Couldn't find the update installer.",
      .failureLaunchFailed = "Couldn't start the update installation.",
      .failureNetwork = "Couldn't download the update: no connection to the server. Check your internet and try again.",
      .failureStorage = "Not enough space to download the update. Free up some space and try again.",
      .failureBlocked = "The downloaded update file is gone or locked — usually an antivirus does that. Add Quorvane to "
                        "its exclusions and try again.",
      .failureUnknownPrefix = "Update failed: ",
      .updateAvailable = "Update available",
      .updateRequired = "Update required",
      .updateWord = "Update",
      .close = "Close",
      .downloadingPrefix = "Downloading… ",
      .downloading = "Downloading…",
      .versionPrefix = "Version ",
      .readyToInstallSuffix = " is ready to install",
      .tvDownloadingPrefix = "Downloading the update… ",
      .appVersionRow = "App version",
      .back = "Back",
      .screenTitle = "App update",
      .checkFailedTitle = "Couldn't check for updates",
      .checkFailedMessage = "Check your internet connection and try again.",
      .retry = "Retry",
      .checking = "Checking for updates…",
      .upToDate = "You're up to date",
      .checkAgain = "Check again",
      .buildPrefix = "Build ",
      .installed = "Installed",
      .newVersion = "New",
      .whatsNew = "What's new",
      .thisUpdateIsRequired = "This update is required.",
      .notifyHint = "Get the package for your distribution (.deb or .rpm) on the download page.",
      .openFailed = "Couldn't open the download page",
      .openDownloadPage = "Open download page",
      .verifying = "Verifying integrity…",
      .launching = "Launching the installer…",
      .preparing = "Preparing…",
      .cancelDownload = "Cancel download",
      .installAgain = "Install again",
      .downloadAndInstall = "Download & install",
      .installerOpenNotice = "The installer is open. Quorvane will close by itself once the installation starts.",
      .handedOffNotice = "Confirm the install in the system dialog.",
      .installerClosedNotice = "The update wasn't installed: the installer was closed or didn't start.",
      .permissionNotice = "Allow Quorvane to install apps in the settings that just opened, then tap Download & install "
                          "again.",
      .howToUpdate = "How to update",
      .step1 = "Press «Download and install» — the app downloads the new version by itself.",
      .step2 = "If the TV asks for permission, turn Quorvane on under «Unknown sources» and press Back on the remote — "
               "the install carries on by itself.",
      .step3 = "In the system window, choose «Install». Your sign-in and settings are kept.",
      .vpnNote = "The VPN disconnects while the update installs. Afterwards, open Quorvane and connect again — or turn "
                 "on «Auto-connect on launch» in Settings.",
      .tvDownloadLinePrefix = "Download the new version from the download page: ",
      .allowInstalling = "Allow installing updates",
      .permissionHint = "Turn Quorvane on under «Unknown sources», then press Back on the remote — the install carries "
                        "on by itself.",
      .settingsOpenFailed = "This TV can't open that section by itself — turn the permission on by hand, following the "
                            "path below.",
      .whereToFind = "Where to find it: Settings → Apps → Security & restrictions → Unknown sources → Quorvane. On some "
                     "TVs the section is under «Device Preferences».",
      .openSettings = "Open settings",
  };
  // The reference is to a function-local static, which lives until the program ends, so a caller
  // may hold on to it after the call. The language guarantees one initialization even if two
  // threads make the first call together.
  return t;
}

// The order of words differs from English: around 5 the minute fragments give "ещё ~5 мин", with
// the word for what remains in the prefix, while English has "left" in the suffix. Joining code
// therefore needs both fragments and must not add words of its own. The short units stay the same
// for each number, so no plural forms are needed. step1 and permissionNotice quote the label in
// downloadAndInstall, and step2, permissionHint and whereToFind name the system section in the
// same words; a change to one has to reach the others. settingsOpenFailed speaks of a path below,
// so whereToFind belongs under it.
const UpdaterTexts& updaterTextsRu() {
  static const UpdaterTexts t{
      .etaMinutesPrefix = "ещё ~",
      .etaMinutesSuffix = " мин",
      .etaSecondsPrefix = "ещё ~",
      .etaSecondsSuffix = " с",
      .failureIntegrity = "Файл обновления повреждён — скачайте его ещё раз.",
      .failureOversize = "Файл обновления больше заявленного — загрузка остановлена.",
      .failureManifest = "Сервер прислал некорректные данные обновления. Попробуйте позже.",
      .failureNoInstaller = "Не удалось найти установщик обновления.",
      .failureLaunchFailed = "Не удалось запустить установку обновления.",
      .failureNetwork = "Не удалось скачать обновление: нет связи с сервером. Проверьте интернет и попробуйте ещё раз.",
      .failureStorage = "Недостаточно места для загрузки обновления. Освободите место и повторите.",
      .failureBlocked = "Скачанный файл обновления пропал или заблокирован — обычно так делает антивирус. Добавьте "
                        "Quorvane в его исключения и повторите.",
      .failureUnknownPrefix = "Не удалось обновить: ",
      .updateAvailable = "Доступно обновление",
      .updateRequired = "Требуется обновление",
      .updateWord = "Обновить",
      .close = "Закрыть",
      .downloadingPrefix = "Загрузка… ",
      .downloading = "Загрузка…",
      .versionPrefix = "Версия ",
      .readyToInstallSuffix = " готова к установке",
      .tvDownloadingPrefix = "Загрузка обновления… ",
      .appVersionRow = "Версия приложения",
      .back = "Назад",
      .screenTitle = "Обновление приложения",
      .checkFailedTitle = "Не удалось проверить обновления",
      .checkFailedMessage = "Проверьте подключение к интернету и попробуйте ещё раз.",
      .retry = "Повторить",
      .checking = "Проверяем обновления…",
      .upToDate = "У вас последняя версия",
      .checkAgain = "Проверить снова",
      .buildPrefix = "Сборка ",
      .installed = "Установлена",
      .newVersion = "Новая",
      .whatsNew = "Что нового",
      .thisUpdateIsRequired = "Это обязательное обновление.",
      .notifyHint = "Пакет для вашего дистрибутива (.deb или .rpm) — на странице загрузки.",
      .openFailed = "Не удалось открыть страницу загрузки",
      .openDownloadPage = "Открыть страницу загрузки",
      .verifying = "Проверка целостности…",
      .launching = "Запуск установщика…",
      .preparing = "Подготовка…",
      .cancelDownload = "Отменить загрузку",
      .installAgain = "Установить ещё раз",
      .downloadAndInstall = "Скачать и установить",
      .installerOpenNotice = "Установщик открыт. Quorvane закроется сам, когда начнётся установка.",
      .handedOffNotice = "Подтвердите установку в системном окне.",
      .installerClosedNotice = "Обновление не установлено: установщик закрыт или не запустился.",
      .permissionNotice = "Разрешите Quorvane устанавливать приложения в открывшихся настройках, затем нажмите «Скачать "
                          "и установить» ещё раз.",
      .howToUpdate = "Как обновиться",
      .step1 = "Нажмите «Скачать и установить» — приложение само скачает новую версию.",
      .step2 = "Если телевизор попросит разрешение, включите Quorvane в разделе «Неизвестные источники» и вернитесь "
               "кнопкой «Назад» на пульте — установка продолжится сама.",
      .step3 = "В системном окне выберите «Установить». Вход и настройки сохранятся.",
      .vpnNote = "На время установки VPN отключится. После обновления откройте Quorvane и подключитесь снова — или "
                 "включите «Авто-подключение при запуске» в настройках.",
      .tvDownloadLinePrefix = "Скачайте новую версию на странице загрузки: ",
      .allowInstalling = "Разрешите установку обновлений",
      .permissionHint = "Включите Quorvane в разделе «Неизвестные источники», затем нажмите «Назад» на пульте — "
                        "установка продолжится сама.",
      .settingsOpenFailed = "Этот телевизор не открывает нужный раздел сам — включите разрешение вручную по пути ниже.",
      .whereToFind = "Где найти: Настройки → Приложения → Безопасность и ограничения → Неизвестные источники → "
                     "Quorvane. На некоторых телевизорах раздел находится в «Настройках устройства».",
      .openSettings = "Открыть настройки",
  };
  // The tables are independent: a field missing above would stay at its default here and not fall
  // back to the English text.
  return t;
}

// Russian is the one language tested for; texts in another language get the English table. Nothing
// is remembered between calls, so asking again after a change of language gives the other table,
// while a reference taken earlier still points to the old one. A further language needs a table of
// its own and a branch here.
const UpdaterTexts& updaterTextsFor(const AppL& texts) { return texts.isRussian() ? updaterTextsRu() : updaterTextsEn(); }

}  // namespace qv
