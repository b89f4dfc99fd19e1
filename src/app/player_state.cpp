#include "app/player_state.h"

#include "config/config.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>

namespace {

const char *const kOpenFolderKey = "OpenDialog/LastFolder";

}  // namespace

QString PlayerStateFile() { return TConfig::AppDataPath() + QStringLiteral("state.ini"); }

QString LastOpenFolder() {
  return QSettings(PlayerStateFile(), QSettings::IniFormat).value(kOpenFolderKey).toString();
}

void RememberOpenFolder(const QString &AFolder) {
  QSettings state(PlayerStateFile(), QSettings::IniFormat);
  if (state.value(kOpenFolderKey).toString() != AFolder) state.setValue(kOpenFolderKey, AFolder);
}

QString OpenDialogStartFolder(const QString &AMovieSavePath) {
  for (const QString &folder : {LastOpenFolder(), AMovieSavePath,
                                QStandardPaths::writableLocation(QStandardPaths::MoviesLocation)}) {
    if (!folder.isEmpty() && QFileInfo(folder).isDir()) return QDir(folder).absolutePath();
  }
  return QDir::homePath();
}
