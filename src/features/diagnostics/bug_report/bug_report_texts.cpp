/*
 * Supplies the wording of the bug report row and its toasts in two languages. The saved toast is
 * built as prefix, file name, suffix, so the prefixes end in a space and the suffix starts with
 * the full stop that follows the name.
 */
#include "features/diagnostics/bug_report/bug_report_texts.h"

namespace qv {

// Designated initializers must keep the order in which BugReportTexts declares its fields. A field
// left out would be an empty text, so a new one needs a value in both languages.
const Bilingual<BugReportTexts> bugReportTexts{
    .en = {
        .title = "Collect a bug report",
        .subtitle = "App and VPN logs in one file — send it to us",
        .collecting = "Collecting the report — this can take a few seconds…",
        .savedPrefix = "Report saved: ",
        .savedSuffix = ". Path copied to clipboard — attach the file in a chat with us.",
        .failedPrefix = "Couldn't collect the report: ",
    },
    .ru = {
        .title = "Собрать отчёт о проблеме",
        .subtitle = "Журнал работы приложения и VPN одним файлом — отправьте его нам",
        .collecting = "Собираем отчёт — это может занять несколько секунд…",
        .savedPrefix = "Отчёт сохранён: ",
        .savedSuffix = ". Путь скопирован в буфер — прикрепите файл в чат с нами.",
        .failedPrefix = "Не удалось собрать отчёт: ",
    },
};

}  // namespace qv
