/*
 * Shows a one-time code as a row of drawn boxes while an invisible GTK entry laid over them takes
 * the keys, the focus and the pointer. Inserted text passes through onInsertText(), which formats
 * and cuts it; the buffer's change then reaches onTextChanged(), which reports the edit and a
 * completed code. rebuild() works out the active box and the hint from the options, the focus and
 * the buffer, and the option setters end with it. Clipboard work runs as tracked futures, started
 * by a paste and, in digits mode, by the first mapping and the window's return to the front.
 */
#include "auth/controls/code_input.h"

#include <fmt/format.h>
#include <gtkmm/menuitem.h>
#include <gtkmm/window.h>
#include <pangomm/layout.h>

#include <algorithm>
#include <cmath>
#include <utility>

#include "auth/controls/auth_texts.h"
#include "platform/text/text.h"
#include "platform/async/launch.h"
#include "ui/kit/code_caret_blink.h"
#include "ui/kit/fonts.h"
#include "ui/kit/motion.h"
#include "ui/kit/notice_card.h"

namespace qv {

namespace {
// Room kept on every side of the row for the active box's halo. The size requests add it twice and
// metrics() takes it off again, so the three must change together.
constexpr double kHalo = 3.0;
constexpr double kRadius = 10.0;
// Counts code points, the same unit as limitCodeLength() and the drawing, so a count can serve as
// a box index.
std::size_t charCount(const std::string& s) { return static_cast<std::size_t>(g_utf8_strlen(s.c_str(), -1)); }
}  // namespace

// The drawn row of boxes; its height follows its width through the box metrics.
class CodeInput::Boxes : public Gtk::DrawingArea {
 public:
  explicit Boxes(CodeInput& input) : input_(input) { set_hexpand(true); }

