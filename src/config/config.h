#pragma once
// Program folders and the user's settings. Settings are read once at start-up from the native
// settings store (on Linux $XDG_CONFIG_HOME/BrantelSoft/Corvella.conf, group "Config"; on Windows
// the registry key HKCU\Software\BrantelSoft\Corvella\Config) and never written back. The
// settings are program-wide values, filled by LoadFromFile on the UI thread before anything reads
// them.

#include <QSettings>
#include <QString>

#include <cstdint>

// The telephone number "SMSTelNum" falls back to; a product setting, not a real line.
inline constexpr const char *kDefaultSMSTelNum = "02-0000-0000";

class TConfig {
 public:
  TConfig() = delete;

  // The data folder: the user's data folder (XDG_DATA_HOME, normally ~/.local/share) +
  // "/Corvella/". Created when missing, on every call. Ends with "/".
  static QString AppDataPath();
  // AppDataPath + "download/"; created when missing. Ends with "/".
  static QString DownloadPath();
  // AppDataPath + "capture", "record", "Log"; not created here.
  static QString CapturePath();
  static QString RecordPath();
  static QString LogPath();
  // The old settings file: AppDataPath + "Config.json"; when that does not exist and AOnlyRead,
  // the one in the program's own folder.
  static QString ConfigFile(bool AOnlyRead);

  // Loads every setting, applies the fix-ups, sets the recording code page and hands the log
  // switch and folder to the log writer.
  static void LoadFromFile();

  // Typed reads from an open settings group. A missing value, or one of another type, yields
  // ADefault. Texts accept stored numbers (as decimal text) and values the file split at
  // unquoted commas (joined again with ", "); numbers accept texts that hold a valid decimal
  // integer; flags are numbers that are not 0.
  static QString RegReadString(const QSettings &AReg, const QString &AName,
                               const QString &ADefault);
  static int32_t RegReadInteger(const QSettings &AReg, const QString &AName, int32_t ADefault);
  static bool RegReadBool(const QSettings &AReg, const QString &AName, bool ADefault);

  // The settings, by their value names. Only IsSaveLog, MovieSavePath, RecordingCodePage and
  // ResumePlayback change what the player does; the rest are kept for completeness.
  static inline QString UserId;
  static inline int32_t ScreenLeft = 0;
  static inline int32_t ScreenTop = 0;
  static inline int32_t ScreenWidth = 0;
  static inline int32_t ScreenHeight = 0;
  static inline bool IsSaveImage = false;
  static inline bool IsSaveLog = false;
  static inline int32_t AliveInterval = 0;
  static inline QString GroupCode;
  static inline int32_t ScreenCaptureFps = 0;
  static inline int32_t CaptureImageQuality = 0;
  static inline QString ImageSavePath;
  static inline QString MovieSavePath;
  static inline QString LoginID;
  static inline QString LastNickName;
  static inline QString TmpCallNum;
  static inline QString PDSHost;
  static inline bool IsMirrorDriver = false;
  static inline bool IsDisplayFPS = false;
  static inline QString PixelFormat;
  static inline QString CompressType;
  static inline int32_t UpdateSkipTime = 0;
  static inline QString SMSTelNum;
  static inline bool UseSkeapkerCapture = false;
  static inline bool UseLiveUpdate = false;
  static inline bool UseUTF8 = false;
  static inline int32_t MaxTryReconnect = 0;
  static inline bool RecordTest = false;
  static inline int32_t DefViewerWidth = 0;
  static inline int32_t DefViewerHeight = 0;
  static inline QString LangType;
  static inline int32_t WebCamWidth = 0;
  static inline int32_t WebCamHeight = 0;
  static inline int32_t WebCamImageQuality = 0;
  static inline int32_t WebCamCaptureFPS = 0;
  static inline int32_t HistoryFetchCount = 0;
  // The code page of texts inside recordings (an iconv name).
  static inline QString RecordingCodePage;
  // A recording opened again goes on where it was left (0 starts every recording from the
  // start).
  static inline bool ResumePlayback = true;
};
