#include "app/start_page.h"

#include "widgets/time_text.h"

#include <QContextMenuEvent>
#include <QDir>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLabel>
#include <QListView>
#include <QMenu>
#include <QPainter>
#include <QStyledItemDelegate>
#include <QVBoxLayout>

namespace {

// A folder as its owner says it: under the home folder, from "~".
QString FolderText(const QString &AFolder) {
  const QString home = QDir::homePath();
  if (AFolder == home) return QStringLiteral("~");
  if (AFolder.startsWith(home + '/')) return QStringLiteral("~") + AFolder.mid(home.size());
  return QDir::toNativeSeparators(AFolder);
}

}  // namespace

namespace {

const QColor kBackColor(0x1E, 0x1E, 0x1E);
const QColor kSelectedColor(0x3A, 0x37, 0x4D);
const QColor kDetailColor(0xC0, 0xC0, 0xC0);
const QColor kMissingColor(0xFF, 0x8A, 0x80);
const QColor kEmptyPicture(0x10, 0x10, 0x10);
constexpr QSize kThumbSize(144, 81);
constexpr int kRowHeight = 97;
constexpr int kMargin = 8;

}  // namespace

// ---- the model ----

TStartPageModel::TStartPageModel(TRecentStore *AStore, QObject *AParent)
    : QAbstractListModel(AParent), FStore(AStore) {}

void TStartPageModel::Refresh() {
  beginResetModel();
  FRows.clear();
  for (const TRecentRecording &recording : FStore->Load()) {
    TRow row;
    row.Recording = recording;
    row.Missing = !QFileInfo::exists(recording.IndexFile);
    row.Thumbnail = FStore->ThumbnailFile(recording);
    FRows << row;
  }
  endResetModel();
}

bool TStartPageModel::Remove(int ARow) {
  if (ARow < 0 || ARow >= FRows.size()) return false;
  const QString file = FRows[ARow].Recording.IndexFile;
  beginRemoveRows({}, ARow, ARow);
  FRows.removeAt(ARow);
  endRemoveRows();
  return FStore->Remove(file);
}

int TStartPageModel::rowCount(const QModelIndex &AParent) const {
  return AParent.isValid() ? 0 : int(FRows.size());
}

QVariant TStartPageModel::data(const QModelIndex &AIndex, int ARole) const {
  if (!AIndex.isValid() || AIndex.row() >= FRows.size()) return {};
  const TRow &row = FRows[AIndex.row()];
  const TRecentRecording &r = row.Recording;
  switch (ARole) {
    case Qt::DisplayRole:
      return r.Name.isEmpty() ? QFileInfo(r.IndexFile).completeBaseName() : r.Name;
    case Qt::ToolTipRole:
      return r.IndexFile;
    case rlIndexFile:
      return r.IndexFile;
    case rlDetails: {
      // The meeting's start to the minute; a recording without one, when it was last opened.
      const QString date = r.CreateTime.isEmpty()
                               ? r.Opened.toLocalTime().toString("yyyy-MM-dd hh:mm")
                               : r.CreateTime.left(16);
      return date + QString::fromUtf8("  ·  ") + TimeText(r.Length);
    }
    case rlParticipants:
      return r.Participants.join(", ");
    case rlMissing:
      return row.Missing;
    case rlThumbnail:
      if (!row.PictureRead) {
        row.PictureRead = true;
        row.Picture.load(row.Thumbnail);
      }
      return row.Picture;
    default:
      return {};
  }
}

// ---- one row: picture left, texts right ----