 protected:
  Gtk::SizeRequestMode get_request_mode_vfunc() const override { return Gtk::SIZE_REQUEST_HEIGHT_FOR_WIDTH; }
  void get_preferred_width_vfunc(int& minimum, int& natural) const override {
    const int n = input_.options_.length;
    // A width of 0 forces the smallest boxes, 26 px. Six of them in threes need 6 * 26 + 16 + 4 *
    // 7 + 6 = 206.
    minimum = static_cast<int>(std::ceil(CodeBoxMetrics::forWidth(0, n, input_.options_.groupSize)
                                             .rowWidth(n, input_.options_.groupSize) + 2 * kHalo));
    natural = std::max(minimum, 360);
  }
  void get_preferred_height_for_width_vfunc(int width, int& minimum, int& natural) const override {
    minimum = natural = static_cast<int>(std::ceil(
        CodeBoxMetrics::forWidth(width, input_.options_.length, input_.options_.groupSize).boxHeight + 2 * kHalo));
  }
  void get_preferred_height_vfunc(int& minimum, int& natural) const override {
    get_preferred_height_for_width_vfunc(360, minimum, natural);
  }

  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override {
    const AppPalette& p = paletteOf(*this);
    const CodeInput& in = input_;
    const int n = in.options_.length;
    const int group = in.options_.groupSize;
    const CodeBoxMetrics m = in.metrics();
    const double rowWidth = m.rowWidth(n, group);
    double x = (get_allocated_width() - rowWidth) / 2;
    const double y = (get_allocated_height() - m.boxHeight) / 2;
    // May hold more characters than there are boxes if the controller's owner put them there; the
    // loop draws the first n only.
    const std::u32string chars = text::toCodePoints(in.controller_->get_text().raw());
    const bool enabled = in.options_.enabled;
    // One animation value serves the whole row, because at most one box is active at a time.
    const double grow = in.activeAnim_->value();
    for (int j = 0; j < n; ++j) {
      const bool active = in.boxActive(j);
      const bool filled = j < static_cast<int>(chars.size());
      Argb border = p.border;
      if (enabled) {
        // The error colour wins over the active and filled ones, and the halo is left out with it.
        // A disabled field keeps the plain border even with an error.
        if (in.options_.errorHighlight) {
          border = p.danger;
        } else if (active) {
          border = lerpArgb(p.borderStrong, p.inverseFill, grow);
        } else if (filled) {
          border = p.borderStrong;
        }
      }
      const double width = active ? 1.0 + grow : 1.0;
      if (active && !in.options_.errorHighlight && grow > 0) {
        roundedRectPath(cr, x - kHalo, y - kHalo, m.boxWidth + 2 * kHalo, m.boxHeight + 2 * kHalo, kRadius + kHalo);
        setSourceArgb(cr, scaleAlpha(p.overlay, grow));
        cr->fill();
      }
      roundedRectPath(cr, x, y, m.boxWidth, m.boxHeight, kRadius);
      setSourceArgb(cr, p.surfaceRaised);
      cr->fill();
      // The path is moved in by half the line width, so the stroke stays within the box while it
      // grows from 1 to 2 px.
      roundedRectPath(cr, x + width / 2, y + width / 2, m.boxWidth - width, m.boxHeight - width, kRadius - width / 2);
      setSourceArgb(cr, border);
      cr->set_line_width(width);
      cr->stroke();
      if (filled) {
        std::string ch;
        text::appendUtf8(ch, chars[j]);
        auto layout = create_pango_layout("");
        const Argb colour = enabled ? p.textPrimary : p.textMuted;
        // Pango markup takes the size in 1024ths of a point: a box 52 wide gives 19.5 points,
        // written as 19968. The character is escaped because a controller handed over with text in
        // it may hold "&" or "<", which would break the markup.
        layout->set_markup(fmt::format("<span font_family=\"{}\" size=\"{}\" weight=\"700\">{}</span>", kMonoFontFamily,
                                       static_cast<int>(m.boxWidth / 2 * 0.75 * PANGO_SCALE),
                                       Glib::Markup::escape_text(ch).raw()));
        int tw = 0, th = 0;
        layout->get_pixel_size(tw, th);
        setSourceArgb(cr, colour);
        cr->move_to(x + (m.boxWidth - tw) / 2, y + (m.boxHeight - th) / 2);
        layout->show_in_cairo_context(cr);
      } else if (active) {
        const double h = 0.42 * m.boxHeight;
        // Drawn only in an empty active box. With a full code the active box is the last one,
        // which is filled, so no caret appears.
        setSourceArgb(cr, scaleAlpha(p.inverseFill, in.caret_->value()));
        cr->rectangle(x + m.boxWidth / 2 - 1, y + (m.boxHeight - h) / 2, 2, h);
        cr->fill();
      }
      x += m.boxWidth;
      if (j + 1 < n) {
        if (codeGroupBoundaryAfter(j, n, group)) {
          setSourceArgb(cr, p.textFaint);
          // The dash is 8 wide in a group gap of 16, which leaves 4 on either side.
          cr->rectangle(x + (m.groupGap - 8) / 2, y + m.boxHeight / 2 - 1, 8, 2);
          cr->fill();
          x += m.groupGap;
        } else {
          x += m.gap;
        }
      }
    }
    return true;
  }

