#pragma once
// The large round control of the home: the one place where the user starts and stops the
// tunnel. It shows the phase under a power icon, tints itself in the success colour while the
// tunnel is live with the session time under the label, and answers the user's own press with
// a pop and a ripple when the tunnel comes up, or a shake when the connect failed.
//
//   auto* card = Gtk::manage(new ConnectCard(status, subscription, appActionCardCalls(container)));
//   card->setStatus(next);     // every new VpnStatus of the controller

#include <memory>
#include <optional>
#include <string>

#include <gtkmm/button.h>
#include <gtkmm/fixed.h>
#include <gtkmm/grid.h>
#include <gtkmm/revealer.h>

#include "connection/errors/vpn_status.h"
#include "features/subscriptions/state/subscription.h"
#include "platform/state/state.h"
#include "ui/home/card/connect_card_state.h"
#include "ui/kit/cairo_extras.h"
#include "ui/kit/painters.h"
#include "ui/kit/palette_text.h"
#include "ui/kit/transform_bin.h"
#include "ui/kit/value_controls.h"

namespace qv {

// The application's "connect" action with the source user, and its "disconnect": a press of the
// card is the same command as the tray's.
ConnectCardCalls appActionCardCalls(state::ProviderContainer& container);

// A label whose text changes by cross-fading (the old one leaves as the new one enters).
class CrossFadeText : public Gtk::Grid {
 public:
  explicit CrossFadeText(PaletteTextStyle style);
  ~CrossFadeText() override;
  void setText(const std::string& text);
  void setStyle(const PaletteTextStyle& style);
  const std::string& text() const { return shown_; }
  bool fading() const { return fade_->isAnimating(); }

 private:
  void apply();
  PaletteLabel labels_[2];
  TransformBin fades_[2];
  int current_ = 0;
  std::string shown_;
  std::unique_ptr<anim::AnimationController> fade_;
};

class ConnectCard : public TransformBin {
 public:
  static constexpr int kArea = 244;
  static constexpr int kButton = 196;
  static constexpr std::chrono::milliseconds kFade{280};

  ConnectCard(VpnStatus status, std::optional<Subscription> subscription, ConnectCardCalls calls);
  ~ConnectCard() override;

  void setStatus(VpnStatus status);
  void setSubscription(std::optional<Subscription> subscription);

  // ---- read by tests ----
  ConnectCardState& cardState() { return *state_; }
  Gtk::Button& button() { return button_; }
  const std::string& label() const { return label_.text(); }
  bool showsSessionTime() const { return sessionReveal_.get_reveal_child(); }
  ElapsedTimeText& sessionTime() { return sessionTime_; }
  double iconOpacity() const { return iconFade_.opacity(); }
  const VpnStatus& status() const { return status_; }
  // No animation of the card is running (the glow aside).
  bool settled() const;
  // Frames the glow layer and the button's face have painted.
  int glowPaints() const;
  int facePaints() const;
  // Times the glow's turning arcs were stroked into their images.
  int arcRenders() const;

 protected:
  void on_map() override;
  void on_hierarchy_changed(Gtk::Widget* previousToplevel) override;
  void on_style_updated() override;

 private:
  class Layer;
  void onPress();
  void showPhase();
  void refreshColours();

  VpnStatus status_;
  std::optional<Subscription> subscription_;
  ConnectCardCalls calls_;
  std::unique_ptr<ConnectCardState> state_;
  std::unique_ptr<anim::AnimationController> iconOpacity_;

  // Layers without windows of their own, so that the shake and the pop move all of them.
  Gtk::Fixed area_;
  std::unique_ptr<Layer> glowLayer_;
  TransformBin popBin_;
  Gtk::Fixed buttonLayer_;
  std::unique_ptr<Layer> face_;
  std::unique_ptr<BlurredShape> shadow_;
  SweepArcImage comet_;
  SweepArcImage innerArc_;
  ConnectGlowPainter glow_;
  ConnectRipplePainter ripple_;
  Gtk::Button button_;
  Gtk::Box column_{Gtk::ORIENTATION_VERTICAL, 0};
  TransformBin iconFade_;
  IconGlyph icon_;
  CrossFadeText label_;
  Gtk::Revealer sessionReveal_;
  TransformBin sessionFade_;
  ElapsedTimeText sessionTime_;
  std::unique_ptr<anim::AnimationController> sessionOpacity_;
  sigc::connection glowChanged_;
};

}  // namespace qv
