#include "config/config.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QScreen>
#include <QStandardPaths>

#include <mutex>
#include <variant>
#include <vector>

#include "common/code_page.h"
#include "common/cv_log.h"
#include "common/text_utils.h"

namespace {

const char *const kSettingsOrganization = "BrantelSoft";
const char *const kSettingsApplication = "Corvella";
const char *const kSettingsGroup = "Config";

// The user's data folder is looked up once per process; later calls only append to it.
QString SystemDataFolder() {
  static std::once_flag once;
  static QString *folder = nullptr;
  std::call_once(once, [] {
    folder = new QString(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation));
  });
  return *folder;
}

QString ProgramFolder() {
  if (QCoreApplication::instance()) return QCoreApplication::applicationDirPath();
  return QFileInfo(QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget()).absolutePath();
}

QSize PrimaryScreenSize() {
  if (!qobject_cast<QGuiApplication *>(QCoreApplication::instance())) return {};
  const QScreen *screen = QGuiApplication::primaryScreen();
  return screen ? screen->geometry().size() : QSize();
}

bool IsWholeNumber(const QVariant &AValue) {
  switch (AValue.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
      return true;
    default:
      return false;
  }
}

// A stored number as the settings store's 32-bit value (a larger one keeps its low 32 bits).
int32_t StoredNumber(const QVariant &AValue) {
  return int32_t(uint32_t(AValue.toULongLong() & 0xFFFFFFFFull));
}

// One value of the settings group: where it goes, its default, its value without the group.
struct TSetting {
  const char *Name;
  std::variant<QString *, int32_t *, bool *> Target;
  QVariant Default;
  QVariant WithoutKey;
};

std::vector<TSetting> Settings() {
  const QSize screen = PrimaryScreenSize();
  const QString capture = TConfig::CapturePath();
  const QString record = TConfig::RecordPath();
  const QString tel = QString::fromLatin1(kDefaultSMSTelNum);
  const QString codePage = QString::fromLatin1(kDefaultRecordingCodePage);
  using C = TConfig;
  // Read in this order.
  return {
      {"UserId", &C::UserId, QString(), QString()},
      {"ScreenLeft", &C::ScreenLeft, 0, 0},
      {"ScreenTop", &C::ScreenTop, 0, 0},
      {"ScreenWidth", &C::ScreenWidth, screen.width(), screen.width()},
      {"ScreenHeight", &C::ScreenHeight, screen.height(), screen.height()},
      {"IsSaveImage", &C::IsSaveImage, false, false},
      {"IsSaveLog", &C::IsSaveLog, false, false},
      {"AliveInterval", &C::AliveInterval, 180000, 180000},
      {"GroupCode", &C::GroupCode, QString(), QString()},
      {"ScreenCaptureFps", &C::ScreenCaptureFps, 18, 18},
      {"CaptureImageQuality", &C::CaptureImageQuality, 60, 60},
      {"ImageSavePath", &C::ImageSavePath, capture, capture},
      {"MovieSavePath", &C::MovieSavePath, record, record},
      {"LoginID", &C::LoginID, QString(), QString()},
      {"LastNickName", &C::LastNickName, QString(), QString()},
      {"TmpCallNum", &C::TmpCallNum, QString(), QStringLiteral("1001")},
      {"PDSHost", &C::PDSHost, QString(), QString()},
      {"IsMirrorDriver", &C::IsMirrorDriver, true, true},
      {"IsDisplayFPS", &C::IsDisplayFPS, false, false},
      {"PixelFormat", &C::PixelFormat, QString(), QStringLiteral("32")},
      {"CompressType", &C::CompressType, QStringLiteral("ZIP"), QStringLiteral("ZIP")},
      {"UpdateSkipTime", &C::UpdateSkipTime, 600, 600},
      {"SMSTelNum", &C::SMSTelNum, tel, tel},
      {"UseSkeapkerCapture", &C::UseSkeapkerCapture, false, false},
      {"UseLiveUpdate", &C::UseLiveUpdate, true, true},
      {"UseUTF8", &C::UseUTF8, false, false},
      {"MaxTryReconnect", &C::MaxTryReconnect, 5, 0},
      {"RecordTest", &C::RecordTest, false, false},
      {"DefViewerWidth", &C::DefViewerWidth, 800, 0},
      {"DefViewerHeight", &C::DefViewerHeight, 500, 0},
      {"LangType", &C::LangType, QString(), QString()},
      {"WebCamWidth", &C::WebCamWidth, 120, 0},
      {"WebCamHeight", &C::WebCamHeight, 90, 0},
      {"WebCamImageQuality", &C::WebCamImageQuality, 60, 0},
      {"WebCamCaptureFPS", &C::WebCamCaptureFPS, 5, 0},
      {"HistoryFetchCount", &C::HistoryFetchCount, 10, 0},
      {"RecordingCodePage", &C::RecordingCodePage, codePage, codePage},
      {"ResumePlayback", &C::ResumePlayback, true, true},
  };
}

}  // namespace

