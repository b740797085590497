// The component styles of the native widgets, by area.
#include <utility>

#include "shell/theme/theme_sheet.h"
#include "ui/kit/buttons.h"

namespace qv::sheet {

// The five :not() classes count towards the selector's weight, so it weighs five classes and one
// element, more than "button" with a single class. Adding or dropping an exclusion shifts that
// balance for the rules built on this string. The format supplies the dot before
// kChromelessButtonClass, so the constant must be the bare class name.
std::string plainButton() {
  return fmt::format(
      "button:not(.qv-tab-item):not(.qv-text-button):not(.qv-dialog-action):not(.qv-toast-action):not(.{})",
      kChromelessButtonClass);
}

std::string textRoleRules(const AppTheme& t) {
  Rules rules;
  for (std::size_t i = 0; i < kTextRoleCount; ++i) {
    const TextStyle& s = t.text[i];
    rules.add(fmt::format(".{} {{ font-size: {}; font-weight: {}; letter-spacing: {}; color: {}; }}",
                          textRoleClass(static_cast<TextRole>(i)), px(s.size), s.weight, px(s.letterSpacing),
                          s.colour.css()));
  }
  // take moves the collected text out of rules, so it has to be the last use of the object.
  return rules.take();
}

std::string groundRules(const AppTheme& t) {
  const AppPalette& p = t.palette;
  Rules rules;
  // Both minimum sizes are set so that the line is one pixel thick whether the separator lies or
  // stands.
  rules.add(fmt::format("separator {{ background-color: {}; min-width: 1px; min-height: 1px; }}", p.border.css()));
  rules.add(fmt::format(".qv-hint, .dim-label {{ color: {}; }}", p.textMuted.css()));
  // "*:selected" weighs one class, which is more than element-only selectors such as "list row". A
  // selected row therefore shows the overlay although listRules, which comes later, makes rows
  // transparent.
  rules.add(fmt::format("selection, *:selected {{ background-color: {}; color: {}; }}", p.overlay.css(),
                        p.textPrimary.css()));
  rules.add(fmt::format("entry, textview {{ caret-color: {}; }}", p.inverseFill.css()));
  return rules.take();
}

std::string topBarRules(const AppTheme& t) {
  const AppPalette& p = t.palette;
  Rules rules;
  // The background shorthand also resets any background image, which would otherwise be painted
  // over the colour.
  rules.add(fmt::format(
      "headerbar, .titlebar {{ background: {}; color: {}; box-shadow: none; border: none; "
      "text-shadow: none; }}",
      p.background.css(), p.textPrimary.css()));
  rules.add(fmt::format(
      "headerbar .title {{ font-size: 17px; font-weight: 600; letter-spacing: {}; margin-left: 18px; "
      "margin-right: 18px; }}",
      px(t.textStyle(TextRole::titleMedium).letterSpacing)));
  // The transform enlarges the drawn icon and not the space reserved for it: a 16px icon is drawn
  // at 22px, as 16 * 1.375 = 22, while the bar keeps its layout.
  rules.add(fmt::format("headerbar button, headerbar image {{ color: {}; -gtk-icon-transform: scale(1.375); }}",
                        p.textSecondary.css()));
  return rules.take();
}

std::string cardRules(const AppTheme& t) {
  const AppPalette& p = t.palette;
  Rules rules;
  rules.add(fmt::format(".qv-card {{ background-color: {}; border: 1px solid {}; border-radius: 20px; "
                        "box-shadow: none; margin: 0; }}",
                        p.surface.css(), p.border.css()));
  return rules.take();
}

// Works by node names for the toolkit's dialogs and by class for the sheets. The sheet's radius
// list runs top left, top right, bottom right, bottom left, so just the upper corners are rounded
// and the lower edge stays square.
std::string dialogRules(const AppTheme& t) {
  const AppPalette& p = t.palette;
  Rules rules;
  rules.add(fmt::format("dialog, messagedialog, dialog .dialog-vbox {{ background-color: {}; }}", p.surface.css()));
  rules.add(fmt::format("messagedialog .titlebar {{ background-color: {}; }}", p.surface.css()));
  rules.add(fmt::format("messagedialog .title, dialog .title {{ font-size: {}; font-weight: 600; color: {}; }}",
                        px(t.textStyle(TextRole::titleMedium).size), p.textPrimary.css()));
  // This colours label nodes directly, so it beats a colour that a label would inherit from its
  // button. Titles keep textPrimary because ".title" weighs more than the bare "label" here.
  rules.add(fmt::format("messagedialog label, dialog label {{ color: {}; }}", p.textSecondary.css()));
  // Bottom sheets.
  rules.add(fmt::format(".qv-sheet {{ background-color: {}; border-radius: 28px 28px 0 0; box-shadow: none; }}",
                        p.surface.css()));
  rules.add(fmt::format(".qv-sheet-handle {{ background-color: {}; }}", p.border.css()));
  return rules.take();
}

// Text (the default), filled, elevated, outlined and icon buttons. Minimum heights count the
// padding in, as the toolkit's min-height is that of the content box.
std::string buttonRules(const AppTheme& t) {
  const AppPalette& p = t.palette;
  // A faint tint of the text colour, so it suits a light and a dark ground alike. alphaOf(0.06) is
  // 15: 0.06 * 255 + 0.5 = 15.8, cut to a whole number.
  const Argb interaction = p.textPrimary.withAlpha(alphaOf(0.06));
  const std::string plain = plainButton();
  Rules rules;
  rules.add(fmt::format(
      "{} {{ background: none; background-color: transparent; border: none; box-shadow: none; "
      "text-shadow: none; -gtk-icon-shadow: none; border-radius: 999px; padding: 8px 12px; color: {}; "
      "font-size: 13.5px; }}",
      plain, p.textPrimary.css()));
  // The hover rule weighs the same as the filled rule below, since a state counts like a class.
  // The filled rule wins by coming later, so a filled button keeps its fill under the pointer;
  // swapping the two would replace the fill with the faint tint. The filled height is 20 + 2 * 14
  // = 48px.
  rules.add(fmt::format("{}:hover {{ background-color: {}; }}", plain, interaction.css()));
  // Under the plain rule's selector, or its :not() list outranks the class and the fill is lost
  // while the label keeps its light colour: a button drawn invisible.
  rules.add(fmt::format(
      "{0}.suggested-action, {0}.qv-filled {{ background-color: {1}; color: {2}; min-height: 20px; "
      "padding: 14px 22px; font-size: 15px; font-weight: 600; }}",
      plain, p.inverseFill.css(), p.onInverse.css()));
  // The label needs its own rule because dialogRules colours labels inside dialogs directly, and a
  // directly set colour beats the one inherited from the button. The class makes this selector the
  // heavier one, so the text stays readable on the fill.
  rules.add(fmt::format("button.suggested-action label, button.qv-filled label {{ color: {}; font-weight: 600; }}",
                        p.onInverse.css()));
  rules.add(fmt::format(
      "button.qv-elevated {{ background-color: {}; color: {}; min-height: 20px; padding: 14px 22px; "
      "font-size: 15px; font-weight: 600; }}",
      p.textPrimary.css(), p.background.css()));
  rules.add(fmt::format("button.qv-elevated label {{ color: {}; }}", p.background.css()));
  rules.add(fmt::format(
      "button.qv-outlined {{ border: 1px solid {}; min-height: 44px; padding: 0 18px; font-size: 13.5px; "
      "color: {}; }}",
      p.borderStrong.css(), p.textPrimary.css()));
  rules.add(fmt::format("button.image-button, button.circular {{ border-radius: 999px; color: {}; }}",
                        p.textSecondary.css()));
  return rules.take();
}

std::string textFieldRules(const AppTheme& t) {
  const AppPalette& p = t.palette;
  Rules rules;
  rules.add(fmt::format(
      "entry {{ background-color: {}; background-image: none; color: {}; padding: 14px; border-radius: 14px; "
      "border: 1px solid {}; box-shadow: none; }}",
      p.surface.css(), p.textPrimary.css(), p.borderStrong.css()));
  // The focus and error rules weigh the same, so their order decides: an entry in error takes the
  // danger colour even when focused.
  rules.add(fmt::format("entry:focus {{ border: 1.4px solid {}; }}", p.textPrimary.css()));
  rules.add(fmt::format("entry.error {{ border: 1px solid {}; }}", p.danger.css()));
  // With two conditions this selector outranks both rules above. Without it a focused entry in
  // error would fall back to the 1px edge and lose the thicker focus border.
  rules.add(fmt::format("entry.error:focus {{ border: 1.4px solid {}; }}", p.danger.css()));
  rules.add(fmt::format("entry image {{ color: {}; }}", p.textMuted.css()));
  rules.add(fmt::format(".qv-field-label {{ font-size: {}; font-weight: 600; letter-spacing: 0.8px; color: {}; }}",
                        px(t.textStyle(TextRole::labelMedium).size), p.textMuted.css()));
  // Needs both classes on the same node, and so outranks the plain label rule. It changes the
  // colour alone; size, weight and spacing still come from that rule.
  rules.add(fmt::format(".qv-field-label.qv-floating {{ color: {}; }}", p.textSecondary.css()));
  return rules.take();
}

// The kit's disabled look for native controls.
constexpr double kDisabledOpacity = 0.45;

std::string switchRules(const AppTheme& t) {
  const AppPalette& p = t.palette;
  Rules rules;
  rules.add(fmt::format("switch {{ background-color: {}; background-image: none; border: 1px solid {}; "
                        "border-radius: 999px; box-shadow: none; }}",
                        p.surfaceHigh.css(), p.borderStrong.css()));
  // Only the colours change here. The width, radius and cleared background image carry over from
  // the unchecked rule, so a change to the shape belongs there.
  rules.add(fmt::format("switch:checked {{ background-color: {}; border-color: {}; }}", p.inverseFill.css(),
                        p.inverseFill.css()));
  rules.add(fmt::format("switch slider {{ background-color: {}; background-image: none; border: none; "
                        "border-radius: 999px; box-shadow: none; }}",
                        p.textSecondary.css()));
  // The thumb takes the screen's background colour because the checked track is filled with
  // inverseFill; the textSecondary of the unchecked thumb was picked for the darker or lighter
  // surfaceHigh track.
  rules.add(fmt::format("switch:checked slider {{ background-color: {}; }}", p.background.css()));
  // A switch that cannot be changed (no action, or locked by another setting) reads as such.
  rules.add(fmt::format("switch:disabled {{ opacity: {}; }}", kDisabledOpacity));
  return rules.take();
}

std::string checkBoxRules(const AppTheme& t) {
  const AppPalette& p = t.palette;
  Rules rules;
  // The empty box's edge in textMuted: borderStrong all but vanishes on the dark background.
  rules.add(fmt::format("check {{ background-color: transparent; background-image: none; border: 1.4px solid {}; "
                        "border-radius: 6px; box-shadow: none; color: {}; -gtk-icon-shadow: none; }}",
                        p.textMuted.css(), p.onInverse.css()));
  // The color property tints the tick, which has to stand out from the inverseFill box. The edge
  // takes the fill's colour too, so that the textMuted outline of the empty box does not remain
  // around it.
  rules.add(fmt::format("check:checked {{ background-color: {}; border-color: {}; color: {}; }}", p.inverseFill.css(),
                        p.inverseFill.css(), p.onInverse.css()));
  // Opacity works on widgets, not on their parts: the whole check button fades.
  rules.add(fmt::format("checkbutton:disabled, radiobutton:disabled {{ opacity: {}; }}", kDisabledOpacity));
  return rules.take();
}

// Sliders and progress bars.
std::string sliderRules(const AppTheme& t) {
  const AppPalette& p = t.palette;
  Rules rules;
  // The trough is given 4px in both directions, so the same rule serves horizontal and vertical
  // sliders.
  rules.add(fmt::format("scale trough {{ min-height: 4px; min-width: 4px; background-color: {}; border: none; }}",
                        p.surfaceHigh.css()));
  rules.add(fmt::format("scale highlight {{ background-color: {}; border: none; }}", p.inverseFill.css()));
  rules.add(fmt::format("scale slider {{ background-color: {}; background-image: none; border: none; }}",
                        p.textPrimary.css()));
  // No offset and no blur with a 6px spread make a solid ring around the thumb. A shadow takes no
  // room in the layout, so nothing moves on hover. The alpha is 36, from 0.14 * 255 + 0.5 = 36.2
  // cut down.
  rules.add(
      fmt::format("scale slider:hover {{ box-shadow: 0 0 0 6px {}; }}", p.inverseFill.withAlpha(alphaOf(0.14)).css()));
  rules.add(fmt::format("progressbar trough {{ background-color: {}; border: none; }}", p.surfaceHigh.css()));
  rules.add(fmt::format("progressbar progress {{ background-color: {}; border: none; }}", p.inverseFill.css()));
  return rules.take();
}

std::string chipRules(const AppTheme& t) {
  const AppPalette& p = t.palette;
  Rules rules;
  rules.add(fmt::format(".qv-chip {{ border: 1px solid {}; border-radius: 999px; padding: 4px 10px; "
                        "font-size: 11.5px; font-weight: 600; color: {}; }}",
                        p.border.css(), p.textSecondary.css()));
  // Selection swaps the pair of colours, with the text colour as the fill and the background
  // colour as the text. Border, radius and padding still come from the plain chip rule, so the
  // chip keeps its size when it is toggled.
  rules.add(fmt::format(".qv-chip.qv-selected {{ background-color: {}; color: {}; }}", p.textPrimary.css(),
                        p.background.css()));
  return rules.take();
}

std::string menuRules(const AppTheme& t) {
  const AppPalette& p = t.palette;
  Rules rules;
  // A base for every kind of menu the selector lists. notificationsMenuRules later narrows the
  // popover by a class and relies on the radius and the missing shadow set here.
  rules.add(fmt::format("menu, .menu, popover, .context-menu {{ background-color: {}; border: 1px solid {}; "
                        "border-radius: 14px; box-shadow: none; }}",
                        p.surfaceRaised.css(), p.border.css()));
  rules.add(fmt::format("menuitem {{ color: {}; }}", p.textPrimary.css()));
  rules.add(fmt::format("menuitem:hover {{ background-color: {}; }}", p.overlay.css()));
  return rules.take();
}

std::string tabRules(const AppTheme& t) {
  const AppPalette& p = t.palette;
  Rules rules;
  rules.add(fmt::format("notebook > header {{ background-color: transparent; border-bottom: 1px solid {}; }}",
                        p.border.css()));
  rules.add(fmt::format("notebook > header tab {{ color: {}; font-weight: 500; font-size: 13.5px; box-shadow: none; }}",
                        p.textMuted.css()));
  // The inset shadow with a vertical offset of -2px draws a 2px line along the inside of the lower
  // edge. A border in its place would add to the tab's height and shift the label when the tab is
  // chosen.
  rules.add(fmt::format("notebook > header tab:checked {{ color: {}; font-weight: 600; box-shadow: inset 0 -2px {}; }}",
                        p.textPrimary.css(), p.inverseFill.css()));
  return rules.take();
}

std::string listRules(const AppTheme& t) {
  const AppPalette& p = t.palette;
  Rules rules;
  // Transparent rows let the card or ground beneath show through.
  rules.add(fmt::format("list, list row {{ background-color: transparent; color: {}; }}", p.textPrimary.css()));
  rules.add(fmt::format("list row image {{ color: {}; }}", p.textMuted.css()));
  // This string does not pass through fmt::format, so its braces are single; doubled ones would
  // reach the sheet as they are. The title sets no colour and inherits the row's.
  rules.add(".qv-list-row-title { font-size: 13.5px; }");
  rules.add(fmt::format(".qv-list-row-subtitle {{ font-size: 12.5px; color: {}; }}", p.textMuted.css()));
  return rules.take();
}

// Snack bars of native widgets (the kit's toasts carry their own look).
std::string snackBarRules(const AppTheme& t) {
  const AppPalette& p = t.palette;
  Rules rules;
  // The pair is inverted against the screens, with the text colour as the ground, so the bar
  // stands out without a border or shadow.
  rules.add(fmt::format(".qv-snack-bar {{ background-color: {}; color: {}; border-radius: 14px; }}",
                        p.textPrimary.css(), p.background.css()));
  return rules.take();
}

// A tinted card in the notice's status colour.
std::string noticeCardRules(const AppTheme& t) {
  const AppPalette& p = t.palette;
  Rules rules;
  // The name completes the class names, so "danger" yields ".qv-notice-danger"; a further status
  // needs an entry here to get its tint. The first pair spells out its type because the bare
  // braces after it take theirs from it.
  for (const auto& [name, colour] : {std::pair<const char*, Argb>{"danger", p.danger}, {"warning", p.warning},
                                     {"success", p.success}}) {
    rules.add(
        fmt::format(".qv-notice-card.qv-notice-{} {{ background-color: {}; border: 1px solid {}; border-radius: 20px; }}",
                    name, colour.withAlpha(alphaOf(0.08)).css(), colour.withAlpha(alphaOf(0.28)).css()));
    // The name occurs twice, hence the numbered placeholders, which fmt does not allow to be mixed
    // with plain ones. Title and icon use the full colour, while the card above uses it at alpha
    // 20 for the ground (0.08 * 255 + 0.5 = 20.9) and 71 for the edge (0.28 * 255 + 0.5 = 71.9).
    rules.add(fmt::format(".qv-notice-{0} .qv-notice-title, .qv-notice-{0} .qv-notice-icon {{ color: {1}; }}", name,
                          colour.css()));
  }
  return rules.take();
}

// Role colours for painters and the error container.
std::string roleColourRules(const AppTheme& t) {
  // These colours come from the theme's colour scheme and not from its palette, so changing the
  // palette's danger colour does not by itself change them here.
  const ColorScheme& c = t.colors;
  Rules rules;
  rules.add(fmt::format(".qv-error-container {{ background-color: {}; color: {}; }}", c.errorContainer.css(),
                        c.onErrorContainer.css()));
  rules.add(fmt::format(".qv-on-error {{ color: {}; }}", c.onError.css()));
  return rules.take();
}

}  // namespace qv::sheet
