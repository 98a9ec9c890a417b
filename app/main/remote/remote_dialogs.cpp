/*
 * Builds the remote browser's modal dialogs and its picture preview, each placed inside a
 * ModalOverlay opened over the window. DialogCard holds a title and a body layout, and addButtons
 * appends the cancel and confirm pair; showConfirmDialog and showNameDialog fill the body, open
 * the overlay, then wire cancel to dismiss and confirm to dismiss followed by the callback.
 * PreviewContent starts downloading the picture as soon as it is built, decodes it on a worker
 * thread through decodePreview, then gives the full and fitted images to an ImageViewer, or shows
 * its error label on any failure. Each show function returns the overlay it opened.
 */
#include "main/remote/remote_dialogs.h"

#include <QFutureWatcher>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>
#include <QtConcurrent>

#include "main/remote/image_decoding.h"
#include "main/remote/image_viewer.h"
#include "main/style/icons.h"
#include "main/style/palette.h"
#include "main/style/svg_icon.h"
#include "main/widgets/circular_progress.h"
#include "main/widgets/screen_widgets.h"
#include "main/window/modal_overlay.h"
#include "main/window/texts.h"

namespace pelmar {

namespace {

// Alpha 138 of 255, so a little under half of the window stays visible behind a dialog.
const QColor kDim(0, 0, 0, 138);          // behind the dialogs
const QColor kNearlyBlack(0, 0, 0, 222);  // behind the preview: 87 % black
constexpr int kDialogMargin = 24;
constexpr int kPreviewMargin = 16;
// Passed to setTransferTimeout: if no data moves for 30 s the reply finishes with an error, which
// load() turns into the error box.
constexpr int kPreviewTimeoutMs = 30000;

// The white card of a dialog.
class DialogCard : public QFrame {
 public:
  explicit DialogCard(const QString& title) {
    setObjectName(QStringLiteral("dialogCard"));
    setAttribute(Qt::WA_StyledBackground);
    _layout = new QVBoxLayout(this);
    _layout->setContentsMargins(24, 22, 24, 18);
    _layout->setSpacing(16);
    auto* heading = makeText(title, 20, QFont::DemiBold, QColor::fromRgba(colors::kNearBlack));
    heading->setObjectName(QStringLiteral("dialogTitle"));
    _layout->addWidget(heading);
  }
  QVBoxLayout* body() const { return _layout; }
  // Preferred width is fixed at 420 while the height comes from the frame's own hint;
  // heightForWidth below lets a wrapped question grow the card as it narrows.
  QSize sizeHint() const override { return {420, QFrame::sizeHint().height()}; }
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override {
    // Asks the layout for the height at this width when any child wraps, such as the word-wrapped
    // question label, and otherwise uses its plain height hint.
    return _layout->hasHeightForWidth() ? _layout->totalHeightForWidth(width)
                                        : _layout->sizeHint().height();
  }

  // "Annuler" and the confirmation button, at the bottom right.
  QPushButton* addButtons(const QString& confirmText, const QColor& fill) {
    auto* row = new QHBoxLayout;
    row->setSpacing(8);
    row->addStretch();
    auto* cancel = new QPushButton(texts::kCancel, this);
    cancel->setObjectName(QStringLiteral("dialogCancel"));
    cancel->setCursor(Qt::PointingHandCursor);
    // Neither button becomes an auto-default button, so Enter in the name field does not press
    // one.
    cancel->setAutoDefault(false);
    row->addWidget(cancel);
    auto* confirm = new QPushButton(confirmText, this);
    confirm->setObjectName(QStringLiteral("dialogConfirm"));
    confirm->setCursor(Qt::PointingHandCursor);
    confirm->setAutoDefault(false);
    // %1 is the fill and %2 the hover colour; darker(115) divides the fill's brightness by 1.15.
    confirm->setStyleSheet(
        QStringLiteral("QPushButton { background-color: %1; color: #ffffff; border: none;"
                       " border-radius: 18px; min-height: 36px; padding: 0 18px;"
                       " font-weight: 600; }"
                       "QPushButton:hover { background-color: %2; }")
            .arg(fill.name(), fill.darker(115).name()));
    row->addWidget(confirm);
    _layout->addLayout(row);
    // Kept so the show functions can connect Cancel once the overlay exists; null until addButtons
    // has run.
    _cancel = cancel;
    return confirm;
  }
  QPushButton* cancelButton() const { return _cancel; }

