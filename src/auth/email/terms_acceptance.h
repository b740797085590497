#pragma once
// The terms control of the sign-up screens: a checkbox and the sentence that names the Terms
// of Service and the Privacy Policy, each a link to its page on the account web site, opened
// in the browser (https only). Its error stands under the row.

#include <functional>
#include <optional>
#include <string>

#include <gtkmm/box.h>
#include <gtkmm/drawingarea.h>
#include <gtkmm/label.h>

#include "auth/controls/auth_buttons.h"
#include "ui/kit/palette_text.h"

namespace qv {

inline constexpr const char* kTermsPath = "/docs/offer-agreement";
inline constexpr const char* kPrivacyPath = "/docs/privacy-policy";

// The document's address on the site: the site's origin without a trailing slash, then the path.
std::string termsDocumentUrl(const std::string& siteUrl, const char* path);

// What opens a document link: true when a browser took it.
using DocumentOpener = std::function<void(const std::string& url)>;

class TermsAcceptance : public Gtk::Box {
 public:
  struct Options {
    bool accepted = false;
    std::function<void(bool)> onChanged;
    bool enabled = true;
    std::optional<std::string> error;
    std::string siteUrl;
    DocumentOpener open;  // the browser through the https-only opener when none
  };
  explicit TermsAcceptance(Options options);

  void setAccepted(bool accepted);
  void setEnabled(bool enabled);
  void setError(std::optional<std::string> error);
  bool accepted() const { return options_.accepted; }
  bool errorShown() const { return errorLabel_.get_visible(); }
  const std::string& errorText() const { return errorLabel_.plainText(); }
  AuthButtonBase& checkbox();
  Gtk::Label& sentence() { return sentence_; }
  // What a tap on a document name opens (the tests' way to the two links).
  void activateDocument(const std::string& which);

 protected:
  void on_hierarchy_changed(Gtk::Widget* previousToplevel) override;

 private:
  class Checkbox;
  void refreshSentence();

  Options options_;
  Gtk::Box row_{Gtk::ORIENTATION_HORIZONTAL, 10};
  Checkbox* checkbox_ = nullptr;
  Gtk::Label sentence_;
  PaletteLabel errorLabel_;
};

}  // namespace qv