 private:
  CodeInput& input_;
};

CodeInput::CodeInput(CodeInputOptions options)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0),
      options_(std::move(options)),
      tvFormatter_([this] {
        flashRejectedInput(
            flash_, options_.rejectedHint.has_value(), [this] { return get_mapped(); }, [this] { rebuild(); });
      }),
      hintLabel_("", PaletteTextStyle{.size = 13.5, .colour = &AppPalette::warning}) {
  set_name("CodeInput");
  // At least one box, settled before anything reads the length: boxActive() uses length - 1 as an
  // index, and the casts to std::size_t would turn a negative length into a huge one.
  options_.length = std::max(options_.length, 1);
  g_weak_ref_init(&window_, nullptr);
  controller_ = options_.controller ? options_.controller : Gtk::EntryBuffer::create();
  // Text already in the controller counts as known, so it is not reported as an edit later.
  lastText_ = controller_->get_text();

  // Comes before the two animation controllers, which are built on this widget.
  boxes_ = std::make_unique<Boxes>(*this);
  caret_ = std::make_unique<anim::AnimationController>(*boxes_, anim::AnimationController::Options{.value = 1.0});
  activeAnim_ = std::make_unique<anim::AnimationController>(*boxes_, anim::AnimationController::Options{.duration = kBoxAnimation});
  caret_->signalValueChanged().connect([this] { boxes_->queue_draw(); });
  activeAnim_->signalValueChanged().connect([this] { boxes_->queue_draw(); });

  entry_.set_buffer(controller_);
  entry_.get_style_context()->add_class("qv-code-entry");
  entry_.set_has_frame(false);
  // Fully transparent but still shown, so GTK goes on sending it keys, input method text and
  // clicks.
  entry_.set_opacity(0.0);
  entry_.set_width_chars(1);
  // No limit in GTK itself: onInsertText() cuts after formatting, so the separators in "12-34-56"
  // do not use up places in a six-digit code.
  entry_.set_max_length(0);
  entry_.set_input_purpose(options_.digitsOnly ? Gtk::INPUT_PURPOSE_DIGITS : Gtk::INPUT_PURPOSE_FREE_FORM);
  entry_.set_input_hints(Gtk::INPUT_HINT_NO_SPELLCHECK | Gtk::INPUT_HINT_NO_EMOJI |
                         (options_.digitsOnly ? Gtk::INPUT_HINT_NONE : Gtk::INPUT_HINT_UPPERCASE_CHARS));
  entry_.set_halign(Gtk::ALIGN_FILL);
  entry_.set_valign(Gtk::ALIGN_FILL);
  overlay_.add(*boxes_);
  overlay_.add_overlay(entry_);
  overlay_.set_overlay_pass_through(entry_, false);

  hintSpace_.set_size_request(-1, kHintSpace);
  hintLabel_.set_justify(Gtk::JUSTIFY_CENTER);
  hintLabel_.set_line_wrap(true);
  hintLabel_.set_margin_top(10);
  hintStack_.set_transition_type(Gtk::STACK_TRANSITION_TYPE_CROSSFADE);
  hintStack_.add(hintSpace_, "space");
  hintStack_.add(hintLabel_, "hint");
  // Lets the height follow the visible child, with the change of size animated; otherwise the
  // empty space would be as tall as the hint.
  hintStack_.set_vhomogeneous(false);
  hintStack_.set_interpolate_size(true);

  pack_start(overlay_, Gtk::PACK_SHRINK);
  pack_start(hintStack_, Gtk::PACK_SHRINK);
  show_all_children();

  // The false puts the handler before GTK's own, which is what lets it stop the insertion.
  entry_.signal_insert_text().connect(sigc::mem_fun(*this, &CodeInput::onInsertText), false);
  // Listens to the buffer, not the entry, so deletions and texts set by another holder of the
  // controller are noticed as well.
  textConnection_ = controller_->property_text().signal_changed().connect([this] { onTextChanged(); });
  entry_.signal_activate().connect([this] { onActivate(); });
  entry_.signal_focus_in_event().connect([this](GdkEventFocus*) {
    updateCaret();
    rebuild();
    return false;
  });
  entry_.signal_focus_out_event().connect([this](GdkEventFocus*) {
    updateCaret();
    rebuild();
    return false;
  });
  // The field's own paste and menu never run: the paste and the menu of the code input do.
  g_signal_connect(entry_.gobj(), "paste-clipboard", G_CALLBACK(+[](GtkEntry* e, gpointer self) {
                     g_signal_stop_emission_by_name(e, "paste-clipboard");
                     static_cast<CodeInput*>(self)->paste();
                   }),
                   this);
  entry_.signal_button_press_event().connect(
      [this](GdkEventButton* event) {
        if (event->type == GDK_BUTTON_PRESS && event->button == 3) {
          openContextMenu(reinterpret_cast<GdkEvent*>(event));
          return true;
        }
        if (event->type == GDK_2BUTTON_PRESS || event->type == GDK_3BUTTON_PRESS) return true;  // no selection
        return false;
      },
      false);
  entry_.signal_popup_menu().connect(
      [this] {
        openContextMenu(nullptr);
        return true;
      },
      false);
  longPress_ = Gtk::GestureLongPress::create(entry_);
  // A long press with the mouse opens the menu too, not just one on a touch screen.
  longPress_->set_touch_only(false);
  longPress_->signal_pressed().connect([this](double, double) { openContextMenu(nullptr); });

  // The English word is a placeholder, as the control has no localization scope yet;
  // openContextMenu() sets the right one.
  auto* pasteItem = Gtk::manage(new Gtk::MenuItem(std::string(authTexts.en.paste)));
  pasteItem->set_name("CodeInputPaste");
  pasteItem->signal_activate().connect([this] { paste(); });
  menu_.append(*pasteItem);
  menu_.show_all();
  menu_.hide();
  menu_.attach_to_widget(*this);

  // The value equals the stored one, so this counts as no change: it only brings the entry's
  // sensitivity and focusability in line with the options.
  setEnabled(options_.enabled);
  rebuild();
}

