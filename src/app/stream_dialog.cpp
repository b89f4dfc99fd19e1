#include "app/stream_dialog.h"

#include <QAction>
#include <QCheckBox>
#include <QCoreApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFormLayout>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSaveFile>
#include <QScrollBar>
#include <QSpinBox>
#include <QStandardPaths>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// The dialog's width: enough for the fields and a usual history entry, at most what a long
// entry needs (longer ones are cut), with room for the padding around a list entry.
constexpr int kDialogWidth = 420;
constexpr int kMaxDialogWidth = 640;
constexpr int kItemPadding = 6;

QString FileOrDefault(const QString &AFileName) {
  return AFileName.isEmpty() ? StreamHistoryFile() : AFileName;
}

QString Describe(const TStreamChoice &AChoice) {
  QString text = QString("%1  —  %2:%3").arg(AChoice.StreamName, AChoice.Host).arg(AChoice.Port);
  if (!AChoice.Domain.isEmpty()) text += QString("  (%1)").arg(AChoice.Domain);
  if (AChoice.Tls) text += "  " + QCoreApplication::translate("TStreamDialog", "[TLS]");
  return text;
}

}  // namespace

QString StreamHistoryFile() {
  return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
         "/BrantelSoft/CorvellaStreams.json";
}

QList<TStreamChoice> LoadStreamHistory(const QString &AFileName) {
  QFile f(FileOrDefault(AFileName));
  QList<TStreamChoice> list;
  if (!f.open(QIODevice::ReadOnly)) return list;
  const QJsonArray entries = QJsonDocument::fromJson(f.readAll()).array();
  for (const QJsonValue &v : entries) {
    const QJsonObject o = v.toObject();
    TStreamChoice c{o["host"].toString(), o["port"].toInt(), o["domain"].toString(),
                    o["stream"].toString(), o["tls"].toBool()};
    if (c.Host.isEmpty() || c.StreamName.isEmpty() || c.Port <= 0 || c.Port > 65535) continue;
    if (!list.contains(c)) list << c;
    if (list.size() == kMaxStreamHistory) break;
  }
  return list;
}

namespace {

bool SaveStreamHistory(const QList<TStreamChoice> &AList, const QString &AFileName) {
  const QString name = FileOrDefault(AFileName);
  QJsonArray entries;
  for (const TStreamChoice &c : AList)
    entries.append(QJsonObject{{"host", c.Host},
                               {"port", c.Port},
                               {"domain", c.Domain},
                               {"stream", c.StreamName},
                               {"tls", c.Tls}});
  if (!QDir().mkpath(QFileInfo(name).absolutePath())) return false;
  // Written whole or not at all: a crash never leaves half a history.
  QSaveFile f(name);
  if (!f.open(QIODevice::WriteOnly)) return false;
  f.write(QJsonDocument(entries).toJson());
  return f.commit();
}

}  // namespace

bool RememberStream(const TStreamChoice &AChoice, const QString &AFileName) {
  QList<TStreamChoice> list = LoadStreamHistory(AFileName);
  list.removeAll(AChoice);
  list.prepend(AChoice);
  while (list.size() > kMaxStreamHistory) list.removeLast();
  return SaveStreamHistory(list, AFileName);
}

bool ForgetStream(const TStreamChoice &AChoice, const QString &AFileName) {
  QList<TStreamChoice> list = LoadStreamHistory(AFileName);
  if (!list.removeAll(AChoice)) return true;
  return SaveStreamHistory(list, AFileName);
}

