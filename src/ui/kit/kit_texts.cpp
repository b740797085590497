#include "ui/kit/kit_texts.h"

#include "shell/l10n/app_l.h"

namespace qv {

namespace {
bool russian(const Gtk::Widget& widget) {
  // Outside every localization scope (a bare test window): the English table's texts.
  const AppL* texts = findAppLOf(widget);
  return texts && texts->isRussian();
}
}  // namespace

const AppL& kitAppL(const Gtk::Widget& widget) {
  if (const AppL* texts = findAppLOf(widget)) return *texts;
  static const std::shared_ptr<const AppL> english = loadAppL("en");
  return *english;
}

std::string kitCancelText(const Gtk::Widget& widget) { return russian(widget) ? "Отмена" : "Cancel"; }

std::string kitLinkOpenFailedText(const Gtk::Widget& widget) {
  return russian(widget) ? "Не удалось открыть ссылку — она скопирована, вставьте её в браузер."
                         : "Couldn't open the link — it's copied, paste it into a browser.";
}

std::string kitRetryText(const Gtk::Widget& widget) { return russian(widget) ? "Повторить" : "Retry"; }

std::string kitCheckConnectionText(const Gtk::Widget& widget) {
  return russian(widget) ? "Проверить подключение" : "Check connection";
}

std::string kitDidNotLoadText(const Gtk::Widget& widget) { return russian(widget) ? "Не загрузилось" : "Didn't load"; }

std::string kitShowMoreText(const Gtk::Widget& widget) { return russian(widget) ? "Показать ещё" : "Show more"; }

std::string kitCopyText(const Gtk::Widget& widget) { return russian(widget) ? "Скопировать" : "Copy"; }

std::string kitShowPasswordText(const Gtk::Widget& widget) {
  return russian(widget) ? "Показать пароль" : "Show password";
}
std::string kitHidePasswordText(const Gtk::Widget& widget) { return russian(widget) ? "Скрыть пароль" : "Hide password"; }
std::string kitCopiedText(const Gtk::Widget& widget) { return russian(widget) ? "Скопировано" : "Copied"; }

}  // namespace qv
