#pragma once
// Choosing a stream: a small dialog for the recording server (host, port, domain, TLS or not)
// and the stream's name, with the streams opened before, newest first. The choices are remembered in a
// file of the player's own (the settings file is only ever read).

#include <QList>
#include <QString>

class QWidget;

struct TStreamChoice {
  QString Host;
  int Port = 0;
  QString Domain;
  QString StreamName;
  // Over TLS (a wss:// server).
  bool Tls = false;
  bool operator==(const TStreamChoice &) const = default;
};

// The streams opened before, newest first, from AFileName (empty: the default file under the
// user's configuration folder). A missing or damaged file gives an empty list.
QList<TStreamChoice> LoadStreamHistory(const QString &AFileName = {});
// Puts AChoice first (once) and keeps the newest kMaxStreamHistory; false when it cannot be
// written.
bool RememberStream(const TStreamChoice &AChoice, const QString &AFileName = {});
// Drops AChoice from the history; false when it cannot be written.
bool ForgetStream(const TStreamChoice &AChoice, const QString &AFileName = {});
inline constexpr int kMaxStreamHistory = 20;
// The default history file: $XDG_CONFIG_HOME/BrantelSoft/CorvellaStreams.json.
QString StreamHistoryFile();

// Shows the dialog; true (with AChoice filled) when the user chose a stream. The choice is not
// remembered here: only a stream that opens belongs in the history (RememberStream). Delete (or
// the list's context menu) drops the selected entry of the history.
bool ChooseStream(QWidget *AParent, TStreamChoice &AChoice);