class TStartPage::TDelegate : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;

  QSize sizeHint(const QStyleOptionViewItem &, const QModelIndex &) const override {
    return QSize(kThumbSize.width() + 2 * kMargin + 200, kRowHeight);
  }

  void paint(QPainter *APainter, const QStyleOptionViewItem &AOption,
             const QModelIndex &AIndex) const override {
    QPainter &p = *APainter;
    p.save();
    const QRect r = AOption.rect;
    p.fillRect(r, AOption.state & QStyle::State_Selected ? kSelectedColor : kBackColor);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    const QRect box(r.left() + kMargin, r.top() + (r.height() - kThumbSize.height()) / 2,
                    kThumbSize.width(), kThumbSize.height());
    p.fillRect(box, kEmptyPicture);
    const QImage picture = AIndex.data(TStartPageModel::rlThumbnail).value<QImage>();
    if (!picture.isNull()) {
      const QSize fitted = picture.size().scaled(box.size(), Qt::KeepAspectRatio);
      const QRect place(box.left() + (box.width() - fitted.width()) / 2,
                        box.top() + (box.height() - fitted.height()) / 2, fitted.width(),
                        fitted.height());
      p.drawImage(place, picture);
    }
    const bool missing = AIndex.data(TStartPageModel::rlMissing).toBool();
    const int left = box.right() + 1 + kMargin * 2;
    const int width = r.right() - kMargin - left;
    QFont font = AOption.font;
    font.setPixelSize(14);
    font.setBold(true);
    p.setFont(font);
    const QFontMetrics big(font);
    int y = r.top() + kMargin + 2;
    p.setPen(missing ? kDetailColor : Qt::white);
    p.drawText(QRect(left, y, width, big.height()), Qt::AlignLeft | Qt::AlignVCenter,
               big.elidedText(AIndex.data().toString(), Qt::ElideRight, width));
    y += big.height() + 4;
    font.setPixelSize(12);
    font.setBold(false);
    p.setFont(font);
    const QFontMetrics small(font);
    const auto line = [&](const QString &AText, const QColor &AColor) {
      p.setPen(AColor);
      p.drawText(QRect(left, y, width, small.height()), Qt::AlignLeft | Qt::AlignVCenter,
                 small.elidedText(AText, Qt::ElideRight, width));
      y += small.height() + 2;
    };
    line(AIndex.data(TStartPageModel::rlDetails).toString(), kDetailColor);
    line(AIndex.data(TStartPageModel::rlParticipants).toString(), kDetailColor);
    if (missing)
      line(TStartPage::tr("Missing: no longer on disk (Delete removes it from the list)"),
           kMissingColor);
    else
      line(FolderText(QFileInfo(AIndex.data(TStartPageModel::rlIndexFile).toString()).absolutePath()),
           kDetailColor.darker(140));
    p.restore();
  }
};

// ---- the page ----

TStartPage::TStartPage(TRecentStore *AStore, QWidget *AParent) : QWidget(AParent) {
  setObjectName("StartPage");
  setAutoFillBackground(true);
  QPalette pal = palette();
  pal.setColor(QPalette::Window, kBackColor);
  pal.setColor(QPalette::Base, kBackColor);
  pal.setColor(QPalette::WindowText, Qt::white);
  pal.setColor(QPalette::Text, Qt::white);
  setPalette(pal);

  FModel = new TStartPageModel(AStore, this);
  auto *layout = new QVBoxLayout(this);
  layout->setContentsMargins(16, 12, 16, 12);
  layout->setSpacing(8);
  FTitle = new QLabel(tr("Recordings opened before"), this);
  QFont f = FTitle->font();
  f.setPixelSize(15);
  f.setBold(true);
  FTitle->setFont(f);
  layout->addWidget(FTitle);
  // Why the page shows instead of what was asked for (a stream that cannot connect).
  FProblem = new QLabel(this);
  FProblem->setObjectName("StartPageProblem");
  FProblem->setWordWrap(true);
  FProblem->setTextInteractionFlags(Qt::TextSelectableByMouse);
  {
    QPalette p = FProblem->palette();
    p.setColor(QPalette::WindowText, QColor(0xFF, 0xD0, 0x40));
    FProblem->setPalette(p);
    QFont pf = FProblem->font();
    pf.setPixelSize(13);
    FProblem->setFont(pf);
  }
  FProblem->hide();
  layout->insertWidget(0, FProblem);

  FList = new QListView(this);
  FList->setObjectName("StartPageList");
  FList->setModel(FModel);
  FList->setItemDelegate(new TDelegate(FList));
  FList->setFrameShape(QFrame::NoFrame);
  FList->setSelectionMode(QAbstractItemView::SingleSelection);
  FList->setEditTriggers(QAbstractItemView::NoEditTriggers);
  FList->setUniformItemSizes(true);
  FList->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  FList->setPalette(pal);
  FList->setContextMenuPolicy(Qt::DefaultContextMenu);
  FList->installEventFilter(this);
  FList->viewport()->installEventFilter(this);
  connect(FList, &QListView::doubleClicked, this,
          [this](const QModelIndex &AIndex) { Open(AIndex.row()); });
  layout->addWidget(FList, 1);

  FEmpty = new QLabel(this);
  FEmpty->setObjectName("StartPageEmpty");
  FEmpty->setAlignment(Qt::AlignCenter);
  FEmpty->setWordWrap(true);
  FEmpty->setText(
      tr("No recording has been opened yet.\n\n"
         "Open one with the open button below or Ctrl+O, or drop its .icm file on this "
         "window.\n\n"
         "To play a stream from a recording server, use the stream button at the top left, "
         "or start the player with a corvella:// link."));
  QFont e = FEmpty->font();
  e.setPixelSize(14);
  FEmpty->setFont(e);
  layout->addWidget(FEmpty, 1);
  Refresh();
}

