/*
 * Holds the wording of the connection check page as one constant with an English and a Russian
 * half, both filling the same struct. The page takes the half for its language and picks a title
 * and text by verdict, while the caveat pair stands in for the healthy one when a row is at warn.
 * Advice about a route is kept in two pieces, because the device's name is known only after a run.
 * All members are views of string literals, which live as long as the program, so nothing is
 * copied or freed.
 */
#include "features/diagnostics/self_test/screen/connection_check_texts.h"

namespace qv {

// Designated initialisers must follow the order of the struct's members, and one left out compiles
// to an empty view, so a new text has to be added to both halves by hand. In the Before and After
// pairs the quotation marks belong to the pieces: “ and ” in English, « and » in Russian. With
// eth0, metricBefore and metricAfter join to “eth0”: in the middle of the sentence, so neither
// piece can be reworded alone. The UI tests compare many of these titles and labels literally and
// have to change along with them.
const Bilingual<ConnectionCheckTexts> connectionCheckTexts{
    .en = {
        .pageTitle = "Connection check",
        .lead = "The app finds where traffic is getting lost: the VPN, your computer or the network. Takes about a "
                "minute and changes nothing.",
        .checking = "Checking…",
        .checkConnection = "Check connection",
        .checkAgain = "Check again",
        .connectFirstTitle = "Connect the VPN first",
        .connectFirstText = "The check measures a live tunnel — with the VPN off there is nothing to measure. Connect "
                            "on the home screen and come back.",
        .goToConnecting = "Go to connecting",
        .whatWasChecked = "What was checked",
        .caveat = {"Works, with a caveat",
                   "The VPN is connected and traffic goes through it, but the line marked in yellow needs attention."},
        .healthy = {"Everything works",
                    "No problems found: the VPN is connected and traffic goes through it. If something still doesn't "
                    "work, send us the report."},
        .machineBlocksEgress = {"Your computer won't let the VPN out",
                                "The system refuses the VPN's outgoing connections before they leave. Usually the "
                                "network has just changed or gone down; less often a firewall rule or reverse-path "
                                "filtering (rp_filter) is in the way."},
        .interferenceSuspected = {"Another program is interfering",
                                  "The VPN is connected but no traffic goes through it: a program that intercepts the "
                                  "network was found on this computer. Close it completely — not just its window — "
                                  "and check again."},
        .adapterForwarding = {"Packet forwarding is on for this adapter",
                              "It makes Windows send connections back into the tunnel, where they hang. The server "
                              "and your subscription are fine, and another location won't help."},
        .entryUnreachable = {"Can't reach this location",
                             "This computer has internet, but the connection to the chosen location's server doesn't "
                             "go through. Pick another location — that usually fixes it. If every location behaves "
                             "the same, send us the report."},
        .coreCannotDial = {"The app reaches the server, the VPN doesn't",
                           "The check connected to the server, but the VPN itself can't. That's ours to fix: try "
                           "reconnecting and send us the report — it has every measurement."},
        .tunnelDead = {"Connected, but no traffic",
                       "Your computer lets traffic out, but it doesn't get through the VPN. This looks like the "
                       "chosen location: try another one, and if that doesn't help, send us the report."},
        .routeBypassed = {"Traffic is going past the VPN", ""},
        .notConnected = {"VPN is not connected",
                         "Some checks ran. Turn the VPN on and run the check again to cover the rest."},
        .inconclusive = {"No clear answer",
                         "The checks were inconclusive. Send us the report — it contains every measurement and we'll "
                         "take it from here."},
        .otherVpnBefore = "The VPN is connected, but the system sends traffic through “",
        .otherVpnAfter = "” — that looks like another VPN. Turn it off and check again.",
        .ipv6Before = "Only IPv4 goes through the VPN: the system sends IPv6 directly through “",
        .ipv6After = "”, so sites with an IPv6 address see your real address. Turn IPv6 off for that connection, or "
                     "turn on Proxy mode.",
        .metricBefore = "The VPN is connected, but traffic leaves directly through “",
        .metricAfter = "”: the system's own default route outranks the VPN's (metric 0). Give that route a metric "
                       "above 1, or turn on Proxy mode.",
        .blockedStep1 = "Wait for the network to come back and reconnect.",
        .blockedStep2 = "If that doesn't help, check your firewall rules (nftables, ufw, firewalld) for outgoing "
                        "connections.",
        .blockedStep3 = "Try Proxy mode — there the VPN goes out like any ordinary program.",
        .reconnect = "Reconnect",
        .proxyMode = "Turn on Proxy mode",
        .pickLocation = "Pick another location",
        .sendToSupport = "Send to support",
    },
    .ru = {
        .pageTitle = "Проверка подключения",
        .lead = "Приложение само найдёт, где теряется трафик: VPN, компьютер или сеть. Займёт около минуты и ничего "
                "не изменит.",
        .checking = "Проверяем…",
        .checkConnection = "Проверить подключение",
        .checkAgain = "Проверить ещё раз",
        .connectFirstTitle = "Сначала подключите VPN",
        .connectFirstText = "Проверка измеряет живой туннель — пока VPN не подключён, измерять нечего. Подключитесь на "
                            "главном экране и вернитесь сюда.",
        .goToConnecting = "Перейти к подключению",
        .whatWasChecked = "Что проверили",
        .caveat = {"Работает, с замечанием",
                   "VPN подключён, трафик идёт через него, но в строке, отмеченной жёлтым, есть что исправить."},
        .healthy = {"Всё работает",
                    "Проблем не нашли: VPN подключён, трафик идёт через него. Если сложности остались, отправьте "
                    "отчёт."},
        .machineBlocksEgress = {"Компьютер не выпускает VPN наружу",
                                "Система отклоняет исходящие соединения VPN ещё до отправки в сеть. Обычно это "
                                "значит, что сеть только что сменилась или пропала; реже мешает правило файрвола или "
                                "фильтр обратного пути (rp_filter)."},
        .interferenceSuspected = {"Мешает другая программа",
                                  "VPN подключён, но трафик через него не идёт: на компьютере есть программа, которая "
                                  "перехватывает сеть. Закройте её полностью — не только окно — и проверьте ещё раз."},
        .adapterForwarding = {"На адаптере включена пересылка пакетов",
                              "Из-за неё Windows заворачивает соединения обратно в туннель, и они зависают. Сервер и "
                              "подписка ни при чём, другая локация не поможет."},
        .entryUnreachable = {"Не удаётся дозвониться до этой локации",
                             "Интернет на компьютере есть, но до сервера выбранной локации соединение не проходит. "
                             "Выберите другую локацию — скорее всего всё сразу заработает. Если так на всех локациях, "
                             "отправьте отчёт."},
        .coreCannotDial = {"Приложение до сервера дозвонилось, VPN — нет",
                           "Проверка соединилась с сервером, а сам VPN — не может. Это чиним мы: попробуйте "
                           "переподключиться и отправьте отчёт, в нём есть все замеры."},
        .tunnelDead = {"VPN подключён, но трафик не идёт",
                       "Компьютер трафик выпускает, но через VPN он не проходит. Похоже на проблему выбранной "
                       "локации: попробуйте другую, а если не поможет — отправьте отчёт."},
        .routeBypassed = {"Трафик идёт мимо VPN", ""},
        .notConnected = {"VPN не подключён",
                         "Часть проверок выполнена. Включите VPN и запустите проверку ещё раз, чтобы проверить "
                         "остальное."},
        .inconclusive = {"Не удалось сделать вывод",
                         "Проверки не дали однозначного ответа. Отправьте отчёт — в нём есть все измерения, мы "
                         "посмотрим сами."},
        .otherVpnBefore = "VPN подключён, но система отправляет трафик через «",
        .otherVpnAfter = "» — похоже, это другой VPN. Отключите его и проверьте ещё раз.",
        .ipv6Before = "Через VPN идёт только IPv4: IPv6 система отправляет напрямую через «",
        .ipv6After = "», и сайты с IPv6-адресом видят ваш настоящий адрес. Отключите IPv6 для этого подключения или "
                     "включите режим Proxy.",
        .metricBefore = "VPN подключён, но трафик уходит напрямую через «",
        .metricAfter = "»: у системного маршрута по умолчанию приоритет выше, чем у VPN (метрика 0). Задайте этому "
                       "маршруту метрику больше 1 или включите режим Proxy.",
        .blockedStep1 = "Дождитесь, пока сеть вернётся, и переподключитесь.",
        .blockedStep2 = "Если не помогло, проверьте правила файрвола (nftables, ufw, firewalld) для исходящих "
                        "соединений.",
        .blockedStep3 = "Попробуйте режим Proxy — в нём VPN выходит в сеть как обычная программа.",
        .reconnect = "Переподключиться",
        .proxyMode = "Включить режим Proxy",
        .pickLocation = "Выбрать другую локацию",
        .sendToSupport = "Отправить в поддержку",
    },
};

}  // namespace qv
