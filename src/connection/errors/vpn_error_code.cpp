#include "connection/errors/vpn_error_code.h"

#include <unordered_map>

#include "shell/l10n/app_l.h"

namespace qv {

namespace {

struct UserTexts {
  VpnErrorCode code;
  Bilingual<std::string_view> text;
};

// In declaration order, so the table can be indexed by the member's value.
constexpr UserTexts kUserTexts[] = {
    {VpnErrorCode::noCachedConfig, "This subscription's locations aren't downloaded yet. Go online once — after that it works offline too.",
     "Локации этой подписки ещё не загружены. Один раз выйдите в интернет — после этого подписка будет работать и офлайн."},
    {VpnErrorCode::seatProvisioning, "The subscription is still connecting. Try again in a few seconds.",
     "Подписка ещё подключается, попробуйте через несколько секунд."},
    {VpnErrorCode::coreDied, "The VPN stopped unexpectedly and the connection was closed. Reconnect; if it keeps happening, message support.",
     "VPN неожиданно остановился, соединение разорвано. Подключитесь заново; если повторяется, напишите в поддержку."},
    {VpnErrorCode::stoppedBySystem, "Android stopped the VPN in the background. Reconnect, and to keep it from happening again, remove battery restrictions for Quorvane and allow it to autostart.",
     "Android остановил VPN в фоне. Подключитесь заново, а чтобы это не повторялось, снимите для Quorvane ограничения батареи и разрешите автозапуск."},
    {VpnErrorCode::tunDriverFailed, "Windows couldn't start the VPN network adapter (code 0x1F). Try rebooting the device; if that doesn't help, message support. To get online right now, switch to Proxy mode.",
     "Windows не смог запустить сетевой адаптер VPN (код 0x1F). Попробуйте перезагрузить устройство, иначе напишите в поддержку. Выйти в сеть прямо сейчас поможет режим Proxy."},
    {VpnErrorCode::noUsableLocations, "No locations: the subscription server sent a message instead — it is shown in the locations block below.",
     "Локации отсутствуют: сервер подписки прислал сообщение — оно показано в блоке с локациями ниже."},
    {VpnErrorCode::tunBringUp, "Couldn't bring up the VPN network adapter. Reconnect; if that doesn't help, switch to Proxy mode or message support.",
     "Не удалось поднять сетевой адаптер VPN. Переподключитесь; если не помогает — включите режим Proxy или напишите в поддержку."},
    // On this desktop the adapter right comes from the package's capability and group set-up,
    // not from starting the app as administrator.
    {VpnErrorCode::tunAccessDenied, "The VPN engine isn't allowed to set up the network adapter. Reinstall the .deb or .rpm package so it grants the engine that permission, and make sure you are in the quorvane group (run sudo usermod -aG quorvane $USER in a terminal, then log out and log back in). Or switch to Proxy mode, which needs no extra permissions.",
     "Ядру VPN не разрешено настраивать сетевой адаптер. Переустановите пакет .deb или .rpm — он выдаёт ядру это право — и проверьте, что вы состоите в группе quorvane (выполните в терминале sudo usermod -aG quorvane $USER, затем выйдите из системы и войдите заново). Или включите режим Proxy — ему дополнительные права не нужны."},
    {VpnErrorCode::coreNoResponse, "The VPN engine didn't respond while starting. Try connecting again; if it keeps happening, message support.",
     "Ядро VPN не ответило при запуске. Попробуйте подключиться ещё раз; если повторяется — напишите в поддержку."},
    {VpnErrorCode::coreExited, "The VPN engine exited while starting. Try another location; if it keeps happening, message support.",
     "Ядро VPN завершилось при запуске. Попробуйте другую локацию; если повторяется — напишите в поддержку."},
    {VpnErrorCode::coreMissing, "The VPN engine is missing. Reinstall the app.",
     "Не найдено ядро VPN. Переустановите приложение."},
    {VpnErrorCode::configRejected, "The VPN engine rejected the connection settings. Check the settings under Advanced or restore the defaults.",
     "Ядро VPN не приняло настройки подключения. Проверьте настройки в разделе «Дополнительно» или верните значения по умолчанию."},
    {VpnErrorCode::systemProxyFailed, "Couldn't turn on the Windows system proxy. Reconnect or switch to TUN mode.",
     "Не удалось включить системный прокси Windows. Переподключитесь или перейдите в режим TUN."},
    {VpnErrorCode::connectFailed, "Couldn't connect. Try again; if it keeps happening, send a report from Connection check.",
     "Не удалось подключиться. Попробуйте ещё раз; если повторяется — отправьте отчёт из «Проверки подключения»."},
    {VpnErrorCode::tunNoCapability, "The VPN engine lacks permission to create the network adapter. Reinstall the .deb or .rpm package — it grants that permission itself.",
     "Ядру VPN не хватает прав на сетевой адаптер. Переустановите пакет .deb или .rpm — он выдаёт эти права сам."},
    {VpnErrorCode::strictRpFilter, "The system drops the VPN's replies: strict reverse-path filtering (rp_filter) is on. Run sudo sysctl -w net.ipv4.conf.all.rp_filter=2 in a terminal and connect again. Proxy mode works without it.",
     "Система отбрасывает ответы VPN: включена строгая проверка обратного пути (rp_filter). Выполните в терминале sudo sysctl -w net.ipv4.conf.all.rp_filter=2 и подключитесь снова. Режим Proxy работает и без этого."},
    {VpnErrorCode::coreExecDenied, "Only members of the quorvane group may start the VPN engine. Run sudo usermod -aG quorvane $USER in a terminal, then log out and log back in.",
     "Запуск ядра VPN разрешён только участникам группы quorvane. Выполните в терминале sudo usermod -aG quorvane $USER, затем выйдите из системы и войдите заново."},
    {VpnErrorCode::coreExecRefused, "The system refused to run the VPN engine. This usually means the app is on a drive mounted noexec, or SELinux or AppArmor blocked it. The Core log has the details.",
     "Система не дала запустить ядро VPN. Обычно так бывает, если приложение лежит на разделе с запретом запуска (noexec) или запуск блокирует SELinux или AppArmor. Подробности — в журнале ядра."},
    {VpnErrorCode::portInUse, "A port the VPN needs is taken by another program. Close the other VPN or proxy client and connect again.",
     "Нужный порт занят другой программой. Закройте другой VPN- или прокси-клиент и подключитесь снова."},
    {VpnErrorCode::serverUnsupported, "The VPN engine can't connect to this location. Pick another one.",
     "Ядро не может подключиться к этой локации. Выберите другую."},
    {VpnErrorCode::locationUnavailable, "The selected location is no longer available. Pick another one.",
     "Выбранная локация больше не доступна. Выберите другую."},
    {VpnErrorCode::entryUnresolved, "Couldn't look up the location's address. Check your internet connection and try again.",
     "Не удалось узнать адрес локации. Проверьте подключение к интернету и попробуйте ещё раз."},
    {VpnErrorCode::consentDeclined, "VPN permission wasn't granted. Tap Connect and confirm the system request.",
     "Разрешение на VPN не выдано. Нажмите «Подключиться» и подтвердите запрос системы."},
    {VpnErrorCode::dataRootFailed, "Couldn't prepare the protected data folder. Restart the app; if that doesn't help, contact support.",
     "Не удалось подготовить защищённую папку данных. Перезапустите приложение; если не поможет — напишите в поддержку."},
};
static_assert(std::size(kUserTexts) == kVpnErrorCodeCount);
constexpr bool userTextsInDeclarationOrder() {
  for (std::size_t i = 0; i < std::size(kUserTexts); ++i) {
    if (static_cast<std::size_t>(kUserTexts[i].code) != i) return false;
  }
  return true;
}
static_assert(userTextsInDeclarationOrder());

}  // namespace

const std::array<VpnErrorCode, kVpnErrorCodeCount>& allVpnErrorCodes() {
  static const std::array<VpnErrorCode, kVpnErrorCodeCount> all = {
      VpnErrorCode::noCachedConfig,
      VpnErrorCode::seatProvisioning,
      VpnErrorCode::coreDied,
      VpnErrorCode::stoppedBySystem,
      VpnErrorCode::tunDriverFailed,
      VpnErrorCode::noUsableLocations,
      VpnErrorCode::tunBringUp,
      VpnErrorCode::tunAccessDenied,
      VpnErrorCode::coreNoResponse,
      VpnErrorCode::coreExited,
      VpnErrorCode::coreMissing,
      VpnErrorCode::configRejected,
      VpnErrorCode::systemProxyFailed,
      VpnErrorCode::connectFailed,
      VpnErrorCode::tunNoCapability,
      VpnErrorCode::strictRpFilter,
      VpnErrorCode::coreExecDenied,
      VpnErrorCode::coreExecRefused,
      VpnErrorCode::portInUse,
      VpnErrorCode::serverUnsupported,
      VpnErrorCode::locationUnavailable,
      VpnErrorCode::entryUnresolved,
      VpnErrorCode::consentDeclined,
      VpnErrorCode::dataRootFailed};
  return all;
}

std::string_view toString(VpnErrorCode code) {
  switch (code) {
    case VpnErrorCode::noCachedConfig: return "noCachedConfig";
    case VpnErrorCode::seatProvisioning: return "seatProvisioning";
    case VpnErrorCode::coreDied: return "coreDied";
    case VpnErrorCode::stoppedBySystem: return "stoppedBySystem";
    case VpnErrorCode::tunDriverFailed: return "tunDriverFailed";
    case VpnErrorCode::noUsableLocations: return "noUsableLocations";
    case VpnErrorCode::tunBringUp: return "tunBringUp";
    case VpnErrorCode::tunAccessDenied: return "tunAccessDenied";
    case VpnErrorCode::coreNoResponse: return "coreNoResponse";
    case VpnErrorCode::coreExited: return "coreExited";
    case VpnErrorCode::coreMissing: return "coreMissing";
    case VpnErrorCode::configRejected: return "configRejected";
    case VpnErrorCode::systemProxyFailed: return "systemProxyFailed";
    case VpnErrorCode::connectFailed: return "connectFailed";
    case VpnErrorCode::tunNoCapability: return "tunNoCapability";
    case VpnErrorCode::strictRpFilter: return "strictRpFilter";
    case VpnErrorCode::coreExecDenied: return "coreExecDenied";
    case VpnErrorCode::coreExecRefused: return "coreExecRefused";
    case VpnErrorCode::portInUse: return "portInUse";
    case VpnErrorCode::serverUnsupported: return "serverUnsupported";
    case VpnErrorCode::locationUnavailable: return "locationUnavailable";
    case VpnErrorCode::entryUnresolved: return "entryUnresolved";
    case VpnErrorCode::consentDeclined: return "consentDeclined";
    case VpnErrorCode::dataRootFailed: return "dataRootFailed";
  }
  return "connectFailed";
}

std::string_view codeText(VpnErrorCode code) {
  switch (code) {
    case VpnErrorCode::noCachedConfig: return "vpn-error:no-cached-config";
    case VpnErrorCode::seatProvisioning: return "vpn-error:seat-provisioning";
    case VpnErrorCode::coreDied: return "vpn-error:core-died";
    case VpnErrorCode::stoppedBySystem: return "vpn-error:stopped-by-system";
    case VpnErrorCode::tunDriverFailed: return "vpn-error:tun-driver-failed";
    case VpnErrorCode::noUsableLocations: return "vpn-error:no-usable-locations";
    case VpnErrorCode::tunBringUp: return "vpn-error:tun-bring-up";
    case VpnErrorCode::tunAccessDenied: return "vpn-error:tun-access-denied";
    case VpnErrorCode::coreNoResponse: return "vpn-error:core-no-response";
    case VpnErrorCode::coreExited: return "vpn-error:core-exited";
    case VpnErrorCode::coreMissing: return "vpn-error:core-missing";
    case VpnErrorCode::configRejected: return "vpn-error:config-rejected";
    case VpnErrorCode::systemProxyFailed: return "vpn-error:system-proxy-failed";
    case VpnErrorCode::connectFailed: return "vpn-error:connect-failed";
    case VpnErrorCode::tunNoCapability: return "vpn-error:tun-no-capability";
    case VpnErrorCode::strictRpFilter: return "vpn-error:strict-rp-filter";
    case VpnErrorCode::coreExecDenied: return "vpn-error:core-exec-denied";
    case VpnErrorCode::coreExecRefused: return "vpn-error:core-exec-refused";
    case VpnErrorCode::portInUse: return "vpn-error:port-in-use";
    case VpnErrorCode::serverUnsupported: return "vpn-error:server-unsupported";
    case VpnErrorCode::locationUnavailable: return "vpn-error:location-unavailable";
    case VpnErrorCode::entryUnresolved: return "vpn-error:entry-unresolved";
    case VpnErrorCode::consentDeclined: return "vpn-error:consent-declined";
    case VpnErrorCode::dataRootFailed: return "vpn-error:data-root-failed";
  }
  return "vpn-error:connect-failed";
}

std::optional<VpnErrorCode> vpnErrorCodeFromCode(std::optional<std::string_view> text) {
  if (!text) return std::nullopt;
  // Built once, on first use, from the members in declaration order.
  static const auto byText = [] {
    std::unordered_map<std::string_view, VpnErrorCode> map;
    for (auto code : allVpnErrorCodes()) map.emplace(codeText(code), code);
    return map;
  }();
  const auto it = byText.find(*text);
  if (it == byText.end()) return std::nullopt;
  return it->second;
}

std::string_view vpnErrorText(const AppL& texts, VpnErrorCode code) {
  return kUserTexts[static_cast<std::size_t>(code)].text.pick(texts);
}

}  // namespace qv
