#pragma once

#include <QObject>
#include <QString>

namespace pelmar {

// The content of a text box, kept apart from the box so that it survives rebuilds.
class TextEditController : public QObject {
  Q_OBJECT
 public:
  using QObject::QObject;

  QString text() const { return _text; }
  void setText(const QString& text) {
    if (text == _text) return;
    _text = text;
    emit textChanged(_text);
  }

 signals:
  void textChanged(const QString& text);

 private:
  QString _text;
};

}  // namespace pelmar
