// The title bar's menu: opening a recording or a stream, exporting, saving the picture, the
// window listing every key, and what the program is.
#include "app/fm_playmain.h"

#include "common/version.h"

#include <QAction>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QMenu>
#include <QMessageBox>
#include <QTableWidget>
#include <QToolButton>
#include <QVBoxLayout>

void TFM_PlayMain::CreateMenu() {
  C_ShortcutsAction = AddKey(Qt::Key_F1, tr("This list of keys"), [this] { ShowShortcuts(); });
  C_ShortcutsAction->setText(tr("Keyboard shortcuts"));

  // The menu sits left of the close button.
  C_Menu = IconButton(C_TitlePanel, "menu", QSize(20, 16), tr("Menu"));
  C_Menu->setObjectName("C_Menu");
  C_Menu->setPopupMode(QToolButton::InstantPopup);
  C_Menu->setStyleSheet(C_Menu->styleSheet() +
                        " QToolButton::menu-indicator { image: none; width: 0; }");
  auto *menu = new QMenu(C_Menu);
  const auto item = [this, menu](const QString &AText, const QKeySequence &AKey,
                                 std::function<void()> ARun) {
    QAction *action = menu->addAction(AText, this, std::move(ARun));
    // The key is shown beside the item; the window's own action answers it.
    action->setShortcut(AKey);
    action->setShortcutContext(Qt::WidgetShortcut);
    return action;
  };
  item(tr("Open…"), QKeySequence::Open, [this] { C_OpenClick(); });
  item(tr("Open a stream…"), {}, [this] { C_FileSelectClick(); });
  menu->addSeparator();
  menu->addAction(C_ExportAction);
  C_SaveAction->setText(tr("Save the picture"));
  menu->addAction(C_SaveAction);
  menu->addSeparator();
  menu->addAction(C_ShortcutsAction);
  item(tr("About CorvellaPlayer"), {}, [this] { ShowAbout(); });
  C_Menu->setMenu(menu);
  if (auto *title = qobject_cast<QHBoxLayout *>(C_TitlePanel->layout()))
    title->insertWidget(title->indexOf(C_Close), C_Menu);
}

void TFM_PlayMain::ShowShortcuts() {
  if (!C_Shortcuts) {
    C_Shortcuts = new QDialog(this);
    C_Shortcuts->setObjectName("Shortcuts");
    C_Shortcuts->setWindowTitle(tr("Keyboard shortcuts"));
    auto *layout = new QVBoxLayout(C_Shortcuts);
    QList<QPair<QString, QString>> rows = FKeyList;
    rows.append({tr("Double-click on the picture"), tr("Full screen")});
    rows.append({tr("Double-click on the title"), tr("Full screen")});
    rows.append({tr("Wheel over the seek bar"), tr("Back or forward 5 seconds")});
    auto *table = new QTableWidget(int(rows.size()), 2, C_Shortcuts);
    table->setObjectName("ShortcutsTable");
    table->setHorizontalHeaderLabels({tr("Key"), tr("Does")});
    table->verticalHeader()->hide();
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->setSelectionMode(QAbstractItemView::NoSelection);
    table->setFocusPolicy(Qt::NoFocus);
    table->setShowGrid(false);
    table->setFrameShape(QFrame::NoFrame);
    for (int i = 0; i < rows.size(); ++i) {
      auto *key = new QTableWidgetItem(rows[i].first);
      QFont bold = key->font();
      bold.setBold(true);
      key->setFont(bold);
      table->setItem(i, 0, key);
      table->setItem(i, 1, new QTableWidgetItem(rows[i].second));
    }
    table->resizeColumnsToContents();
    table->horizontalHeader()->setStretchLastSection(true);
    table->resizeRowsToContents();
    layout->addWidget(table);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Close, C_Shortcuts);
    connect(buttons, &QDialogButtonBox::rejected, C_Shortcuts, &QDialog::hide);
    layout->addWidget(buttons);
    // Every row seen at once.
    int height = table->horizontalHeader()->height() + 2;
    for (int i = 0; i < table->rowCount(); ++i) height += table->rowHeight(i);
    table->setMinimumSize(table->horizontalHeader()->length() + 40, height);
  }
  C_Shortcuts->show();
  C_Shortcuts->raise();
  C_Shortcuts->activateWindow();
}

void TFM_PlayMain::ShowAbout() {
  QMessageBox::about(
      this, tr("About CorvellaPlayer"),
      tr("<b>CorvellaPlayer</b> %1<br><br>Plays meeting recordings: the shared screens, the "
         "voice and who took part, from files or streamed from a recording server, and exports "
         "them to video.")
          .arg(QString::fromLatin1(kCorvellaVersion)));
}
