/*
 * Sets up the process-wide look: the Fusion style, a light palette built around the theme green,
 * an optional style sheet from the resources, and an application-level event filter. That filter
 * sees every object's events before they arrive, giving buttons their cursor when polished and
 * turning a plain Return or Enter into a click outside dialogs.
 */
#include "main/style/theme.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QFile>
#include <QKeyEvent>
#include <QPalette>
#include <QStyleFactory>

#include "main/style/palette.h"

namespace pelmar::theme {

namespace {

// Buttons show the hand cursor (the style sheet cannot set cursors), and Enter presses a
// focused button as Space does, which outside dialogs the toolkit leaves to Space alone.
class HandCursorOnButtons : public QObject {
 public:
  using QObject::QObject;
  bool eventFilter(QObject* watched, QEvent* event) override {
    // Polish comes before a widget is first shown, so buttons created at any time get the cursor.
    if (event->type() == QEvent::Polish) {
      if (auto* button = qobject_cast<QAbstractButton*>(watched)) {
        button->setCursor(Qt::PointingHandCursor);
      }
    }
    if (event->type() == QEvent::KeyPress) {
      auto* key = static_cast<QKeyEvent*>(event);
      auto* button = qobject_cast<QAbstractButton*>(watched);
      // Modifiers must be exactly none, so Ctrl+Return and similar shortcuts pass through; dialogs
      // keep their own default-button handling.
      if (button && button->hasFocus() && key->modifiers() == Qt::NoModifier &&
          (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) &&
          !qobject_cast<QDialog*>(button->window())) {
        // A held key clicks once; its repeats are still swallowed by the return below.
        if (!key->isAutoRepeat()) button->animateClick();
        return true;
      }
    }
    return false;
  }
};

// Tones of the light scheme around the theme green.
const QColor kThemeGreen = QColor::fromRgba(colors::kThemeGreen);
const QColor kPageBackground = QColor::fromRgba(colors::kPageBackground);
const QColor kOnSurface = QColor::fromRgba(0xFF1A1C19);
const QColor kSurfaceVariant = QColor::fromRgba(0xFFDEE5D8);
const QColor kOutline = QColor::fromRgba(0xFF72796F);

QPalette lightPalette() {
  QPalette palette;
  palette.setColor(QPalette::Window, kPageBackground);
  palette.setColor(QPalette::WindowText, kOnSurface);
  palette.setColor(QPalette::Base, Qt::white);
  palette.setColor(QPalette::AlternateBase, kSurfaceVariant);
  palette.setColor(QPalette::Text, kOnSurface);
  // 4.8:1 on white, like every other text.
  palette.setColor(QPalette::PlaceholderText, QColor::fromRgba(colors::kGrey));
  palette.setColor(QPalette::Button, kThemeGreen);
  palette.setColor(QPalette::ButtonText, Qt::white);
  palette.setColor(QPalette::Highlight, kThemeGreen);
  palette.setColor(QPalette::HighlightedText, Qt::white);
  palette.setColor(QPalette::Link, kThemeGreen);
  palette.setColor(QPalette::ToolTipBase, kOnSurface);
  palette.setColor(QPalette::ToolTipText, Qt::white);
  palette.setColor(QPalette::Light, Qt::white);
  palette.setColor(QPalette::Midlight, kSurfaceVariant);
  palette.setColor(QPalette::Mid, kOutline);
  palette.setColor(QPalette::Dark, kOutline);
  return palette;
}

}  // namespace

void apply(QApplication& application) {
  // When the style cannot be created the platform default stays.
  if (QStyle* fusion = QStyleFactory::create(QStringLiteral("Fusion"))) {
    QApplication::setStyle(fusion);
  }
  QApplication::setPalette(lightPalette());
  QFile sheet(QStringLiteral(":/pelmar/style/window.qss"));
  // A missing resource leaves the current style sheet as it is.
  if (sheet.open(QIODevice::ReadOnly)) {
    application.setStyleSheet(QString::fromUtf8(sheet.readAll()));
  }
  // Created once, with the first application as parent; removing before installing keeps a single
  // registration when apply runs again.
  static auto* cursors = new HandCursorOnButtons(&application);
  application.removeEventFilter(cursors);
  application.installEventFilter(cursors);
}

}  // namespace pelmar::theme