CodeInput::~CodeInput() {
  alive_.invalidate();
  // The timer goes before the widgets, since the flash was given a callback that runs rebuild().
  flash_.timer.cancel();
  closeCodeContextMenu();
  if (menu_.get_attach_widget()) menu_.detach();
  // Reads window_, so it must run before the weak reference is cleared.
  unfollowWindow();
  g_weak_ref_clear(&window_);
  // The controller may be shared and outlive this control; its next change would otherwise call
  // into a destroyed object.
  textConnection_.disconnect();
}

Gtk::DrawingArea& CodeInput::boxes() { return *boxes_; }

CodeBoxMetrics CodeInput::metrics() const {
  const int width = boxes_->get_allocated_width();
  // GTK reports a width of 1 before the first layout. Infinity then selects the default width of
  // 360.
  return CodeBoxMetrics::forWidth(width > 1 ? width - 2 * kHalo : std::numeric_limits<double>::infinity(),
                                  options_.length, options_.groupSize);
}

bool CodeInput::boxActive(int j) const {
  if (!entry_.has_focus() || !options_.enabled) return false;
  const int t = static_cast<int>(charCount(controller_->get_text()));
  // The active box is the next one to fill: with three of six characters it is box 3, counted from
  // 0. A full code keeps the last box, 5, active, so the focus stays visible.
  return j == t || (t == options_.length && j == options_.length - 1);
}

void CodeInput::setEnabled(bool enabled) {
  const bool changed = enabled != options_.enabled;
  // Read before set_sensitive(false) below, which takes the focus away from the entry.
  if (changed && !enabled) refocusWhenEnabled_ = entry_.has_focus();
  options_.enabled = enabled;
  entry_.set_sensitive(enabled);
  entry_.set_can_focus(enabled);
  if (changed && enabled && std::exchange(refocusWhenEnabled_, false)) {
    // Disabled while it had the focus (a code on its way to the service), the field lost it to
    // nothing: typing and Backspace on the refused, cleared code go to it again at once, unless
    // the user has put the focus somewhere else meanwhile.
    auto* top = dynamic_cast<Gtk::Window*>(get_toplevel());
    // A null focus means nothing else has taken it. Selecting the text here would let the next key
    // replace all of it.
    if (top != nullptr && top->get_focus() == nullptr) entry_.grab_focus_without_selecting();
  }
  if (!enabled) closeCodeContextMenu();
  if (changed) updateCaret();
  rebuild();
}

void CodeInput::setErrorHighlight(bool error) {
  options_.errorHighlight = error;
  rebuild();
}

void CodeInput::setRejectedHint(std::optional<std::string> hint) {
  options_.rejectedHint = std::move(hint);
  rebuild();
}

std::string CodeInput::format(const std::string& text) const {
  // The formatter may call back into the rejection flash, so in letters mode this can change the
  // hint besides returning text. The length is not cut here.
  return options_.digitsOnly ? digitsOnly(text) : tvFormatter_.formatEditUpdate(controller_->get_text().raw(), text);
}

std::optional<std::string> CodeInput::extractPastedCode(const std::string& text) const {
  // The qv:: is needed: the plain name would find this member and not the free function.
  return qv::extractPastedCode(text, static_cast<std::size_t>(options_.length), options_.digitsOnly);
}

std::string CodeInput::formatCodeText(const std::string& text) const {
  // A paste is one edit of an empty field: it may warn about refused characters like typing.
  return format(text);
}

