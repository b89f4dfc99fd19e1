#include "app/player_state.h"

#include "config/config.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>

#include <cmath>

namespace {

const char *const kOpenFolderKey = "OpenDialog/LastFolder";
const char *const kSpeedKey = "Playback/Speed";
const char *const kWindowKey = "Window/Place";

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

double RememberedSpeed() {
  bool ok = false;
  const double speed =
      QSettings(PlayerStateFile(), QSettings::IniFormat).value(kSpeedKey).toDouble(&ok);
  return ok && std::isfinite(speed) ? speed : 1.0;
}

void RememberSpeed(double ASpeed) {
  QSettings state(PlayerStateFile(), QSettings::IniFormat);
  if (state.value(kSpeedKey).toDouble() != ASpeed) state.setValue(kSpeedKey, ASpeed);
}

std::optional<QRect> LastWindowPlace() {
  const QVariant value = QSettings(PlayerStateFile(), QSettings::IniFormat).value(kWindowKey);
  const QRect place = value.toRect();
  if (!value.isValid() || place.width() <= 0 || place.height() <= 0) return std::nullopt;
  return place;
}

void RememberWindowPlace(const QRect &APlace) {
  QSettings state(PlayerStateFile(), QSettings::IniFormat);
  if (state.value(kWindowKey).toRect() != APlace) state.setValue(kWindowKey, APlace);
}
