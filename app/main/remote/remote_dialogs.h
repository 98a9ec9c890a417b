#pragma once

#include <QString>
#include <functional>

class QWidget;

namespace pelmar {

class ModalOverlay;

// The dialogs of the remote share browser, each a ModalOverlay over `window`. Their
// confirmation button is the only way to confirm: Enter in a text field does nothing.

// A question with "Annuler" and a red confirmation button; `confirmed` runs once the dialog
// has closed.
ModalOverlay* showConfirmDialog(QWidget* window, const QString& title, const QString& text,
                                const QString& confirmText, std::function<void()> confirmed);

struct NameDialog {
  QString title;
  QString text;  // the field's text at first
  QString hint;  // shown while the field is empty
  QString confirmText;
  // Whether the field's text may be confirmed; when not, the dialog stays open.
  std::function<bool(const QString&)> acceptable;
  // Runs with the field's text once the dialog has closed.
  std::function<void(const QString&)> confirmed;
};

// A text field, with the focus, and "Annuler" and a confirmation button in the accent colour.
ModalOverlay* showNameDialog(QWidget* window, NameDialog dialog);

// The picture at `address` in a zoom-and-pan viewer over a nearly black backdrop, with `name`
// under it and a close button.
ModalOverlay* showPreview(QWidget* window, const QString& name, const QString& address);

}  // namespace pelmar