// Works out the text as it would be after the insertion, then formats and cuts it. In a six-digit
// field holding "12", a "3" passes untouched, "3-4" replaces the text with "1234", and "a" gives
// "12" again, so nothing is inserted.
void CodeInput::onInsertText(const Glib::ustring& inserted, int* position) {
  // set_text() below emits insert-text again; its text is already formatted and must go through as
  // it is.
  if (formatting_) return;
  const std::string old = controller_->get_text();
  const long chars = static_cast<long>(charCount(old));
  const long pos = std::clamp(static_cast<long>(*position), 0L, chars);
  // GTK counts the position in characters, while std::string is cut in bytes.
  const std::size_t at = static_cast<std::size_t>(g_utf8_offset_to_pointer(old.c_str(), pos) - old.c_str());
  const std::string naive = old.substr(0, at) + inserted.raw() + old.substr(at);
  const std::string result = limitCodeLength(format(naive), static_cast<std::size_t>(options_.length));
  if (result == naive) return;
  // Stops GTK from adding the raw text, both when nothing is accepted and when the result is set
  // instead.
  g_signal_stop_emission_by_name(entry_.gobj(), "insert-text");
  if (result == old) return;
  formatting_ = true;
  entry_.set_text(result);
  formatting_ = false;
  // Characters may have been dropped or cut, so the old position no longer fits; the cursor goes
  // to the end, and the caller learns the same place through position.
  const int end = static_cast<int>(charCount(result));
  entry_.set_position(end);
  *position = end;
}

void CodeInput::onTextChanged() {
  updateCaret();
  const std::string now = controller_->get_text();
  if (now != lastText_) {
    const std::size_t before = charCount(lastText_);
    const std::size_t after = charCount(now);
    // Stored before the callbacks, so one that changes the text, for instance by clearing it, is
    // compared with the current value when it re-enters here.
    lastText_ = now;
    // Only growing text takes the hint away; a deletion leaves it up. rebuild() below makes the
    // change visible.
    if (after > before && flash_.visible) flash_.visible = false;
    if (options_.onChanged) options_.onChanged(now);
    const auto n = static_cast<std::size_t>(options_.length);
    // Completion is reported on the step from shorter to full: five to six characters counts, one
    // full code replaced directly by another does not.
    if (after == n && before < n && options_.onCompleted) options_.onCompleted(now);
  }
  rebuild();
}

void CodeInput::onActivate() {
  const std::string now = controller_->get_text();
  // Enter reports a full code again even though it has not changed, so the same code can be
  // submitted a second time.
  if (charCount(now) == static_cast<std::size_t>(options_.length) && options_.onCompleted) options_.onCompleted(now);
}

void CodeInput::updateCaret() {
  // Takes all facts afresh, so each place that changes the focus, the text, the enabled state or
  // the animation setting has to call this.
  updateCodeCaretBlink(*caret_, CodeCaretFacts{.hasFocus = entry_.has_focus(),
                                               .enabled = options_.enabled,
                                               .textLength = charCount(controller_->get_text()),
                                               .codeLength = static_cast<std::size_t>(options_.length),
                                               .animationsDisabled = animationsOff_});
}

void CodeInput::rebuild() {
  int active = -1;
  for (int j = 0; j < options_.length; ++j)
    if (boxActive(j)) active = j;
  // rebuild() runs on many events; without this test each of them would start the box's growth
  // over again.
  if (active != activeBox_) {
    activeBox_ = active;
    if (active >= 0) {
      // The newly active box grows its border and halo along the ease-out curve.
      activeAnim_->setValue(0.0);
      activeAnim_->animateTo(1.0, std::chrono::duration_cast<std::chrono::milliseconds>(motionDuration(*this, kBoxAnimation)),
                             anim::curves::easeOut);
    }
  }
  const bool showHint = rejectedHintShown();
  // Dereferences the optional, so rejectedHintShown() must be true only while a hint is set. When
  // the hint goes, the label keeps its words and fades out with them.
  if (showHint) hintLabel_.setText(*options_.rejectedHint);
  hintStack_.set_transition_duration(
      static_cast<guint>(std::chrono::duration_cast<std::chrono::milliseconds>(motionDuration(*this, kHintFade)).count()));
  hintStack_.set_visible_child(showHint ? static_cast<Gtk::Widget&>(hintLabel_) : static_cast<Gtk::Widget&>(hintSpace_));
  boxes_->queue_draw();
}

void CodeInput::openContextMenu(const GdkEvent* trigger) {
  if (!options_.enabled) return;
  entry_.grab_focus();
  // The label is set at each opening, because the scope and its language are not known when the
  // item is made.
  if (auto* item = dynamic_cast<Gtk::MenuItem*>(menu_.get_children().front()))
    item->set_label(std::string(authTextsOf(*this).paste));
  // With a null trigger, from the keyboard or a long press, GTK falls back to the current event.
  menu_.popup_at_pointer(trigger);
}

void CodeInput::closeCodeContextMenu() {
  if (menu_.get_visible()) menu_.popdown();
}

