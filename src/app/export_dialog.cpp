#include "app/export_dialog.h"

#include "export/export_options.h"

#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QStandardPaths>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// Common video sizes, largest first; any other WIDTHxHEIGHT may be typed.
const char *const kSizes[] = {"1920x1080", "1280x720", "854x480"};

// A wall-clock span for the progress line, in whole seconds rounded up.
QString SecondsText(qint64 AMs) { return PlayTimeText((std::max<qint64>(AMs, 0) + 999) / 1000 * 1000); }

}  // namespace

TExportDialog::TExportDialog(QWidget *AParent) : QDialog(AParent), FJob(new TExportJob(this)) {
  setWindowTitle(tr("Export to video"));
  setModal(false);
  auto *layout = new QVBoxLayout(this);
  auto *form = new QFormLayout;
  layout->addLayout(form);

  auto *fileRow = new QHBoxLayout;
  C_File = new QLineEdit(this);
  C_File->setObjectName("C_File");
  C_File->setMinimumWidth(320);
  C_File->setToolTip(tr("The extension picks the kind of video: .mp4 (plays everywhere), .webm or .mkv"));
  C_Browse = new QPushButton(tr("Choose…"), this);
  C_Browse->setAutoDefault(false);
  connect(C_Browse, &QPushButton::clicked, this, [this] { C_BrowseClick(); });
  fileRow->addWidget(C_File, 1);
  fileRow->addWidget(C_Browse);
  form->addRow(tr("File:"), fileRow);

  C_Layout = new QComboBox(this);
  C_Layout->setObjectName("C_Layout");
  C_Layout->addItem(tr("Every participant, tiled"), int(vtGrid));
  C_Layout->addItem(tr("The main participant only"), int(vtMain));
  form->addRow(tr("Screens:"), C_Layout);

  C_Size = new QComboBox(this);
  C_Size->setObjectName("C_Size");
  C_Size->setEditable(true);
  for (const char *size : kSizes) C_Size->addItem(QString::fromLatin1(size));
  C_Size->setToolTip(tr("Width x height in pixels; screens keep their shape"));
  form->addRow(tr("Size:"), C_Size);

  auto *partRow = new QHBoxLayout;
  C_From = new QLineEdit(this);
  C_From->setObjectName("C_From");
  C_From->setPlaceholderText(QStringLiteral("0:00"));
  C_To = new QLineEdit(this);
  C_To->setObjectName("C_To");
  for (QLineEdit *edit : {C_From, C_To})
    edit->setToolTip(tr("h:mm:ss or seconds; empty: the start or the end"));
  partRow->addWidget(C_From, 1);
  partRow->addWidget(new QLabel(tr("to"), this));
  partRow->addWidget(C_To, 1);
  form->addRow(tr("Part:"), partRow);

  C_Progress = new QProgressBar(this);
  C_Progress->setObjectName("C_Progress");
  C_Progress->setRange(0, 1000);
  C_Progress->setValue(0);
  C_Progress->setTextVisible(false);
  // The window's colours rather than the style's highlight: the bright yellow of a speed in
  // force on the dark of the window.
  C_Progress->setFixedHeight(10);
  C_Progress->setStyleSheet(
      "QProgressBar { background: #1E1E1E; border: 1px solid #3A374D; border-radius: 2px; }"
      " QProgressBar::chunk { background: #FFD24A; }");
  layout->addWidget(C_Progress);
  C_Status = new QLabel(this);
  C_Status->setObjectName("C_Status");
  C_Status->setWordWrap(true);
  C_Status->setTextInteractionFlags(Qt::TextSelectableByMouse);
  layout->addWidget(C_Status);

  auto *buttons = new QHBoxLayout;
  buttons->addStretch(1);
  C_Export = new QPushButton(tr("Export"), this);
  C_Export->setDefault(true);
  connect(C_Export, &QPushButton::clicked, this, [this] { StartExport(); });
  C_Close = new QPushButton(tr("Close"), this);
  C_Close->setAutoDefault(false);
  connect(C_Close, &QPushButton::clicked, this, [this] { C_CloseClick(); });
  buttons->addWidget(C_Export);
  buttons->addWidget(C_Close);
  layout->addLayout(buttons);

  FJob->SetOnProgress(
      [this](TExportJob *, const TExportProgress &AProgress) { JobProgress(AProgress); });
  FJob->SetOnFinished([this](TExportJob *, TExportStatus AStatus) { JobFinished(AStatus); });
  ShowRunning(false);
}

