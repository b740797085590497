// The wording of both tables. Russian counted texts carry an `other` form for counts that are
// not whole numbers; whole counts never reach it, but the forms stay complete.

#include "shell/l10n/app_l.h"

namespace qv {

namespace {

using F = PluralForms;
// Marks an empty slot in a PluralForms list. The slots are positional (zero, one, few, many,
// other), so two strings swapped by mistake still compile and appear under the wrong counts. An
// empty zero slot sends 0 to the form the language's plural rule gives it: English subscriptions
// has none, so 0 reads "0 subscriptions", while ruleApps fills it and 0 reads "no apps". An empty
// many slot falls back to `other`, which Russian hours relies on for 12. The English entries leave
// few and many empty, since English whole counts split only into one and other.
constexpr std::nullopt_t none = std::nullopt;

// Designated initialisers must follow the order in which the struct declares its fields, so a new
// text goes in at the matching place in both tables. The one form is chosen for 1 alone: 21 gives
// "21 hours", which is why the ruleSetAdds texts can spell out "1 category" without {n}. Prefix
// and suffix texts are joined directly to the value and carry their own spaces. For example, "1
// 250" followed by bonusesMovedSuffix gives "1 250 ₽ moved to your balance"; without the leading
// space the amount and the sign would run together.
const AppLTable kEnglish{
    .localeName = "en",
    .onlyAppsUseVpn = F{none, "Only {n} app uses the VPN", none, none, "Only {n} apps use the VPN"},
    .appsSkipVpn = F{none, "{n} app skips the VPN", none, none, "{n} apps skip the VPN"},
    .linkRequestedSecondsAgo = F{none, "Requested {n} second ago", none, none, "Requested {n} seconds ago"},
    .accessEndsInDays = F{"Access ends today", "Access ends in {n} day", none, none, "Access ends in {n} days"},
    .needAttention = F{none, "{n} needs attention", none, none, "{n} need attention"},
    .subscriptions = F{none, "{n} subscription", none, none, "{n} subscriptions"},
    .ruleAddresses = F{"no addresses", "{n} address", none, none, "{n} addresses"},
    .ruleApps = F{"no apps", "{n} app", none, none, "{n} apps"},
    .unread = F{none, "{n} unread", none, none, "{n} unread"},
    .handOverDevices = F{none, "Hand over {n} device", none, none, "Hand over {n} devices"},
    .participantDevices = F{none, "To participant — {n} device", none, none, "To participant — {n} devices"},
    .participantDeviceLimit =
        F{none,
          "If the participant has more than {n} device connected, the ones inactive the longest will be disconnected.",
          none, none,
          "If the participant has more than {n} devices connected, the ones inactive the longest will be "
          "disconnected."},
    .ruleSetAddsOtherViaVpn = F{none,
                                "1 category will be added and “Other traffic” switches to “Through the VPN”. Ones "
                                "you already have are not duplicated.",
                                none, none,
                                "{n} categories will be added and “Other traffic” switches to “Through the VPN”. "
                                "Ones you already have are not duplicated."},
    .ruleSetAdds = F{none, "1 category will be added. Ones you already have are not duplicated.", none, none,
                     "{n} categories will be added. Ones you already have are not duplicated."},
    .ruleSetAddsOtherDirect = F{none,
                                "1 category will be added and “Everything else” switches to “Direct”. Ones you "
                                "already have are not duplicated.",
                                none, none,
                                "{n} categories will be added and “Everything else” switches to “Direct”. Ones you "
                                "already have are not duplicated."},
    .extraDevices = F{none, "+{n} device", none, none, "+{n} devices"},
    .hours = F{none, "{n} hour", none, none, "{n} hours"},
    .minutes = F{none, "{n} minute", none, none, "{n} minutes"},
    .newMessages = F{none, "{n} new message", none, none, "{n} new messages"},
    .logLinesVpnOff = F{none, "{n} line · VPN off", none, none, "{n} lines · VPN off"},
    .logLinesLive = F{none, "Live · {n} line", none, none, "Live · {n} lines"},
    .planDeviceLimit = F{none, "Up to {n} device", none, none, "Up to {n} devices"},
    .freeDays = F{none, "{n} day free", none, none, "{n} days free"},
    .wrongCode = F{"Wrong code", "Wrong code. {n} attempt left", none, none, "Wrong code. {n} attempts left"},
    .justNow = "just now",
    .minutesAgoSuffix = " min ago",
    .hoursAgoSuffix = "h ago",
    .daysAgoSuffix = "d ago",
    .today = "Today",
    .yesterday = "Yesterday",
    .byteUnits = {"B", "KB", "MB", "GB", "TB", "PB"},
    .currencySuffix = " \u20BD",
    .diagnosticsAttachFailedPrefix = "Couldn't attach the diagnostics file: ",
    .bonusesMovedSuffix = " ₽ moved to your balance",
    .tabConnection = "Connection",
    .tabSubs = "Subs",
    .tabSupport = "Support",
    .tabSettings = "Settings",
    .dataFolderTitle = "Data folder unavailable",
    .dataFolderBody = "Quorvane couldn't set up the protected folder for its data. Until that's fixed, signing in, "
                      "saving a subscription and connecting won't work. Restart the app; if that doesn't help, send "
                      "the technical log to support.",
    .dataFolderAction = "Technical log",
    .techLogTitle = "Technical log",
    .techLogVpnOffNoLines = "VPN off — no live logs",
    .techLogFilterAll = "all",
    .techLogAutoScrollOn = "Auto-scroll on",
    .techLogAutoScrollOff = "Auto-scroll off",
    .techLogCopy = "Copy",
    .techLogCopied = "Copied",
    .techLogShare = "Share",
    .techLogSendToSupport = "Send to support",
    .techLogClear = "Clear",
    .techLogEmpty = "No core logs yet.\nConnect to the VPN to start the stream.",
    .errorGeneric = "Something went wrong. Please try again.",
    .apiErrorTimeout = "The server took too long to respond. Check your connection and try again.",
    .apiErrorNoConnection = "Couldn't reach the server. Check your internet connection.",
    .apiErrorServer = "Something went wrong on our side. We're on it — please try again later.",
    .oauthPortBusyPrefix = "Couldn't open local port ",
    .oauthPortBusySuffix = " for sign-in. Another app may be using it — close it and try again.",
    .oauthBrowserFailed = "Couldn't open the browser to sign in",
    .oauthTimeout = "Sign-in timed out (5 minutes). Try again.",
    .oauthProviderError = "The sign-in provider returned an error. Try again.",
    .oauthCancelled = "Sign-in cancelled",
};

// Whole counts pick a form by their last digits: one for 1, 21 and 1000001, few for 2, 3, 22 and
// 24, many for 0, 5, 11 and 112. Because one also covers 21, its texts must keep {n}; a literal 1,
// as in some English entries, would show the wrong number. The case each sentence needs decides
// the endings, so forms can't be copied between entries: minutes has "минуту", and planDeviceLimit
// has "До {n} устройства" for one but "устройств" for both few and many. In hours, minutes and
// newMessages, changing `other` also changes what 0, 5 and 12 show.
const AppLTable kRussian{
    .localeName = "ru",
    .onlyAppsUseVpn = F{none, "Через VPN — только {n} приложение", "Через VPN — только {n} приложения",
                        "Через VPN — только {n} приложений", "Через VPN — только {n} приложения"},
    .appsSkipVpn = F{none, "{n} приложение без VPN", "{n} приложения без VPN", "{n} приложений без VPN",
                     "{n} приложения без VPN"},
    .linkRequestedSecondsAgo = F{none, "Запрошено {n} секунду назад", "Запрошено {n} секунды назад",
                                 "Запрошено {n} секунд назад", "Запрошено {n} секунды назад"},
    .accessEndsInDays = F{"Доступ закончится сегодня", "Доступ закончится через {n} день",
                          "Доступ закончится через {n} дня", "Доступ закончится через {n} дней",
                          "Доступ закончится через {n} дня"},
    .needAttention = F{none, "{n} требует внимания", "{n} требуют внимания", "{n} требуют внимания",
                       "{n} требуют внимания"},
    .subscriptions = F{none, "{n} подписка", "{n} подписки", "{n} подписок", "{n} подписки"},
    .ruleAddresses = F{"нет адресов", "{n} адрес", "{n} адреса", "{n} адресов", "{n} адреса"},
    .ruleApps = F{"нет приложений", "{n} приложение", "{n} приложения", "{n} приложений", "{n} приложения"},
    .unread = F{none, "{n} непрочитанное", "{n} непрочитанных", "{n} непрочитанных", "{n} непрочитанных"},
    .handOverDevices = F{none, "Передать {n} устройство", "Передать {n} устройства", "Передать {n} устройств",
                         "Передать {n} устройства"},
    .participantDevices = F{none, "Участнику — {n} устройство", "Участнику — {n} устройства",
                            "Участнику — {n} устройств", "Участнику — {n} устройства"},
    .participantDeviceLimit = F{none, "Если у участника подключено больше {n} устройства, давно не активные отключатся.",
                                "Если у участника подключено больше {n} устройств, давно не активные отключатся.",
                                "Если у участника подключено больше {n} устройств, давно не активные отключатся.",
                                "Если у участника подключено больше {n} устройства, давно не активные отключатся."},
    .ruleSetAddsOtherViaVpn =
        F{none,
          "Будет добавлена {n} категория, а «Остальной трафик» переключится на «Через VPN». Уже установленные не "
          "дублируются.",
          "Будут добавлены {n} категории, а «Остальной трафик» переключится на «Через VPN». Уже установленные не "
          "дублируются.",
          "Будут добавлены {n} категорий, а «Остальной трафик» переключится на «Через VPN». Уже установленные не "
          "дублируются.",
          "Будут добавлены {n} категории, а «Остальной трафик» переключится на «Через VPN». Уже установленные не "
          "дублируются."},
    .ruleSetAdds = F{none, "Будет добавлена {n} категория. Уже установленные не дублируются.",
                     "Будут добавлены {n} категории. Уже установленные не дублируются.",
                     "Будут добавлены {n} категорий. Уже установленные не дублируются.",
                     "Будут добавлены {n} категории. Уже установленные не дублируются."},
    .ruleSetAddsOtherDirect =
        F{none,
          "Будет добавлена {n} категория, а «Остальной трафик» переключится на «Напрямую». Уже установленные не "
          "дублируются.",
          "Будут добавлены {n} категории, а «Остальной трафик» переключится на «Напрямую». Уже установленные не "
          "дублируются.",
          "Будут добавлены {n} категорий, а «Остальной трафик» переключится на «Напрямую». Уже установленные не "
          "дублируются.",
          "Будут добавлены {n} категории, а «Остальной трафик» переключится на «Напрямую». Уже установленные не "
          "дублируются."},
    .extraDevices = F{none, "+{n} устройство", "+{n} устройства", "+{n} устройств", "+{n} устройства"},
    // No separate many form: the many counts show `other`.
    .hours = F{none, "{n} час", "{n} часа", none, "{n} часов"},
    .minutes = F{none, "{n} минуту", "{n} минуты", none, "{n} минут"},
    .newMessages = F{none, "{n} новое сообщение", "{n} новых сообщения", none, "{n} новых сообщений"},
    .logLinesVpnOff = F{none, "{n} строка · VPN отключён", "{n} строки · VPN отключён", "{n} строк · VPN отключён",
                        "{n} строки · VPN отключён"},
    .logLinesLive = F{none, "В реальном времени · {n} строка", "В реальном времени · {n} строки",
                      "В реальном времени · {n} строк", "В реальном времени · {n} строки"},
    .planDeviceLimit = F{none, "До {n} устройства", "До {n} устройств", "До {n} устройств", "До {n} устройства"},
    .freeDays = F{none, "{n} день бесплатно", "{n} дня бесплатно", "{n} дней бесплатно", "{n} дня бесплатно"},
    .wrongCode = F{"Неверный код", "Неверный код. Осталась {n} попытка", "Неверный код. Осталось {n} попытки",
                   "Неверный код. Осталось {n} попыток", "Неверный код. Осталось {n} попытки"},
    .justNow = "только что",
    .minutesAgoSuffix = " мин назад",
    .hoursAgoSuffix = " ч назад",
    .daysAgoSuffix = " дн назад",
    .today = "Сегодня",
    .yesterday = "Вчера",
    .byteUnits = {"Б", "КБ", "МБ", "ГБ", "ТБ", "ПБ"},
    .currencySuffix = " \u20BD",
    .diagnosticsAttachFailedPrefix = "Не удалось приложить файл диагностики: ",
    .bonusesMovedSuffix = " ₽ переведено на баланс",
    .tabConnection = "Подключение",
    .tabSubs = "Подписки",
    .tabSupport = "Поддержка",
    .tabSettings = "Настройки",
    .dataFolderTitle = "Папка данных недоступна",
    .dataFolderBody = "Quorvane не смог подготовить защищённую папку для своих данных. Пока это так, вход, "
                      "сохранение подписки и подключение работать не будут. Перезапустите приложение; если не "
                      "поможет — отправьте технический журнал в поддержку.",
    .dataFolderAction = "Технический журнал",
    .techLogTitle = "Технический журнал",
    .techLogVpnOffNoLines = "VPN отключён — живых логов нет",
    .techLogFilterAll = "все",
    .techLogAutoScrollOn = "Автоскролл вкл.",
    .techLogAutoScrollOff = "Автоскролл выкл.",
    .techLogCopy = "Скопировать",
    .techLogCopied = "Скопировано",
    .techLogShare = "Поделиться",
    .techLogSendToSupport = "Отправить в поддержку",
    .techLogClear = "Очистить",
    .techLogEmpty = "Логов ядра пока нет.\nПодключитесь к VPN, чтобы они пошли.",
    .errorGeneric = "Что-то пошло не так. Попробуйте ещё раз.",
    .apiErrorTimeout = "Превышено время ожидания ответа. Проверьте соединение и попробуйте ещё раз.",
    .apiErrorNoConnection = "Не удалось связаться с сервером. Проверьте подключение к интернету.",
    .apiErrorServer = "На сервере произошла ошибка. Мы уже разбираемся — попробуйте позже.",
    .oauthPortBusyPrefix = "Не удалось открыть локальный порт ",
    .oauthPortBusySuffix = " для входа. Возможно, его занимает другое приложение — закройте его и попробуйте снова.",
    .oauthBrowserFailed = "Не удалось открыть браузер для входа",
    .oauthTimeout = "Время на вход истекло (5 минут). Попробуйте снова.",
    .oauthProviderError = "Сервис входа вернул ошибку. Попробуйте снова.",
    .oauthCancelled = "Вход отменён",
};

}  // namespace

// Hands the English table to the shared base, which holds the message methods, so this class adds
// no wording of its own. The body has to stand in this file: kEnglish sits in the unnamed
// namespace, and an inline constructor in a header could not name it. That also makes this
// constructor the only route by which the English texts leave the file. A call such as hours(1)
// therefore runs a base method, which takes the one form "{n} hour" from the table and puts the
// count in place of {n}, giving "1 hour".
AppLEn::AppLEn() : AppL(kEnglish) {}
// The same base is given a table of the same type, so callers use one set of methods and only the
// data differs: ruleApps(5) reads "5 apps" from one object and "5 приложений" from the other. The
// plural rule differs as well, since 21 takes the one form here but `other` in English. A further
// language would need its own complete table and a constructor like this one, besides the
// additions Bilingual asks for, because Bilingual::pick returns the English member for any
// language other than ru.
AppLRu::AppLRu() : AppL(kRussian) {}

}  // namespace qv