void CodeInput::paste() { track(pasteCodeFromClipboard(*this)); }

void CodeInput::track(async::Future<void> work) {
  // Finished work is dropped only when new work arrives, which is why clipboardBusy() checks each
  // future and not just whether the list is empty.
  std::erase_if(clipboardWork_, [](const async::Future<void>& f) { return f.isReady(); });
  if (!work.isReady()) clipboardWork_.push_back(work);
  async::spawn(work);
}

bool CodeInput::clipboardBusy() const {
  return std::any_of(clipboardWork_.begin(), clipboardWork_.end(), [](const async::Future<void>& f) { return !f.isReady(); });
}

void CodeInput::setCodeInputText(const std::string& code) { qv::setCodeInputText(*this, code); }

void setCodeInputText(CodeInput& input, const std::string& code) {
  // Goes through onInsertText() like typing, so the text is formatted and cut. If it completes the
  // code, onCompleted has already run when the cursor is placed below.
  input.entry().set_text(code);
  const int end = static_cast<int>(charCount(code));
  input.entry().select_region(end, end);
  input.entry().set_position(end);
  input.entry().grab_focus_without_selecting();
}

void CodeInput::on_map() {
  Gtk::Box::on_map();
  // The field always takes the focus when it is shown.
  if (options_.enabled) entry_.grab_focus_without_selecting();
  updateCaret();
  // The first look at the clipboard, once the field is on its display: a code already there
  // is never filled in by itself.
  if (options_.digitsOnly && !snapshotTaken_) {
    // Set before the work starts and never reset here, so hiding and showing the field again takes
    // no second snapshot.
    snapshotTaken_ = true;
    track(snapshotClipboardCode(*this, watch_));
  }
}

void CodeInput::on_style_updated() {
  Gtk::Box::on_style_updated();
  animationsOff_ = animationsDisabled(*this);
  updateCaret();
}

void CodeInput::on_hierarchy_changed(Gtk::Widget* previousToplevel) {
  Gtk::Box::on_hierarchy_changed(previousToplevel);
  animationsOff_ = animationsDisabled(*this);
  updateCaret();
  GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(gobj()));
  // The topmost ancestor need not be a window: a control taken out of its window gives null here,
  // which ends the following.
  followWindow(GTK_IS_WINDOW(top) ? GTK_WINDOW(top) : nullptr);
}

void CodeInput::unfollowWindow() {
  // The weak reference does not keep the window alive. g_weak_ref_get() returns a strong reference
  // that must be released, or null once the window is gone, and its handlers with it.
  if (auto* window = static_cast<GObject*>(g_weak_ref_get(&window_))) {
    if (windowHandler_) g_signal_handler_disconnect(window, windowHandler_);
    g_object_unref(window);
  }
  windowHandler_ = 0;
  g_weak_ref_set(&window_, nullptr);
}

void CodeInput::followWindow(GtkWindow* window) {
  if (auto* current = static_cast<GObject*>(g_weak_ref_get(&window_))) {
    g_object_unref(current);
    // The same window keeps its handler; connecting again would run onWindowNotify() twice per
    // change. The pointer is only compared after the unref, not followed.
    if (current == G_OBJECT(window)) return;
  }
  unfollowWindow();
  // Letters mode follows no window, as nothing is filled in from the clipboard by itself there.
  if (!window || !options_.digitsOnly) return;
  g_weak_ref_set(&window_, window);
  // The starting state decides what counts as a return: a field placed in an inactive window
  // treats the first activation as one.
  windowActive_ = gtk_window_is_active(window);
  windowHandler_ = g_signal_connect(window, "notify::is-active", G_CALLBACK(&CodeInput::onWindowNotify), this);
}

void CodeInput::onWindowNotify(GObject* window, GParamSpec*, gpointer self) {
  auto* input = static_cast<CodeInput*>(self);
  const bool active = gtk_window_is_active(GTK_WINDOW(window));
  // Only the step from inactive to active counts, so a repeated notification starts no second look
  // at the clipboard.
  const bool returned = active && !input->windowActive_;
  input->windowActive_ = active;
  // The window came back to the front: a code copied meanwhile may fill the empty field.
  if (returned) input->track(fillCodeFromClipboardOnResume(*input, input->watch_));
}

}  // namespace qv
