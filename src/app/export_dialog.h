#pragma once
// TExportDialog: the window's export of the open recording to a video file. A small form (the
// file, whose extension picks the kind of video; the tiling; the picture size; the part, from and
// to) over a progress bar with the speed and the time left. The export runs on a worker thread
// (TExportJob), so the window goes on playing meanwhile; Cancel, Esc or closing the dialog stops
// it and leaves no file behind.
//
// The fields are read with the same parsing as corvella-export's options, so both take and
// refuse the same input.
//
// Threads: the window thread only.

#include "app/export_job.h"

#include <QDialog>
#include <QString>

#include <optional>

class QComboBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;

class TExportDialog : public QDialog {
  Q_OBJECT

 public:
  explicit TExportDialog(QWidget *AParent = nullptr);
  ~TExportDialog() override;

  // The recording exported next (any of its three files) and its length, which the part's end
  // shows when left empty. Ignored while an export runs. A new recording proposes a file name of
  // its own beside it.
  void SetRecording(const QString &AFileName, qint64 ALengthMs);
  // A streamed recording, exported while it downloads over the export's own connections, with
  // the length that has arrived so far; its copies are kept in a temporary folder made in
  // ACopiesFolder. The file proposed is named after it, in the videos folder.
  void SetStream(const TStreamAddress &AAddress, qint64 ALengthMs, const QString &ACopiesFolder);
  const QString &Recording() const { return FRecording; }
  bool Running() const { return FJob->Running(); }

  // Reads the fields and starts the export; false with the reason on the status line when they
  // cannot be exported. An existing file is replaced only when the user agrees (AAskReplace) or
  // was asked by the file chooser.
  bool StartExport(bool AAskReplace = true);
  void CancelExport();

  // The parts, for tests.
  QLineEdit *FileEdit() const { return C_File; }
  QComboBox *LayoutBox() const { return C_Layout; }
  QComboBox *SizeBox() const { return C_Size; }
  QLineEdit *FromEdit() const { return C_From; }
  QLineEdit *ToEdit() const { return C_To; }
  QProgressBar *Progress() const { return C_Progress; }
  QLabel *StatusLabel() const { return C_Status; }
  QPushButton *ExportButton() const { return C_Export; }
  QPushButton *CloseButton() const { return C_Close; }
  TExportJob *Job() const { return FJob; }

 public slots:
  void reject() override;

 private:
  void C_BrowseClick();
  void C_CloseClick();
  void JobProgress(const TExportProgress &AProgress);
  void JobFinished(TExportStatus AStatus);
  // The fields are editable and Export shown while no export runs; Cancel while one does.
  void ShowRunning(bool ARunning);
  void ShowStatus(const QString &AText, bool AProblem);
  // Takes ARecording (a file name, or a stream's address as text) as the one exported next,
  // proposing ABaseName.mp4 in AFolder.
  void SetSource(const QString &ARecording, qint64 ALengthMs, const QString &AFolder,
                 const QString &ABaseName);

  TExportJob *FJob = nullptr;
  QString FRecording;
  // Set when the recording exported next is a stream.
  std::optional<TStreamAddress> FStream;
  QString FCopiesFolder;
  QString FProposedFile;
  qint64 FLengthMs = 0;
  // The chooser asked already whether the file shown may be replaced.
  QString FReplaceAgreed;
  QLineEdit *C_File = nullptr;
  QPushButton *C_Browse = nullptr;
  QComboBox *C_Layout = nullptr;
  QComboBox *C_Size = nullptr;
  QLineEdit *C_From = nullptr;
  QLineEdit *C_To = nullptr;
  QProgressBar *C_Progress = nullptr;
  QLabel *C_Status = nullptr;
  QPushButton *C_Export = nullptr;
  QPushButton *C_Close = nullptr;
};
