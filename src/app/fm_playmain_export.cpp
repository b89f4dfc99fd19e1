// The window's export of the open recording to a video file: the title bar's menu, Ctrl+E and
// the export dialog, which exports on a worker thread while playing goes on.
#include "app/app_icons.h"
#include "app/export_dialog.h"
#include "app/fm_playmain.h"

#include <QAction>
#include <QFrame>
#include <QHBoxLayout>
#include <QMenu>
#include <QToolButton>

void TFM_PlayMain::CreateExportControls() {
  C_ExportAction = AddKey(QKeySequence(Qt::CTRL | Qt::Key_E), tr("Export to video"),
                          [this] { C_ExportClick(); });
  C_ExportAction->setText(tr("Export to video…"));
}

TExportDialog *TFM_PlayMain::ExportDialog() const { return C_ExportDialog; }

void TFM_PlayMain::C_ExportClick() {
  const bool open = FPlayState != psClose && FReader;
  // Without a recording there is nothing to export, unless an export still runs (its dialog is
  // shown again).
  if (!open && !(C_ExportDialog && C_ExportDialog->Running())) {
    ShowProblem(tr("Open a recording to export it"));
    return;
  }
  if (!C_ExportDialog) C_ExportDialog = new TExportDialog(this);
  // A running export keeps its recording; the dialog shows its progress. A stream is exported
  // over connections of the export's own, from its first byte: the player's copies follow the
  // seeks and belong to its stream clients.
  if (open && FIsStream)
    C_ExportDialog->SetStream(TStreamAddress{FHost, FPort, FDomain, FTls, FStreamName},
                              qint64(FReader->PlayLength()), FReader->DownloadPath());
  else if (open)
    C_ExportDialog->SetRecording(FReader->IndexFile(), qint64(FReader->PlayLength()));
  C_ExportDialog->show();
  C_ExportDialog->raise();
  C_ExportDialog->activateWindow();
}
