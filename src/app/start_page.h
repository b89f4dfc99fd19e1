#pragma once
// The start page: what the window shows while no recording is open. It lists the recordings
// opened before, newest first, each with the picture of its first shared screen, the meeting's
// name, date, length and participants; Enter or a double-click opens one, and one no longer on
// disk is marked missing and can be removed from the list (Delete, or the context menu). With
// nothing opened before, it says how to open a recording or a stream.

#include "app/recent_store.h"

#include <QAbstractListModel>
#include <QImage>
#include <QList>
#include <QWidget>

#include <functional>

class QLabel;
class QListView;

class TStartPageModel : public QAbstractListModel {
  Q_OBJECT

 public:
  enum TRole {
    rlIndexFile = Qt::UserRole + 1,  // QString
    rlDetails,                       // QString: date and length
    rlParticipants,                  // QString
    rlMissing,                       // bool: the index file is not there any more
    rlThumbnail,                     // QImage: null while there is none
  };

  explicit TStartPageModel(TRecentStore *AStore, QObject *AParent = nullptr);

  // Reads the store again and looks which recordings are still on disk.
  void Refresh();
  // Drops a row from the list and from the store.
  bool Remove(int ARow);
  const TRecentRecording &Recording(int ARow) const { return FRows[ARow].Recording; }
  bool IsMissing(int ARow) const { return FRows[ARow].Missing; }

  int rowCount(const QModelIndex &AParent = {}) const override;
  QVariant data(const QModelIndex &AIndex, int ARole = Qt::DisplayRole) const override;

 private:
  struct TRow {
    TRecentRecording Recording;
    bool Missing = false;
    QString Thumbnail;
    // Read from its file the first time it is shown.
    mutable QImage Picture;
    mutable bool PictureRead = false;
  };
  TRecentStore *FStore;
  QList<TRow> FRows;
};

class TStartPage : public QWidget {
  Q_OBJECT

 public:
  using TOnOpen = std::function<void(TStartPage *ASender, const QString &AIndexFile)>;

  TStartPage(TRecentStore *AStore, QWidget *AParent = nullptr);

  // Reads the list again; shows it, or the text for an empty one.
  void Refresh();
  // Opens the selected recording (when it is there) / removes it from the list.
  void OpenCurrent();
  void RemoveCurrent();

  // A line at the top saying why the page shows (empty: none).
  void SetProblem(const QString &AText);
  QString Problem() const;

  TStartPageModel *Model() const { return FModel; }
  QListView *List() const { return FList; }
  QLabel *EmptyText() const { return FEmpty; }

  void SetOnOpen(TOnOpen AEvent) { FOnOpen = std::move(AEvent); }

 protected:
  bool eventFilter(QObject *AWatched, QEvent *AEvent) override;

 private:
  class TDelegate;

  void Open(int ARow);

  TStartPageModel *FModel = nullptr;
  QLabel *FTitle = nullptr;
  QLabel *FProblem = nullptr;
  QListView *FList = nullptr;
  QLabel *FEmpty = nullptr;
  TOnOpen FOnOpen;
};
