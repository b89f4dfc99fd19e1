#pragma once
// The player's command line: a recording to open, or a stream to play, given as options or as a
// corvella:// (corvellas:// over TLS) link, what a desktop hands the player for such a link.

#include "app/stream_dialog.h"

#include <QString>
#include <QStringList>

struct TPlayerCommand {
  bool Help = false;
  bool Version = false;
  // A recording named by any of its three files; empty for none.
  QString File;
  // A stream to play (IsStream) with its server and name.
  bool IsStream = false;
  TStreamChoice Stream;
  // --speed: the playback speed for this run, 0 when not given (the speed chosen last).
  double Speed = 0;
  // How the certificates of TLS streams are checked (also of streams chosen later on).
  QString CaFile;
  bool Insecure = false;
  // Why the command line is unusable, as one line; empty when it is fine.
  QString Error;
};

// AArguments as the program got them (the program's name first).
TPlayerCommand ParsePlayerCommand(const QStringList &AArguments);
// The text --help prints.
QString PlayerHelpText();