// The job (a child) is destroyed with the dialog: a running export is cancelled and its file
// removed.
TExportDialog::~TExportDialog() = default;

void TExportDialog::SetRecording(const QString &AFileName, qint64 ALengthMs) {
  if (Running()) return;
  FStream.reset();
  // Beside the recording, named after it; in the videos folder when the recording's own folder
  // cannot be written (a shared or read-only medium).
  const QFileInfo recording(AFileName);
  QString folder = recording.absolutePath();
  if (!QFileInfo(folder).isWritable())
    folder = QStandardPaths::writableLocation(QStandardPaths::MoviesLocation);
  SetSource(AFileName, ALengthMs, folder, recording.completeBaseName());
}

void TExportDialog::SetStream(const TStreamAddress &AAddress, qint64 ALengthMs,
                              const QString &ACopiesFolder) {
  if (Running()) return;
  FStream = AAddress;
  FCopiesFolder = ACopiesFolder;
  // A stream has no folder of its own: the videos folder, or home when there is none.
  QString folder = QStandardPaths::writableLocation(QStandardPaths::MoviesLocation);
  if (!QFileInfo(folder).isDir() || !QFileInfo(folder).isWritable()) folder = QDir::homePath();
  const QString base =
      AAddress.Name.mid(std::max(AAddress.Name.lastIndexOf('/'), AAddress.Name.lastIndexOf('\\')) + 1);
  SetSource(QStringLiteral("%1:%2/%3").arg(AAddress.Host).arg(AAddress.Port).arg(AAddress.Name),
            ALengthMs, folder, base);
}

void TExportDialog::SetSource(const QString &ARecording, qint64 ALengthMs, const QString &AFolder,
                              const QString &ABaseName) {
  FLengthMs = ALengthMs;
  C_To->setPlaceholderText(ALengthMs > 0 ? PlayTimeText(ALengthMs) : tr("the end"));
  if (ARecording == FRecording) return;
  FRecording = ARecording;
  C_From->clear();
  C_To->clear();
  const QString proposed = QDir(AFolder).filePath(ABaseName + ".mp4");
  // A name the user typed stays unless it was only the previous recording's proposal.
  if (C_File->text().isEmpty() || C_File->text() == FProposedFile) C_File->setText(proposed);
  FProposedFile = proposed;
  C_Progress->setValue(0);
  ShowStatus(QString(), false);
}

void TExportDialog::C_BrowseClick() {
  QFileDialog chooser(this, tr("Export to video"), C_File->text());
  chooser.setAcceptMode(QFileDialog::AcceptSave);
  chooser.setNameFilters({tr("MP4 video (*.mp4)"), tr("WebM video (*.webm)"),
                          tr("Matroska video (*.mkv)")});
  const QString ext = QFileInfo(C_File->text()).suffix().toLower();
  if (ext == "webm") chooser.selectNameFilter(tr("WebM video (*.webm)"));
  if (ext == "mkv") chooser.selectNameFilter(tr("Matroska video (*.mkv)"));
  chooser.setDefaultSuffix(ext.isEmpty() ? QStringLiteral("mp4") : ext);
  if (chooser.exec() != QDialog::Accepted || chooser.selectedFiles().isEmpty()) return;
  C_File->setText(chooser.selectedFiles().first());
  // The chooser asks itself before an existing file is picked.
  FReplaceAgreed = C_File->text();
}

bool TExportDialog::StartExport(bool AAskReplace) {
  if (Running()) return false;
  if (FRecording.isEmpty()) {
    ShowStatus(tr("No recording is open."), true);
    return false;
  }
  TExportOptions options;
  options.OutFile = QFileInfo(C_File->text().trimmed()).absoluteFilePath();
  if (C_File->text().trimmed().isEmpty()) options.OutFile.clear();
  options.Layout = TViewTiling(C_Layout->currentData().toInt());
  const std::optional<QSize> size = ParseVideoSize(C_Size->currentText());
  if (!size) {
    ShowStatus(tr("Size: give width x height in even pixels, e.g. 1280x720."), true);
    return false;
  }
  options.Size = *size;
  const auto time = [this](QLineEdit *AEdit, qint64 AEmpty, qint64 &AValue) {
    if (AEdit->text().trimmed().isEmpty()) {
      AValue = AEmpty;
      return true;
    }
    const std::optional<qint64> ms = ParsePlayTime(AEdit->text());
    if (ms) AValue = *ms;
    return bool(ms);
  };
  if (!time(C_From, 0, options.FromMs) || !time(C_To, -1, options.ToMs)) {
    ShowStatus(tr("Part: give times as h:mm:ss or seconds."), true);
    return false;
  }
  if (const QString problem = CheckOptions(options); !problem.isEmpty()) {
    ShowStatus(tr("Cannot export: %1").arg(problem), true);
    return false;
  }
  if (AAskReplace && QFileInfo::exists(options.OutFile) && FReplaceAgreed != C_File->text() &&
      QMessageBox::question(this, tr("Export to video"),
                            tr("%1 exists already. Replace it?").arg(options.OutFile)) !=
          QMessageBox::Yes)
    return false;
  if (!(FStream ? FJob->StartStream(*FStream, options, FCopiesFolder)
                : FJob->Start(FRecording, options)))
    return false;
  C_Progress->setValue(0);
  ShowStatus(tr("Exporting…"), false);
  ShowRunning(true);
  return true;
}

