/*
 * Defines the one table that holds the screen's wording in both languages; the screen picks a side
 * by its current language and copies the strings into its rows.
 */
#include "ui/settings/behaviour/behaviour_texts.h"

namespace qv {

// Designated initialisers must follow the order of the fields in BehaviourTexts. A field left out
// still compiles and becomes an empty text, so add each new one to both languages. The views point
// at string literals, which live as long as the program. noAnimationsBySystem takes the place of
// noAnimationsSubtitle while the desktop has animations off. The UI test repeats some of these
// strings word for word, such as the English title, so change them together.
const Bilingual<BehaviourTexts> behaviourTexts{
    .en = {
        .title = "Behavior",
        .launchAtSignIn = "Launch when you sign in",
        .launchAtSignInSubtitle = "Quorvane starts automatically when you sign in (minimized to the tray).",
        .autoConnect = "Auto-connect on launch",
        .autoConnectSubtitle = "To the last location when the app starts",
        .startMinimized = "Start minimized to tray",
        .startMinimizedSubtitle = "Hide the window on launch — the app stays available from the tray icon.",
        .closeToTray = "Minimize to tray instead of closing",
        .closeToTraySubtitle = "The close button minimises the app to the tray instead of quitting. The VPN keeps running. To bring the window back, choose “Show Quorvane” in the icon's menu.",
        .noAnimations = "No animations",
        .noAnimationsSubtitle = "For slower devices: screens and controls change instantly",
        .noAnimationsBySystem = "Animations are turned off in your system settings",
    },
    .ru = {
        .title = "Поведение",
        .launchAtSignIn = "Запускать при входе в систему",
        .launchAtSignInSubtitle = "Quorvane будет запускаться автоматически при входе в систему (свёрнутым в трей).",
        .autoConnect = "Авто-подключение при запуске",
        .autoConnectSubtitle = "К последней локации при запуске приложения",
        .startMinimized = "Запускать свёрнутым в трей",
        .startMinimizedSubtitle = "Прятать окно при запуске — приложение доступно через иконку в трее.",
        .closeToTray = "Сворачивать в трей вместо закрытия",
        .closeToTraySubtitle = "Кнопка закрытия будет сворачивать приложение в трей, а не выходить из него. VPN продолжит работать. Вернуть окно — «Показать Quorvane» в меню значка.",
        .noAnimations = "Без анимаций",
        .noAnimationsSubtitle = "Для слабых устройств: экраны и элементы сменяются сразу",
        .noAnimationsBySystem = "Анимации отключены в настройках системы",
    },
};

}  // namespace qv