 private:
  QVBoxLayout* _layout;
  QPushButton* _cancel = nullptr;
};

// The overlay is named with setObjectName and opened before it is returned, so callers get it
// already shown.
ModalOverlay* openOver(QWidget* window, QWidget* content, QColor backdrop, int margin, bool fill,
                       const QString& name) {
  auto* overlay = new ModalOverlay(window, content, backdrop, margin, fill);
  overlay->setObjectName(name);
  overlay->open();
  return overlay;
}

// What decodePreview hands back: both images null when decoding failed, and fitted null too when
// the full picture already fits the box.
struct DecodedPreview {
  QImage full;
  QImage fitted;
};

// The picture in `bytes` (turned as its camera says), and a copy scaled down to fit `box`
// device pixels. Runs off the UI thread: a 24-megapixel photo takes a while.
DecodedPreview decodePreview(const QByteArray& bytes, QSize box) {
  DecodedPreview decoded;
  // The callback gets the picture's size and returns the size to decode to, or an empty size to
  // keep it. For a 8000×6000 picture above the cap, both sides are multiplied by sqrt(kMaxPixels /
  // 48 000 000), so width times height comes out near kMaxPixels.
  decoded.full = decodeImage(bytes, [](QSize size) {
    if (qint64(size.width()) * size.height() <= ImageViewer::kMaxPixels) return QSize();
    const double factor =
        std::sqrt(double(ImageViewer::kMaxPixels) / (double(size.width()) * size.height()));
    return size * factor;
  });
  if (decoded.full.isNull()) {
    return {};
  }
  // Scaled only when a side exceeds the box: a 4000×3000 picture in a 2560×1440 box takes the
  // smaller factor, 0.48, and becomes 1920×1440.
  if (decoded.full.width() > box.width() || decoded.full.height() > box.height()) {
    decoded.fitted = decoded.full.scaled(box, Qt::KeepAspectRatio, Qt::SmoothTransformation);
  }
  return decoded;
}

// The preview: the viewer, its spinner or its error box, the close button and the name.
class PreviewContent : public QWidget {
 public:
  // The spinner shows from the start and the error label stays hidden until fail(); loading starts
  // before the widget has a size.
  PreviewContent(const QString& name, const QString& address) {
    setObjectName(QStringLiteral("previewContent"));
    _viewer = new ImageViewer(this);
    _spinner = new CircularProgress(Qt::white, this);
    _spinner->setObjectName(QStringLiteral("previewSpinner"));
    _error = new QLabel(texts::kPreviewFailed, this);
    _error->setObjectName(QStringLiteral("previewError"));
    _error->setAlignment(Qt::AlignCenter);
    _error->setFont(screenFont(14, QFont::Medium));
    _error->hide();
    _close = new QPushButton(this);
    _close->setObjectName(QStringLiteral("previewClose"));
    _close->setCursor(Qt::PointingHandCursor);
    _close->setFixedSize(40, 40);
    _close->setIcon(svgIcon(icons::close(), Qt::white));
    _close->setIconSize(QSize(20, 20));
    _name = new QLabel(name, this);
    _name->setObjectName(QStringLiteral("previewName"));
    _name->setFont(screenFont(12, QFont::Bold));
    load(address);
  }

  ImageViewer* viewer() const { return _viewer; }
  QPushButton* closeButton() const { return _close; }

 protected:
  // No layout is used, so every child is placed here: the viewer fills the widget, spinner and
  // error are centred, the close button sits 8 px from the top right, and the name is centred 12
  // px above the bottom, at most 32 px narrower than the widget and 100 px tall.
  void resizeEvent(QResizeEvent*) override {
    _viewer->setGeometry(rect());
    QRect spinner = _spinner->rect();
    spinner.moveCenter(rect().center());
    _spinner->setGeometry(spinner);
    const QSize errorSize = _error->sizeHint().boundedTo(size());
    _error->setGeometry(QRect(
        QPoint((width() - errorSize.width()) / 2, (height() - errorSize.height()) / 2), errorSize));
    _close->move(width() - _close->width() - 8, 8);
    const QSize nameSize = _name->sizeHint().boundedTo(QSize(width() - 32, 100));
    _name->setGeometry((width() - nameSize.width()) / 2, height() - nameSize.height() - 12,
                       nameSize.width(), nameSize.height());
  }

