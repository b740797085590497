/*
 * Defines the close prompt's wording as one constant, with the same four texts given in English
 * and in Russian.
 */
#include "desktop/window/window_texts.h"

namespace qv {

// Designated initialisers must keep the field order of ClosePromptTexts; a field left out would
// become an empty text.
const Bilingual<ClosePromptTexts> closePromptTexts{
    .en = {
        .title = "Close Quorvane?",
        .text = "Minimize to the tray and the VPN keeps running in the background, or close completely and the connection is torn down.\n\nYour choice is remembered — change it anytime in Settings (System).",
        .close = "Close",
        .minimize = "Minimize to tray",
    },
    .ru = {
        .title = "Закрыть Quorvane?",
        .text = "Можно свернуть приложение в трей — VPN продолжит работать в фоне. Если закрыть полностью, соединение будет разорвано.\n\nВыбор сохранится, изменить его можно в настройках (Система).",
        .close = "Закрыть",
        .minimize = "Свернуть в трей",
    },
};

}  // namespace qv
