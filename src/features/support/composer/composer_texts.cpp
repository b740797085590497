/*
 * Defines the composer's labels in English and Russian; the designators must keep the order in
 * which ComposerTexts declares its fields, or the file won't compile.
 */
#include "features/support/composer/composer_texts.h"

namespace qv {

const Bilingual<ComposerTexts> composerTexts{
    .en = {.attachFile = "Attach a file",
           .attachDiagnostics = "Attach diagnostics",
           .collectingDiagnostics = "Collecting diagnostics…",
           .removeAttachment = "Remove attachment"},
    .ru = {.attachFile = "Прикрепить файл",
           .attachDiagnostics = "Приложить диагностику",
           .collectingDiagnostics = "Собираю диагностику…",
           .removeAttachment = "Убрать вложение"},
};

}  // namespace qv
