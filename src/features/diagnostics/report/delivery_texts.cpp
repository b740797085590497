/*
 * Defines the one table of delivery strings, once in English and once in Russian, with the same
 * members filled in both. A caller takes a language with pick() and reads its members as
 * string_views into literals, which live as long as the program, so the views may be held across
 * suspensions and inside widgets. Members whose names end in Prefix or Suffix are parts of a
 * longer message, so their spaces and punctuation belong to the joined result.
 */
#include "features/diagnostics/report/delivery_texts.h"

namespace qv {

// The header's extern declaration gives this const external linkage; without it a const at
// namespace scope would be private to its source file. Designated initializers must follow the
// order of DeliveryTexts, so a new member goes to the same place in the struct and in both
// languages. A member left out of one language still compiles and shows as an empty string there.
// The UI test compares several English strings word for word, among them both privacy lines and
// the notice for a rejected file, so a change of wording here needs one there.
const Bilingual<DeliveryTexts> deliveryTexts{
    .en = {
        .rowTitle = "Collect a bug report",
        .rowSubtitle = "App and VPN logs in one file — send it to us",
        .saveButton = "Save the report",
        .collecting = "Collecting the report — this can take a few seconds…",
        .savedPrefix = "Report saved: ",
        .savedSuffix = ". Path copied to clipboard — attach the file in a chat with us.",
        .saveFailedPrefix = "Couldn't collect the report: ",
        .sheetTitle = "What will be sent",
        .sheetIntro = "A report file will be uploaded to support and attached to your message. It contains:",
        .pointVersion = "the app version and VPN settings;",
        .pointLog = "the VPN connection log;",
        .pointNetwork = "this device's network settings and apps that may interfere with the VPN.",
        .privacyHidden = "Site addresses are hidden. Passwords, keys and subscription links are always removed.",
        .privacyShown = "Support will see site addresses. Passwords, keys and subscription links are always removed.",
        .includeSites = "Include site addresses",
        .includeSitesSubtitle = "Only needed if a specific site won't open",
        .send = "Send",
        .cancel = "Cancel",
        .collectFailed = "Couldn't collect diagnostics. Please try again.",
        .fileRejected = "The server rejected the diagnostics file — the report was inserted into the message as text.",
        .attachFailedPrefix = "Couldn't attach the diagnostics file: ",
    },
    .ru = {
        .rowTitle = "Собрать отчёт о проблеме",
        .rowSubtitle = "Журнал работы приложения и VPN одним файлом — отправьте его нам",
        .saveButton = "Сохранить отчёт",
        .collecting = "Собираем отчёт — это может занять несколько секунд…",
        .savedPrefix = "Отчёт сохранён: ",
        .savedSuffix = ". Путь скопирован в буфер — прикрепите файл в чат с нами.",
        .saveFailedPrefix = "Не удалось собрать отчёт: ",
        .sheetTitle = "Что будет отправлено",
        .sheetIntro = "Файл с отчётом загрузится в поддержку и приложится к вашему сообщению. В нём:",
        .pointVersion = "версия приложения и настройки VPN;",
        .pointLog = "журнал подключения VPN;",
        .pointNetwork = "сетевые настройки устройства и программы, которые могут мешать VPN.",
        .privacyHidden = "Адреса сайтов скрыты. Пароли, ключи и ссылки подписки вырезаются всегда.",
        .privacyShown = "Адреса сайтов увидит поддержка. Пароли, ключи и ссылки подписки вырезаются всегда.",
        .includeSites = "Включить адреса сайтов",
        .includeSitesSubtitle = "Нужно, только если не открывается конкретный сайт",
        .send = "Отправить",
        .cancel = "Отмена",
        .collectFailed = "Не удалось собрать диагностику. Попробуйте ещё раз.",
        .fileRejected = "Файл диагностики не принят сервером — отчёт вставлен в сообщение текстом.",
        .attachFailedPrefix = "Не удалось приложить файл диагностики: ",
    },
};

}  // namespace qv