bool ChooseStream(QWidget *AParent, TStreamChoice &AChoice) {
  QDialog dialog(AParent);
  dialog.setWindowTitle(QCoreApplication::translate("TStreamDialog", "Play a stream"));
  auto *layout = new QVBoxLayout(&dialog);
  auto *form = new QFormLayout;
  auto *host = new QLineEdit(&dialog);
  host->setPlaceholderText("recordings.example.com");
  auto *port = new QSpinBox(&dialog);
  port->setRange(1, 65535);
  port->setValue(8765);  // corvella-serve's port unless told otherwise
  auto *domain = new QLineEdit(&dialog);
  auto *stream = new QLineEdit(&dialog);
  stream->setPlaceholderText(QCoreApplication::translate("TStreamDialog", "folder/meeting"));
  form->addRow(QCoreApplication::translate("TStreamDialog", "Server:"), host);
  form->addRow(QCoreApplication::translate("TStreamDialog", "Port:"), port);
  form->addRow(QCoreApplication::translate("TStreamDialog", "Domain:"), domain);
  form->addRow(QCoreApplication::translate("TStreamDialog", "Stream:"), stream);
  auto *tls =
      new QCheckBox(QCoreApplication::translate("TStreamDialog", "Secure connection (TLS)"), &dialog);
  tls->setObjectName("tls");
  form->addRow(QString(), tls);
  layout->addLayout(form);

  QList<TStreamChoice> history = LoadStreamHistory();
  auto *recentLabel =
      new QLabel(QCoreApplication::translate("TStreamDialog", "Opened before:"), &dialog);
  auto *recent = new QListWidget(&dialog);
  recent->setObjectName("history");
  // A long entry is cut in its middle (its stream name and its server both stay readable) and
  // shows whole as its tooltip, rather than widening the list behind a scroll bar.
  recent->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  recent->setTextElideMode(Qt::ElideMiddle);
  int widest = 0;
  for (const TStreamChoice &c : history) {
    auto *item = new QListWidgetItem(Describe(c), recent);
    item->setToolTip(item->text());
    widest = std::max(widest, recent->fontMetrics().horizontalAdvance(item->text()));
  }
  layout->addWidget(recentLabel);
  layout->addWidget(recent);
  recentLabel->setVisible(!history.isEmpty());
  recent->setVisible(!history.isEmpty());
  // Delete (with the list focused) or the list's context menu drops the selected entry.
  auto *forget =
      new QAction(QCoreApplication::translate("TStreamDialog", "Remove from the list"), recent);
  forget->setShortcut(QKeySequence::Delete);
  forget->setShortcutContext(Qt::WidgetShortcut);
  recent->addAction(forget);
  recent->setContextMenuPolicy(Qt::ActionsContextMenu);
  auto fill = [&](const TStreamChoice &c) {
    host->setText(c.Host);
    port->setValue(c.Port);
    domain->setText(c.Domain);
    stream->setText(c.StreamName);
    tls->setChecked(c.Tls);
  };
  if (!history.isEmpty()) fill(history.front());
  QObject::connect(recent, &QListWidget::currentRowChanged, &dialog, [&](int ARow) {
    if (ARow >= 0 && ARow < history.size()) fill(history[ARow]);
  });
  QObject::connect(recent, &QListWidget::itemDoubleClicked, &dialog, [&] { dialog.accept(); });
  QObject::connect(forget, &QAction::triggered, &dialog, [&] {
    const int row = recent->currentRow();
    if (row < 0 || row >= history.size()) return;
    ForgetStream(history[row]);
    // Gone from the list first: taking the item moves the selection, which fills the fields
    // from the entry then selected.
    history.removeAt(row);
    delete recent->takeItem(row);
    recentLabel->setVisible(!history.isEmpty());
    recent->setVisible(!history.isEmpty());
  });

  auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
  buttons->button(QDialogButtonBox::Ok)
      ->setText(QCoreApplication::translate("TStreamDialog", "Play"));
  layout->addWidget(buttons);
  QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
  QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
  auto update = [&] {
    buttons->button(QDialogButtonBox::Ok)
        ->setEnabled(!host->text().trimmed().isEmpty() && !stream->text().trimmed().isEmpty());
  };
  QObject::connect(host, &QLineEdit::textChanged, &dialog, update);
  QObject::connect(stream, &QLineEdit::textChanged, &dialog, update);
  update();

  // Wide enough for the server field's example and the entries of the history, within bounds.
  const QMargins margins = layout->contentsMargins();
  const int listWidth = widest + 2 * recent->frameWidth() +
                        recent->verticalScrollBar()->sizeHint().width() + 2 * kItemPadding;
  dialog.resize(
      std::clamp(listWidth + margins.left() + margins.right(), kDialogWidth, kMaxDialogWidth),
      dialog.sizeHint().height());

  if (dialog.exec() != QDialog::Accepted) return false;
  AChoice = {host->text().trimmed(), port->value(), domain->text().trimmed(),
             stream->text().trimmed(), tls->isChecked()};
  return true;
}