 private:
  void load(const QString& address) {
    // The manager is a child of the preview and is destroyed with it.
    auto* network = new QNetworkAccessManager(this);
    QNetworkRequest request{QUrl(address)};
    request.setTransferTimeout(kPreviewTimeoutMs);
    QNetworkReply* reply = network->get(request);
    // With this as context, the slot never runs once the preview has been destroyed.
    connect(reply, &QNetworkReply::finished, this, [this, reply] {
      reply->deleteLater();
      // A missing status reads as 0, so anything but a clean 200, redirects and errors alike,
      // shows the error box.
      const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
      if (reply->error() != QNetworkReply::NoError || status != 200) {
        fail();
        return;
      }
      // The box in device pixels: the widget's size, or 1280×720 before it has been laid out,
      // times the screen ratio; 1280×720 at ratio 2 gives 2560×1440.
      const QSize box = (size().isEmpty() ? QSize(1280, 720) : size()) * devicePixelRatioF();
      auto* watcher = new QFutureWatcher<DecodedPreview>(this);
      connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher] {
        watcher->deleteLater();
        DecodedPreview decoded = watcher->result();
        if (decoded.full.isNull()) {
          fail();
          return;
        }
        _spinner->hide();
        _viewer->setImage(std::move(decoded.full), std::move(decoded.fitted));
      });
      // readAll() is called here, before the reply's deferred deletion takes effect, and the bytes
      // go to decodePreview on the global thread pool.
      watcher->setFuture(QtConcurrent::run(&decodePreview, reply->readAll(), box));
    });
  }
  // Every failure path ends here: the spinner stops and the error label is raised above the
  // viewer.
  void fail() {
    _spinner->hide();
    _error->show();
    _error->raise();
  }

  ImageViewer* _viewer;
  CircularProgress* _spinner;
  QLabel* _error;
  QPushButton* _close;
  QLabel* _name;
};

}  // namespace

// Cancel only dismisses; the confirm button dismisses first and then calls confirmed, so the
// callback runs with this dialog already closed. An empty confirmed just closes the dialog.
ModalOverlay* showConfirmDialog(QWidget* window, const QString& title, const QString& text,
                                const QString& confirmText, std::function<void()> confirmed) {
  auto* card = new DialogCard(title);
  auto* question = makeText(text, 14, QFont::Normal, QColor::fromRgba(colors::kSlate));
  question->setObjectName(QStringLiteral("dialogText"));
  question->setWordWrap(true);
  card->body()->addWidget(question);
  QPushButton* confirm = card->addButtons(confirmText, QColor::fromRgba(colors::kRed));
  ModalOverlay* overlay =
      openOver(window, card, kDim, kDialogMargin, false, QStringLiteral("remoteDialog"));
  QObject::connect(card->cancelButton(), &QPushButton::clicked, overlay, &ModalOverlay::dismiss);
  QObject::connect(confirm, &QPushButton::clicked, overlay,
                   [overlay, confirmed = std::move(confirmed)] {
                     overlay->dismiss();
                     if (confirmed) {
                       confirmed();
                     }
                   });
  return overlay;
}

// The focus and a full selection are set once the overlay is open, so the first key typed replaces
// the initial text.
ModalOverlay* showNameDialog(QWidget* window, NameDialog dialog) {
  auto* card = new DialogCard(dialog.title);
  auto* field = new QLineEdit(dialog.text, card);
  field->setObjectName(QStringLiteral("dialogField"));
  field->setPlaceholderText(dialog.hint);
  field->setFont(screenFont(14));
  field->setMinimumHeight(42);
  card->body()->addWidget(field);
  QPushButton* confirm =
      card->addButtons(dialog.confirmText, QColor::fromRgba(colors::kThemeGreen));
  ModalOverlay* overlay =
      openOver(window, card, kDim, kDialogMargin, false, QStringLiteral("remoteDialog"));
  field->setFocus(Qt::PopupFocusReason);
  field->selectAll();
  QObject::connect(card->cancelButton(), &QPushButton::clicked, overlay, &ModalOverlay::dismiss);
  QObject::connect(confirm, &QPushButton::clicked, overlay,
                   [overlay, field, dialog = std::move(dialog)] {
                     const QString text = field->text();
                     // When acceptable rejects the text the click does nothing and the dialog
                     // stays open unchanged; an empty acceptable lets any text through, the empty
                     // string included.
                     if (dialog.acceptable && !dialog.acceptable(text)) {
                       return;
                     }
                     overlay->dismiss();
                     if (dialog.confirmed) {
                       dialog.confirmed(text);
                     }
                   });
  return overlay;
}

// Unlike the dialogs, the preview passes true for fill and uses the smaller margin; it closes from
// its close button or when the viewer calls its clickedOutside callback.
ModalOverlay* showPreview(QWidget* window, const QString& name, const QString& address) {
  auto* content = new PreviewContent(name, address);
  ModalOverlay* overlay = openOver(window, content, kNearlyBlack, kPreviewMargin, true,
                                   QStringLiteral("previewDialog"));
  QObject::connect(content->closeButton(), &QPushButton::clicked, overlay, &ModalOverlay::dismiss);
  content->viewer()->clickedOutside = [overlay] { overlay->dismiss(); };
  return overlay;
}

}  // namespace pelmar
