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
  C_ExportAction = new QAction(tr("Export to video…"), this);
  C_ExportAction->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_E));
  C_ExportAction->setShortcutContext(Qt::WindowShortcut);
  connect(C_ExportAction, &QAction::triggered, this, [this] { C_ExportClick(); });
  addAction(C_ExportAction);

  // The menu sits left of the close button.
  C_Menu = IconButton(C_TitlePanel, "menu", QSize(20, 16), tr("Menu"));
  C_Menu->setObjectName("C_Menu");
  C_Menu->setPopupMode(QToolButton::InstantPopup);
  C_Menu->setStyleSheet(C_Menu->styleSheet() +
                        " QToolButton::menu-indicator { image: none; width: 0; }");
  auto *menu = new QMenu(C_Menu);
  menu->addAction(C_ExportAction);
  C_Menu->setMenu(menu);
  if (auto *title = qobject_cast<QHBoxLayout *>(C_TitlePanel->layout()))
    title->insertWidget(title->indexOf(C_Close), C_Menu);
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
