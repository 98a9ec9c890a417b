#pragma once

#include <QString>
#include <QWidget>
#include <memory>

namespace qrcodegen {
class QrCode;
}

namespace pelmar {

// The share address as a QR code: 190 by 190 logical pixels with a 10-pixel quiet margin,
// the smallest symbol version that holds the text at error-correction level L, modules in
// near black on a transparent background.
class QrCodeView : public QWidget {
 public:
  static constexpr int kSide = 190;
  static constexpr int kMargin = 10;

  explicit QrCodeView(const QString& text = {}, QWidget* parent = nullptr);
  ~QrCodeView() override;

  void setText(const QString& text);
  QString text() const { return _text; }

  // Modules per side of the current symbol; 0 when the text does not fit in any version.
  int moduleCount() const;
  // Whether the module at column x, row y is dark.
  bool isDark(int x, int y) const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString _text;
  std::unique_ptr<qrcodegen::QrCode> _code;
};

}  // namespace pelmar