void TExportDialog::CancelExport() {
  if (!Running()) return;
  FJob->Cancel();
  ShowStatus(tr("Cancelling…"), false);
}

void TExportDialog::C_CloseClick() {
  if (Running())
    CancelExport();
  else
    hide();
}

void TExportDialog::reject() {
  // Closing the dialog while it exports is a Cancel: no export goes on out of sight.
  CancelExport();
  QDialog::reject();
}

void TExportDialog::JobProgress(const TExportProgress &AProgress) {
  if (!Running()) return;
  QString text;
  if (AProgress.TotalMs > 0) {
    const double part = std::clamp(double(AProgress.DoneMs) / double(AProgress.TotalMs), 0.0, 1.0);
    C_Progress->setRange(0, 1000);
    C_Progress->setValue(int(part * 1000));
    text = tr("%1 % — %2 of %3").arg(int(part * 100)).arg(PlayTimeText(AProgress.DoneMs / 1000 * 1000),
                                                          PlayTimeText(AProgress.TotalMs / 1000 * 1000));
  } else {
    C_Progress->setRange(0, 0);  // the length is not known yet: the recording still arrives
    text = tr("%1 exported, downloading").arg(PlayTimeText(AProgress.DoneMs / 1000 * 1000));
  }
  // Written as the speed button writes a speed ("1.5×").
  text += tr(" — %1 real time").arg(QString::number(AProgress.Speed, 'g', 2) + QChar(0x00D7));
  if (AProgress.LeftMs >= 0) text += tr(" — %1 left").arg(SecondsText(AProgress.LeftMs));
  ShowStatus(text, false);
}

void TExportDialog::JobFinished(TExportStatus AStatus) {
  ShowRunning(false);
  C_Progress->setRange(0, 1000);
  const QString file = QDir::toNativeSeparators(FJob->Options().OutFile);
  switch (AStatus) {
    case esDone:
      C_Progress->setValue(1000);
      ShowStatus(tr("Exported %1 to %2.").arg(PlayTimeText(FJob->DurationMs()), file), false);
      break;
    case esDamaged:
      C_Progress->setValue(1000);
      ShowStatus(tr("Exported %1 to %2, as far as the recording could be read: %3")
                     .arg(PlayTimeText(FJob->DurationMs()), file,
                          FJob->Warnings().join(QLatin1Char('\n'))),
                 true);
      break;
    case esCancelled:
      C_Progress->setValue(0);
      ShowStatus(tr("Cancelled; no file was written."), false);
      break;
    case esBadOptions:
    case esFailed:
      C_Progress->setValue(0);
      ShowStatus(tr("Cannot export: %1").arg(FJob->Error()), true);
      break;
  }
}

void TExportDialog::ShowRunning(bool ARunning) {
  for (QWidget *w : std::initializer_list<QWidget *>{C_File, C_Browse, C_Layout, C_Size, C_From,
                                                     C_To, C_Export})
    w->setEnabled(!ARunning);
  C_Close->setText(ARunning ? tr("Cancel") : tr("Close"));
  if (ARunning) C_Close->setFocus();
}

void TExportDialog::ShowStatus(const QString &AText, bool AProblem) {
  C_Status->setText(AText);
  QPalette pal = C_Status->palette();
  pal.setColor(QPalette::WindowText, AProblem ? QColor(0xE0, 0x40, 0x40)
                                              : palette().color(QPalette::WindowText));
  C_Status->setPalette(pal);
}
