#pragma once

#include <QTimer>
#include <QWidget>
#include <functional>
#include <optional>

#include "main/window/screen.h"

class QLabel;
class QPushButton;

namespace pelmar {

class LinkButton;

// The update screen: a card that announces the new version and offers to install it, its
// progress while the installer downloads, and, for an update that is not major, a link in the
// bottom right corner to decline it.
class UpdateScreen : public Screen {
 public:
  struct Actions {
    std::function<void()> install;  // "Mettre à jour"
    std::function<void()> dismiss;  // "Ne pas mettre à jour"
  };

  // A bar 10 high with rounded ends: the share given, or, with none, a segment running across.
  class ProgressBar : public QWidget {
   public:
    explicit ProgressBar(QWidget* parent = nullptr);
    // Nothing: indeterminate.
    void setValue(std::optional<double> share);
    std::optional<double> value() const { return _value; }
    bool isRunning() const { return _animation.isActive(); }
    QSize sizeHint() const override;

   protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

   private:
    void runWhileIndeterminate();

    std::optional<double> _value;
    QTimer _animation;
    int _step = 0;
  };

  static constexpr int kCardWidth = 440;
  static constexpr int kLogoSide = 76;
  // The dismiss link's distance from the right and bottom edges.
  static constexpr int kLinkRight = 32;
  static constexpr int kLinkBottom = 24;

  explicit UpdateScreen(Actions actions, QWidget* parent = nullptr);
  void showState(const MainWindowState& state) override;

  // The texts, as the screen composes them.
  static QString announcement(const QString& name, const QString& version);
  static QString status(double progress);

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void placeLink();

  Actions _actions;
  QLabel* _text;
  QPushButton* _install;
  QWidget* _progressArea;
  ProgressBar* _bar;
  QLabel* _status;
  LinkButton* _dismiss;
};

}  // namespace pelmar