void TStartPage::SetProblem(const QString &AText) {
  FProblem->setText(AText);
  FProblem->setVisible(!AText.isEmpty());
}

QString TStartPage::Problem() const { return FProblem->text(); }

void TStartPage::Refresh() {
  const QString current = FList->currentIndex().data(TStartPageModel::rlIndexFile).toString();
  FModel->Refresh();
  const bool empty = FModel->rowCount() == 0;
  FTitle->setVisible(!empty);
  FList->setVisible(!empty);
  FEmpty->setVisible(empty);
  if (empty) return;
  int row = 0;
  for (int i = 0; i < FModel->rowCount(); ++i)
    if (FModel->Recording(i).IndexFile == current) row = i;
  FList->setCurrentIndex(FModel->index(row));
}

void TStartPage::Open(int ARow) {
  if (ARow < 0 || ARow >= FModel->rowCount() || FModel->IsMissing(ARow)) return;
  if (FOnOpen) FOnOpen(this, FModel->Recording(ARow).IndexFile);
}

void TStartPage::OpenCurrent() { Open(FList->currentIndex().row()); }

void TStartPage::RemoveCurrent() {
  const int row = FList->currentIndex().row();
  if (row < 0) return;
  FModel->Remove(row);
  if (FModel->rowCount() == 0) {
    Refresh();
    return;
  }
  FList->setCurrentIndex(FModel->index(std::min(row, FModel->rowCount() - 1)));
}

bool TStartPage::eventFilter(QObject *AWatched, QEvent *AEvent) {
  if (AWatched == FList && AEvent->type() == QEvent::ShortcutOverride) {
    // The list's own keys come before the window's shortcuts (Up and Down are the volume there).
    switch (static_cast<QKeyEvent *>(AEvent)->key()) {
      case Qt::Key_Up:
      case Qt::Key_Down:
      case Qt::Key_Home:
      case Qt::Key_End:
      case Qt::Key_PageUp:
      case Qt::Key_PageDown:
      case Qt::Key_Return:
      case Qt::Key_Enter:
      case Qt::Key_Delete:
      case Qt::Key_Backspace:
        AEvent->accept();
        return true;
      default:
        break;
    }
  }
  if (AWatched == FList && AEvent->type() == QEvent::KeyPress) {
    switch (static_cast<QKeyEvent *>(AEvent)->key()) {
      case Qt::Key_Return:
      case Qt::Key_Enter:
        OpenCurrent();
        return true;
      case Qt::Key_Delete:
      case Qt::Key_Backspace:
        RemoveCurrent();
        return true;
      default:
        break;
    }
  }
  if (AWatched == FList->viewport() && AEvent->type() == QEvent::ContextMenu) {
    const auto *menuEvent = static_cast<QContextMenuEvent *>(AEvent);
    const QModelIndex index = FList->indexAt(menuEvent->pos());
    if (!index.isValid()) return true;
    FList->setCurrentIndex(index);
    QMenu menu(this);
    QAction *open = menu.addAction(tr("Open"));
    open->setEnabled(!FModel->IsMissing(index.row()));
    QAction *remove = menu.addAction(tr("Remove from the list"));
    QAction *chosen = menu.exec(menuEvent->globalPos());
    if (chosen == open) OpenCurrent();
    if (chosen == remove) RemoveCurrent();
    return true;
  }
  return QWidget::eventFilter(AWatched, AEvent);
}
