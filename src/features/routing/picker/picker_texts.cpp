/*
 * Keeps the pickers' words as two constant tables and joins the one sentence that has a name in
 * its middle. A screen picks its table when it builds its frame and hands it on by reference to
 * its widgets, which keep no language of their own. The fields are views of string literals, so
 * they stay valid for the whole run and cost no copy until a label needs a std::string.
 */
#include "features/routing/picker/picker_texts.h"

namespace qv {

// Designated initializers must follow the order in which PickerTexts declares its fields. A field
// left out still compiles and is simply empty, so a new text has to be added to both halves. Some
// values are only parts of a line and end in a space on purpose: "Selected · " followed by 3 gives
// "Selected · 3", and "Checked apps: " is followed by the action's label. The script hint names
// the Running tab, so it must change along with `running`.
const Bilingual<PickerTexts> pickerTexts{
    .en = {
        .selectApps = "Select apps",
        .clear = "Clear",
        .installed = "Installed",
        .running = "Running",
        .searchProcess = "Search by name or process",
        .searchPackage = "Search by name or package",
        .showSystem = "Show system apps",
        .checkedApps = "Checked apps: ",
        .nothingFound = "Nothing found",
        .noRunningApps = "No running apps. Open the app you want and refresh — its exact process name will show up here.",
        .runningNote = "These are the exact process names the rule matches. If an app isn't among the installed ones, or the rule doesn't fire, open the app and check it here.",
        .scriptsNote = "Scripts (Python, Java, sh…) run under the interpreter's name, so they can't be picked on their own.",
        .selectedHeader = "Selected · ",
        .otherApps = "Other apps",
        .managedRuntimeWarning = "Java or .NET: the rule won't catch every connection",
        .startsThroughScript = "Starts through a script — open the app and check it on the Running tab",
        .runsViaPrefix = "Runs via ",
        .runsViaSuffix = " — a process rule can't tell it apart",
        .addByNameFooter = "Not listed? Add it by process name",
        .dialogTitle = "Add by process name",
        .dialogHint = "process name, e.g. firefox",
        .dialogWarning = "Process names rarely contain spaces. Enter the program's file name, not its title.",
        .cancel = "Cancel",
        .add = "Add",
        .clearedToast = "App list cleared",
        .undo = "Undo",
        .loadError = "Couldn't get the list of apps",
        .retry = "Retry",
        .back = "Back",
    },
    .ru = {
        .selectApps = "Выбрать приложения",
        .clear = "Очистить",
        .installed = "Установленные",
        .running = "Запущенные",
        .searchProcess = "Поиск по названию или процессу",
        .searchPackage = "Поиск по названию или пакету",
        .showSystem = "Показать системные приложения",
        .checkedApps = "Отмеченные приложения: ",
        .nothingFound = "Ничего не найдено",
        .noRunningApps = "Нет запущенных приложений. Откройте нужное приложение и обновите список — здесь будет его точное имя процесса.",
        .runningNote = "Здесь точные имена процессов, по которым работает правило. Если приложения нет среди установленных или правило не срабатывает — откройте приложение и отметьте его здесь.",
        .scriptsNote = "Скрипты (Python, Java, sh…) работают под именем интерпретатора, поэтому выбрать их отдельно нельзя.",
        .selectedHeader = "Выбрано · ",
        .otherApps = "Остальные приложения",
        .managedRuntimeWarning = "Java или .NET: правило сработает не для всех соединений",
        .startsThroughScript = "Запускается через скрипт — откройте приложение и отметьте его на вкладке «Запущенные»",
        .runsViaPrefix = "Запускается через ",
        .runsViaSuffix = " — правило по процессу его не различит",
        .addByNameFooter = "Нет в списке? Добавьте по имени процесса",
        .dialogTitle = "Добавить по имени процесса",
        .dialogHint = "имя процесса, напр. firefox",
        .dialogWarning = "В имени процесса пробелы встречаются редко. Нужно имя файла программы, а не её название.",
        .cancel = "Отмена",
        .add = "Добавить",
        .clearedToast = "Список приложений очищен",
        .undo = "Вернуть",
        .loadError = "Не удалось получить список приложений",
        .retry = "Повторить",
        .back = "Назад",
    },
};

// The spaces around the name belong to the prefix and the suffix, and none is added here. Two
// parts are needed because Russian, like English, puts words on both sides of the name. The result
// is a string of its own, so `interpreter` need only last for the call.
std::string runsViaText(const PickerTexts& texts, std::string_view interpreter) {
  std::string out(texts.runsViaPrefix);
  out += interpreter;
  out += texts.runsViaSuffix;
  return out;
}

}  // namespace qv