QString TConfig::AppDataPath() {
  const QString path = SystemDataFolder() + QStringLiteral("/Corvella/");
  ForceDir(path);
  return path;
}

QString TConfig::DownloadPath() {
  const QString path = AppDataPath() + QStringLiteral("download/");
  ForceDir(path);
  return path;
}

QString TConfig::CapturePath() { return AppDataPath() + QStringLiteral("capture"); }
QString TConfig::RecordPath() { return AppDataPath() + QStringLiteral("record"); }
QString TConfig::LogPath() { return AppDataPath() + QStringLiteral("Log"); }

QString TConfig::ConfigFile(bool AOnlyRead) {
  const QString inData = AppDataPath() + QStringLiteral("Config.json");
  if (AOnlyRead && !QFileInfo::exists(inData))
    return ProgramFolder() + QStringLiteral("/Config.json");
  return inData;
}

QString TConfig::RegReadString(const QSettings &AReg, const QString &AName,
                               const QString &ADefault) {
  if (!AReg.contains(AName)) return ADefault;
  const QVariant value = AReg.value(AName);
  if (value.typeId() == QMetaType::QString) return value.toString();
  if (IsWholeNumber(value)) return QString::number(StoredNumber(value));
  // The settings file splits a value with an unquoted comma into a list ("MovieSavePath=
  // /home/a/Meetings, 2026", as a person writes it by hand); the text is the whole value again.
  // The file's parser drops the blanks around each comma, so they come back as the usual one.
  if (value.typeId() == QMetaType::QStringList)
    return value.toStringList().join(QStringLiteral(", "));
  return ADefault;
}

int32_t TConfig::RegReadInteger(const QSettings &AReg, const QString &AName, int32_t ADefault) {
  if (!AReg.contains(AName)) return ADefault;
  const QVariant value = AReg.value(AName);
  if (value.typeId() == QMetaType::QString) {
    bool ok = false;
    const int32_t number = value.toString().toInt(&ok, 10);
    return ok ? number : ADefault;
  }
  if (IsWholeNumber(value)) return StoredNumber(value);
  return ADefault;
}

bool TConfig::RegReadBool(const QSettings &AReg, const QString &AName, bool ADefault) {
  return RegReadInteger(AReg, AName, ADefault ? 1 : 0) != 0;
}

void TConfig::LoadFromFile() {
  const std::vector<TSetting> settings = Settings();
  for (const TSetting &s : settings) {
    std::visit(
        [&](auto *ATarget) {
          using V = std::remove_pointer_t<decltype(ATarget)>;
          *ATarget = s.WithoutKey.value<V>();
        },
        s.Target);
  }

  QSettings store(QSettings::NativeFormat, QSettings::UserScope, kSettingsOrganization,
                  kSettingsApplication);
  // Only the user's own settings count, not system-wide or organisation-wide fallbacks.
  store.setFallbacksEnabled(false);
  if (store.childGroups().contains(kSettingsGroup)) {
    store.beginGroup(kSettingsGroup);
    for (const TSetting &s : settings) {
      const QString name = QString::fromLatin1(s.Name);
      if (auto *text = std::get_if<QString *>(&s.Target))
        **text = RegReadString(store, name, s.Default.toString());
      else if (auto *number = std::get_if<int32_t *>(&s.Target))
        **number = RegReadInteger(store, name, s.Default.toInt());
      else
        *std::get<bool *>(s.Target) = RegReadBool(store, name, s.Default.toBool());
    }
    store.endGroup();
    const QString old = ConfigFile(true);
    if (QFileInfo::exists(old)) QFile::remove(old);
  }

  if (ImageSavePath.isEmpty()) ImageSavePath = CapturePath();
  if (MovieSavePath.isEmpty()) MovieSavePath = RecordPath();
  if (CaptureImageQuality == 0) CaptureImageQuality = 60;
  if (UpdateSkipTime == 0) UpdateSkipTime = 600;
  if (SMSTelNum.isEmpty()) SMSTelNum = QString::fromLatin1(kDefaultSMSTelNum);
  PDSHost.clear();

  SetRecordingCodePage(RecordingCodePage);
  SetLogFullLogging(IsSaveLog);
  SetLogFolder(LogPath());
}
