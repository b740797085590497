/*
 * Supplies the wording for the routing menu and for the results of export, import and clearing, as
 * one constant table with an English and a Russian half. Code that shows a message picks the half
 * for the interface language and joins the pieces around its value, so each piece carries its own
 * spaces and punctuation. The pieces are views of string literals, which live as long as the
 * program, so they can be passed on without copying.
 */
#include "features/routing/transfer/transfer_texts.h"

namespace qv {

// Designated initializers must follow the order of the struct, and a field left out becomes an
// empty text without an error, so add a new one to both halves. Check a changed piece together
// with its neighbours: three skipped apps read "Imported. " + "3" + " app name(s) from...", while
// in Russian the number follows a colon. The removal count uses {n} instead of a split, and its
// two Russian forms are equal because the number stands after the noun.
const Bilingual<RulesTransferTexts> rulesTransferTexts{
    .en = {
        .menuTooltip = "More",
        .exportItem = "Export",
        .importItem = "Import",
        .clearItem = "Clear all rules",
        .noCategoriesToExport = "No categories to export",
        .savedBefore = "Saved: ",
        .saveFailed = "Couldn't save the file. Pick another folder.",
        .copied = "Rules copied to clipboard",
        .importFailed = "Couldn't import: this doesn't look like a Quorvane rules export.",
        .tooBroadBefore = "Import rejected — a “Direct” rule would send all or most of your traffic around the VPN: ",
        .tooBroadAfter = ". If that is what you want, add it by hand.",
        .unknownGeoTagsBefore = "Import rejected — unknown geo tags: ",
        .imported = "Routing settings imported",
        .skippedAppsBefore = "Imported. ",
        .skippedAppsAfter = " app name(s) from another platform were skipped — they cannot match anything here. "
                            "Domains and modes came across.",
        .skippedEntriesBefore = "Imported. Entries with xray prefixes skipped: ",
        .skippedEntriesAfter = ".",
        .skippedBothBefore = "Imported. Skipped apps from another platform: ",
        .skippedBothMiddle = "; entries with xray prefixes: ",
        .skippedBothAfter = ".",
        .noRulesToClear = "No rules to clear",
        .clearTitle = "Clear all rules?",
        .clearBefore = "This removes every category (",
        .clearAfter = ") along with its apps and domains. Your selected location and traffic mode stay as they are. "
                      "This can't be undone.",
        .clearConfirm = "Delete",
        .removed = {.one = "Removed {n} category", .other = "Removed {n} categories"},
    },
    .ru = {
        .menuTooltip = "Ещё",
        .exportItem = "Экспорт",
        .importItem = "Импорт",
        .clearItem = "Очистить все правила",
        .noCategoriesToExport = "Нет категорий для экспорта",
        .savedBefore = "Сохранено: ",
        .saveFailed = "Не удалось сохранить файл. Выберите другую папку.",
        .copied = "Правила скопированы в буфер обмена",
        .importFailed = "Не удалось импортировать: файл не похож на экспорт правил Quorvane.",
        .tooBroadBefore = "Импорт отклонён — правило «Напрямую» пустило бы мимо VPN весь трафик или большую его часть: ",
        .tooBroadAfter = ". Если так и задумано, добавьте его вручную.",
        .unknownGeoTagsBefore = "Импорт отклонён — неизвестные гео-теги: ",
        .imported = "Настройки маршрутизации импортированы",
        .skippedAppsBefore = "Импортировано. Пропущено приложений с другой платформы: ",
        .skippedAppsAfter = " — их имена здесь ни с чем не совпадут. Домены и режимы перенесены.",
        .skippedEntriesBefore = "Импортировано. Пропущено записей с префиксами xray: ",
        .skippedEntriesAfter = ".",
        .skippedBothBefore = "Импортировано. Пропущено приложений с другой платформы: ",
        .skippedBothMiddle = ", записей с префиксами xray: ",
        .skippedBothAfter = ".",
        .noRulesToClear = "Правил нет — очищать нечего",
        .clearTitle = "Очистить все правила?",
        .clearBefore = "Будут удалены все категории (",
        .clearAfter = ") вместе с приложениями и доменами. Выбранная локация и режим трафика останутся как есть. "
                      "Отменить нельзя.",
        .clearConfirm = "Удалить",
        .removed = {.one = "Удалено категорий: {n}", .other = "Удалено категорий: {n}"},
    },
};

}  // namespace qv
