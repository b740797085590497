/*
 * Builds the close question as a column with a title, a text and two buttons, and opens it with
 * showAppDialog over the widget the navigator gives at that moment. A button passes its choice to
 * the closer, and the returned future brings it to the close decision.
 */
#include "desktop/window/close_prompt.h"

#include <string>

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/label.h>

#include "desktop/window/window_texts.h"
#include "shell/l10n/app_l.h"
#include "ui/kit/dialogs.h"

namespace qv {

async::Future<std::optional<ClosePromptChoice>> showClosePrompt(const NavigatorContext& navigator) {
  Gtk::Widget* context = navigator ? navigator() : nullptr;
  // GTK returns the topmost ancestor even if it is no window, so the last test is what detects a
  // detached widget. The empty result reads as a dismissal: the window stays and nothing is
  // stored.
  if (!context || !context->get_toplevel() || !context->get_toplevel()->get_is_toplevel()) {
    return async::makeReady(std::optional<ClosePromptChoice>());
  }
  const ClosePromptTexts& texts = closePromptTexts.pick(appLOf(*context));
  std::function<Gtk::Widget*(ModalCloser<ClosePromptChoice>)> builder =
      [&texts](ModalCloser<ClosePromptChoice> close) -> Gtk::Widget* {
    auto* column = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 12));
    column->set_name("qv-close-prompt");
    auto* title = Gtk::manage(new Gtk::Label(std::string(texts.title)));
    title->get_style_context()->add_class("qv-dialog-title");
    title->set_xalign(0.0f);
    title->set_line_wrap(true);
    column->pack_start(*title, Gtk::PACK_SHRINK);
    auto* text = Gtk::manage(new Gtk::Label(std::string(texts.text)));
    text->get_style_context()->add_class("qv-dialog-message");
    text->set_xalign(0.0f);
    text->set_line_wrap(true);
    // Without a cap, a wrapping label still asks for the natural width of its whole text.
    text->set_max_width_chars(44);
    column->pack_start(*text, Gtk::PACK_SHRINK);
    auto* actions = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 4));
    actions->set_halign(Gtk::ALIGN_END);
    auto* quit = Gtk::manage(new Gtk::Button(std::string(texts.close)));
    quit->get_style_context()->add_class("qv-text-button");
    quit->set_name("qv-close-prompt-quit");
    quit->signal_clicked().connect([close] { close(ClosePromptChoice::quit); });
    auto* hide = Gtk::manage(new Gtk::Button(std::string(texts.minimize)));
    hide->get_style_context()->add_class("qv-dialog-action");
    hide->set_name("qv-close-prompt-hide");
    hide->signal_clicked().connect([close] { close(ClosePromptChoice::hideToTray); });
    // The focus mark goes to hiding, the answer that keeps the application running.
    markAutofocus(*hide);
    actions->pack_start(*quit, Gtk::PACK_SHRINK);
    actions->pack_start(*hide, Gtk::PACK_SHRINK);
    column->pack_start(*actions, Gtk::PACK_SHRINK);
    return column;
  };
  return showAppDialog<ClosePromptChoice>(*context, builder);
}

}  // namespace qv
