// The screens' own classes. Each screen's rules sit over the component rules: a button rule
// narrows the plain button selector by the screen's class, and the entry rules follow the
// component's entry rules, so the screen's look wins wherever both style the same node.
#include "shell/theme/theme_sheet.h"
#include "ui/kit/fonts.h"

namespace qv::sheet {

namespace {

// The plain buttons of the class (".qv-auth-plain"), with a state (":hover") when given.
std::string plainButtonsOf(const char* cls, const char* state = "") {
  // cls must bring its own dot and no leading space, as a space would select descendants of the
  // button. The class raises the weight from five classes to six, and a state such as ":hover" to
  // seven, so the result beats the plain rule, and with a state also the plain hover rule.
  return plainButton() + cls + state;
}

}  // namespace

// The parameter is unnamed because these rules use no theme colour; it stays so that the function
// fits the Area table in themeCss.
std::string signInRules(const AppTheme&) {
  Rules rules;
  rules.add(plainButtonsOf(".qv-auth-plain") +
            " { background: none; background-color: transparent; border: none; box-shadow: none; "
            "text-shadow: none; -gtk-icon-shadow: none; padding: 0; min-height: 0; min-width: 0; "
            "outline-offset: 2px; }");
  // The plain hover rule weighs as much as the rule above, which beats it just by coming later.
  // With the state added this one outranks the hover tint whatever the order.
  rules.add(plainButtonsOf(".qv-auth-plain", ":hover") + " { background: none; background-color: transparent; }");
  rules.add("entry.qv-auth-entry { border: none; background: none; background-color: transparent; box-shadow: none; "
            "padding: 13px 0; min-height: 0; }");
  // The component's "entry.error:focus" outweighs the rule above and would bring a border back.
  // This selector equals it in weight and wins by coming later.
  rules.add("entry.qv-auth-entry:focus { border: none; }");
  // Zero opacity hides the entry but leaves it in the layout, so it can still hold the focus and
  // take the typed code.
  rules.add("entry.qv-code-entry { border: none; background: none; background-color: transparent; box-shadow: none; "
            "padding: 0; min-height: 0; color: transparent; caret-color: transparent; opacity: 0; }");
  return rules.take();
}

std::string techLogRules(const AppTheme& t) {
  const AppPalette& p = t.palette;
  // The level filter's segments are radio buttons drawn as buttons.
  const std::string segment = ".qv-techlog-filter " + plainButton();
  Rules rules;
  rules.add(fmt::format(".qv-techlog {{ background-color: {}; }}", p.background.css()));
  rules.add(fmt::format(".qv-techlog-title {{ color: {}; font-size: 20px; font-weight: 600; }}", p.textPrimary.css()));
  rules.add(fmt::format(".qv-techlog-status {{ color: {}; }}", p.textSecondary.css()));
  rules.add(fmt::format("{} {{ background-image: none; background-color: {}; color: {}; border: 1px solid {}; "
                        "box-shadow: none; text-shadow: none; padding: 4px 12px; transition: none; }}",
                        segment, p.surface.css(), p.textSecondary.css(), p.border.css()));
  // Labels are coloured directly here, so the checked button's own colour would not reach them by
  // inheritance; that is why the checked state has a label rule of its own below.
  rules.add(fmt::format(".qv-techlog-filter button label {{ color: {}; }}", p.textSecondary.css()));
  rules.add(fmt::format("{}:checked {{ background-color: {}; border-color: {}; }}", segment, p.inverseFill.css(),
                        p.inverseFill.css()));
  rules.add(fmt::format(".qv-techlog-filter button:checked label {{ color: {}; font-weight: 600; }}",
                        p.onInverse.css()));
  rules.add(plainButtonsOf(".qv-techlog-control") +
            " { background-image: none; background-color: transparent; border: none; box-shadow: none; "
            "text-shadow: none; padding: 4px 8px; border-radius: 10px; transition: none; }");
  rules.add(fmt::format("button.qv-techlog-control label {{ color: {}; }}", p.textPrimary.css()));
  // Replaces the faint hover tint of the plain buttons with surfaceHigh.
  rules.add(fmt::format("{} {{ background-color: {}; }}", plainButtonsOf(".qv-techlog-control", ":hover"),
                        p.surfaceHigh.css()));
  rules.add(fmt::format("button.qv-techlog-control:disabled label {{ color: {}; }}", p.textFaint.css()));
  // Equal in weight to the hover rule above and placed after it, so a disabled control stays
  // transparent under the pointer. Moving it up would let the hover fill show.
  rules.add(plainButtonsOf(".qv-techlog-control", ":disabled") + " { background-color: transparent; }");
  rules.add(fmt::format(".qv-techlog-list {{ background-color: {}; border: 1px solid {}; border-radius: 12px; }}",
                        p.surface.css(), p.border.css()));
  rules.add(fmt::format(".qv-techlog-list treeview.view {{ background-color: {}; color: {}; }}", p.surface.css(),
                        p.textPrimary.css()));
  // The view rule above outweighs the common "*:selected" rule, so without this line a selected
  // row would look like the others. The text keeps textPrimary.
  rules.add(fmt::format(".qv-techlog-list treeview.view:selected {{ background-color: {}; }}", p.surfaceHigh.css()));
  rules.add(fmt::format(".qv-techlog-empty {{ color: {}; }}", p.textMuted.css()));
  return rules.take();
}

std::string notificationsMenuRules(const AppTheme& t) {
  const AppPalette& p = t.palette;
  Rules rules;
  // The class outweighs the bare popover of menuRules, so the stronger border replaces the common
  // one, while the 14px radius still comes from there.
  rules.add(fmt::format("popover.qv-notifications-menu {{ background-color: {}; border: 1px solid {}; }}",
                        p.surfaceRaised.css(), p.borderStrong.css()));
  return rules.take();
}

std::string settingsFieldRules(const AppTheme& t) {
  const AppPalette& p = t.palette;
  Rules rules;
  rules.add(fmt::format(
      "entry.qv-field {{ font-family: {}; font-size: 13.5px; color: {}; caret-color: {}; background: none; "
      "background-color: transparent; box-shadow: none; border: 1px solid {}; border-radius: 14px; "
      "padding: 8px 10px; min-height: 0; }}",
      textFontFamilies(), p.textPrimary.css(), p.textPrimary.css(), p.border.css()));
  // Sets the colour alone. The field's 1px border already wins over the component's 1.4px focus
  // border by its later place, so the width does not change with focus.
  rules.add(fmt::format("entry.qv-field:focus {{ border-color: {}; }}", p.textMuted.css()));
  // Naming the focused state as well lifts the error colour above the focus rule without depending
  // on order.
  rules.add(fmt::format("entry.qv-field.qv-field-error, entry.qv-field.qv-field-error:focus {{ border-color: {}; }}",
                        p.danger.css()));
  rules.add(fmt::format("entry.qv-field selection {{ background-color: {}; color: {}; }}", p.inverseFill.css(),
                        p.onInverse.css()));
  return rules.take();
}

std::string routingEditorRules(const AppTheme& t) {
  const AppPalette& p = t.palette;
  Rules rules;
  rules.add(fmt::format(
      "entry.qv-category-name {{ font-family: {}; font-size: 18px; font-weight: 700; color: {}; background: none; "
      "background-color: transparent; box-shadow: none; border: none; border-bottom: 1px solid transparent; "
      "border-radius: 0; padding: 4px 0; min-height: 0; }}",
      textFontFamilies(), p.textPrimary.css()));
  // The unfocused field keeps a transparent 1px line in place, so its lower edge has room reserved
  // before any colour shows. In that rule "border: none" has to precede border-bottom, or it would
  // clear the line.
  rules.add(fmt::format("entry.qv-category-name:focus {{ border-bottom: 2px solid {}; }}", p.textPrimary.css()));
  // As heavy as the focus rule and later, so an empty name shows this 1px line with or without
  // focus.
  rules.add(fmt::format("entry.qv-category-name.qv-category-name-empty {{ border-bottom: 1px solid {}; }}",
                        p.border.css()));
  return rules.take();
}

}  // namespace qv::sheet
