#include "app/stream_dialog.h"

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
#include <QSpinBox>
#include <QStandardPaths>
#include <QVBoxLayout>

namespace {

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

bool RememberStream(const TStreamChoice &AChoice, const QString &AFileName) {
  const QString name = FileOrDefault(AFileName);
  QList<TStreamChoice> list = LoadStreamHistory(name);
  list.removeAll(AChoice);
  list.prepend(AChoice);
  while (list.size() > kMaxStreamHistory) list.removeLast();
  QJsonArray entries;
  for (const TStreamChoice &c : list)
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

  const QList<TStreamChoice> history = LoadStreamHistory();
  auto *recent = new QListWidget(&dialog);
  for (const TStreamChoice &c : history) recent->addItem(Describe(c));
  if (!history.isEmpty()) {
    layout->addWidget(new QLabel(QCoreApplication::translate("TStreamDialog", "Opened before:")));
    layout->addWidget(recent);
  } else {
    recent->hide();
  }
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

  if (dialog.exec() != QDialog::Accepted) return false;
  AChoice = {host->text().trimmed(), port->value(), domain->text().trimmed(),
             stream->text().trimmed(), tls->isChecked()};
  RememberStream(AChoice);
  return true;
}
