#pragma once
// The advanced screen's own controls: the DNS resolver chip and the dialog that makes a noise
// packet.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <gtkmm/entry.h>

#include "core/config/values/core_tweaks.h"
#include "platform/anim/animation_controller.h"
#include "platform/async/future.h"
#include "ui/kit/buttons.h"
#include "ui/kit/palette_text.h"

namespace qv {

class ChoiceRowBase;
struct AdvancedTexts;

// A stadium chip: filled in inverseFill and labelled in onInverse while selected, otherwise
// overlay with a 1 px border and the label in textPrimary; hovered or focused it takes a 7 %
// tint of its label colour, 12 % while pressed; each change of look eases over 200 ms. A tap
// runs the action (no pulse).
class DnsChoiceChip : public KitButton {
 public:
  DnsChoiceChip(std::string label, bool selected, std::function<void()> action);
  ~DnsChoiceChip() override;
  void setSelected(bool selected);
  bool selected() const { return selected_; }
  const std::string& labelText() const { return label_.plainText(); }

 protected:
  void refreshLook() override;
  void on_style_updated() override;

 private:
  // The colours drawn: fill, label and outline.
  struct Colours {
    Argb fill;
    Argb ink;
    Argb outline;
  };
  Colours target() const;
  void draw(const Colours& colours);

  PaletteLabel label_;
  bool selected_;
  std::optional<Colours> from_;
  std::optional<Colours> to_;
  std::optional<Colours> shown_;
  std::unique_ptr<anim::AnimationController> ease_;
};

// The chip labels of the resolvers, in member order ("Custom" by the text table).
std::string dnsPresetLabel(DnsProvider provider, const AdvancedTexts& texts);

// The "Add noise" dialog's content: its type, packet and delay, checked on every keystroke and
// type change; Add only while both pass. Exposed for tests, which drive it through the screen.
class AddNoiseDialog : public Gtk::Box {
 public:
  AddNoiseDialog(const AdvancedTexts& texts, std::function<void(std::optional<NoiseEntry>)> close);
  ~AddNoiseDialog() override;

  NoiseType type() const { return type_; }
  void setType(NoiseType type);
  Gtk::Entry& packetEntry() { return packet_; }
  Gtk::Entry& delayEntry() { return delay_; }
  DialogActionButton& addButton() { return *add_; }
  Gtk::Button& cancelButton() { return *cancel_; }
  ChoiceRowBase* typeChoice() { return typeChoice_; }
  bool showsPacketError() const { return packetError_.get_visible(); }
  const PaletteLabel& packetErrorLabel() const { return packetError_; }
  bool showsDelayError() const { return delayError_.get_visible(); }

 private:
  void revalidate();
  void buildTypeChoice();

  const AdvancedTexts& texts_;
  std::function<void(std::optional<NoiseEntry>)> close_;
  NoiseType type_ = NoiseType::rand;
  Gtk::Box typeBox_{Gtk::ORIENTATION_VERTICAL};
  ChoiceRowBase* typeChoice_ = nullptr;
  PaletteLabel packetLabel_;
  Gtk::Entry packet_;
  PaletteLabel packetError_;
  PaletteLabel delayLabel_;
  Gtk::Entry delay_;
  PaletteLabel delayError_;
  DialogActionButton* cancel_ = nullptr;
  DialogActionButton* add_ = nullptr;
  std::function<void()> addAction_;
  sigc::connection pendingChoice_;
};

// Opens the dialog over the window of `context`; none when cancelled or dismissed.
async::Future<std::optional<NoiseEntry>> showAddNoiseDialog(const Gtk::Widget& context, const AdvancedTexts& texts);

}  // namespace qv
