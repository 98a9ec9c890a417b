/*
 * A label whose text the user can select with the mouse or keyboard. The constructor gives it the
 * screens' font and colour, and a right-click opens a menu offering Copy, enabled only when there
 * is a selection, and Select All.
 */
#include "main/widgets/selectable_text.h"

#include <QClipboard>
#include <QContextMenuEvent>
#include <QGuiApplication>
#include <QMenu>

#include "main/widgets/screen_widgets.h"

namespace pelmar {

SelectableText::SelectableText(const QString& text, qreal logicalPixels, QColor color,
                               QWidget* parent)
    : QLabel(text, parent) {
  setTextLook(this, logicalPixels, QFont::Normal, color);
  setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  setContextMenuPolicy(Qt::DefaultContextMenu);
  setCursor(Qt::IBeamCursor);
}

void SelectableText::contextMenuEvent(QContextMenuEvent* event) {
  // Each right-click builds a fresh menu; WA_DeleteOnClose frees it once closed, so no pointer to
  // it needs keeping.
  auto* menu = new QMenu(this);
  menu->setAttribute(Qt::WA_DeleteOnClose);
  QAction* copy = menu->addAction(QStringLiteral("&Copy"), this, [this] {
    QGuiApplication::clipboard()->setText(selectedText());
  });
  copy->setShortcut(QKeySequence::Copy);
  copy->setEnabled(hasSelectedText());
  menu->addSeparator();
  QAction* all = menu->addAction(QStringLiteral("Select All"), this,
                                 [this] { setSelection(0, int(text().size())); });
  all->setShortcut(QKeySequence::SelectAll);
  menu->popup(event->globalPos());
  event->accept();
}

}  // namespace pelmar
