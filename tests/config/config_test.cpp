#include "config/config.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QScreen>
#include <QTemporaryDir>

#include <memory>

#include "common/code_page.h"
#include "common/cv_log.h"
#include "support/test_support.h"

namespace {

// Settings paths are fixed at their first use in a process, so the whole suite runs against one
// pair of temporary XDG folders set before anything asks for them; the real home folder is never
// touched. A GUI application (offscreen) provides the primary screen size.
class XdgEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    FConfigHome = std::make_unique<QTemporaryDir>();
    FDataHome = std::make_unique<QTemporaryDir>();
    qputenv("XDG_CONFIG_HOME", FConfigHome->path().toLocal8Bit());
    qputenv("XDG_DATA_HOME", FDataHome->path().toLocal8Bit());
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    if (!QCoreApplication::instance()) FApp = std::make_unique<QGuiApplication>(FArgc, FArgv);
  }
  void TearDown() override {
    FApp.reset();
    FConfigHome.reset();
    FDataHome.reset();
  }
  static QString ConfigHome() { return qEnvironmentVariable("XDG_CONFIG_HOME"); }
  static QString DataHome() { return qEnvironmentVariable("XDG_DATA_HOME"); }

 private:
  std::unique_ptr<QTemporaryDir> FConfigHome, FDataHome;
  int FArgc = 1;
  char FName[16] = "config_tests";
  char *FArgv[2] = {FName, nullptr};
  std::unique_ptr<QGuiApplication> FApp;
};

[[maybe_unused]] const auto *gXdg = ::testing::AddGlobalTestEnvironment(new XdgEnvironment);

QString ConfFile() { return XdgEnvironment::ConfigHome() + "/BrantelSoft/Corvella.conf"; }

// Replaces the settings file by AText. Each version gets its own time stamp, so the settings
// store never mistakes it for the previous one it has cached.
void WriteConf(const QByteArray &AText) {
  static int version = 0;
  ASSERT_TRUE(QDir().mkpath(QFileInfo(ConfFile()).path()));
  ASSERT_TRUE(testsupport::WriteAll(ConfFile(), AText));
  QFile f(ConfFile());
  ASSERT_TRUE(f.open(QIODevice::ReadWrite));
  ASSERT_TRUE(f.setFileTime(QDateTime(QDate(2020, 1, 1), QTime(0, 0)).addSecs(++version),
                            QFileDevice::FileModificationTime));
}

QSize Screen() { return QGuiApplication::primaryScreen()->geometry().size(); }

TEST(ConfigFolders, DataFolderAndItsSubfolders) {
  const QString data = XdgEnvironment::DataHome() + "/Corvella/";
  QDir(data).removeRecursively();
  EXPECT_EQ(TConfig::AppDataPath(), data);
  EXPECT_TRUE(QFileInfo(data).isDir()) << "created when missing";
  EXPECT_EQ(TConfig::DownloadPath(), data + "download/");
  EXPECT_TRUE(QFileInfo(data + "download").isDir());
  EXPECT_EQ(TConfig::CapturePath(), data + "capture");
  EXPECT_EQ(TConfig::RecordPath(), data + "record");
  EXPECT_EQ(TConfig::LogPath(), data + "Log");
  EXPECT_FALSE(QFileInfo::exists(data + "capture"));
  EXPECT_FALSE(QFileInfo::exists(data + "record"));
  QDir(data).removeRecursively();
  TConfig::DownloadPath();
  EXPECT_TRUE(QFileInfo(data + "download").isDir()) << "created again on every call";
}

TEST(ConfigTyping, StoredTypesAgainstReadTypes) {
  testsupport::TempFolder temp;
  QSettings reg(temp.file("typed.ini"), QSettings::IniFormat);
  reg.setValue("text", "abc");
  reg.setValue("numberText", "1024");
  reg.setValue("negativeText", "-7");
  reg.setValue("emptyText", "");
  reg.setValue("hugeText", "99999999999");
  reg.setValue("number", 42);
  reg.setValue("negative", -5);
  reg.setValue("two", 2);
  reg.setValue("zero", 0);
  reg.setValue("bytes", QByteArray("raw"));
  reg.setValue("list", QStringList({"a", "b"}));

  struct Case {
    const char *name;
    QString asText;
    int32_t asInteger;
    bool asBoolTrue, asBoolFalse;  // with default true / false
  } cases[] = {
      {"missing", "dflt", 77, true, false},
      {"text", "abc", 77, true, false},
      {"numberText", "1024", 1024, true, true},
      {"negativeText", "-7", -7, true, true},
      {"emptyText", "", 77, true, false},
      {"hugeText", "99999999999", 77, true, false},
      {"number", "42", 42, true, true},
      {"negative", "-5", -5, true, true},
      {"two", "2", 2, true, true},
      {"zero", "0", 0, false, false},
      {"bytes", "dflt", 77, true, false},
      {"list", "a, b", 77, true, false},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(TConfig::RegReadString(reg, c.name, "dflt"), c.asText) << c.name;
    EXPECT_EQ(TConfig::RegReadInteger(reg, c.name, 77), c.asInteger) << c.name;
    EXPECT_EQ(TConfig::RegReadBool(reg, c.name, true), c.asBoolTrue) << c.name;
    EXPECT_EQ(TConfig::RegReadBool(reg, c.name, false), c.asBoolFalse) << c.name;
  }
}

class ConfigLoad : public ::testing::Test {
 protected:
  void SetUp() override {
    QFile::remove(ConfFile());
    // A stale old settings file in the data folder keeps every load away from the one in the
    // program's folder, which only the test about that file touches.
    ASSERT_TRUE(testsupport::WriteAll(DataConfigJson(), "{}"));
  }
  void TearDown() override {
    QFile::remove(ConfFile());
    SetRecordingCodePage(QString());
    SetLogFolder(QString());
    SetLogFullLogging(false);
  }
  static QString DataConfigJson() { return TConfig::AppDataPath() + "Config.json"; }
};

TEST_F(ConfigLoad, WithoutTheKeyEveryValueTakesItsWithoutKeyDefault) {
  TConfig::TmpCallNum = "stale";
  WriteConf("[Other]\nUserId=someone\n");
  TConfig::LoadFromFile();
  EXPECT_EQ(TConfig::UserId, "");
  EXPECT_EQ(TConfig::ScreenWidth, Screen().width());
  EXPECT_EQ(TConfig::ScreenHeight, Screen().height());
  EXPECT_FALSE(TConfig::IsSaveLog);
  EXPECT_EQ(TConfig::AliveInterval, 180000);
  EXPECT_EQ(TConfig::ScreenCaptureFps, 18);
  EXPECT_EQ(TConfig::CaptureImageQuality, 60);
  EXPECT_EQ(TConfig::ImageSavePath, TConfig::CapturePath());
  EXPECT_EQ(TConfig::MovieSavePath, TConfig::RecordPath());
  EXPECT_EQ(TConfig::TmpCallNum, "1001");
  EXPECT_EQ(TConfig::PixelFormat, "32");
  EXPECT_EQ(TConfig::CompressType, "ZIP");
  EXPECT_TRUE(TConfig::IsMirrorDriver);
  EXPECT_TRUE(TConfig::UseLiveUpdate);
  EXPECT_EQ(TConfig::UpdateSkipTime, 600);
  EXPECT_EQ(TConfig::SMSTelNum, kDefaultSMSTelNum);
  EXPECT_EQ(TConfig::MaxTryReconnect, 0);
  EXPECT_EQ(TConfig::DefViewerWidth, 0);
  EXPECT_EQ(TConfig::WebCamCaptureFPS, 0);
  EXPECT_EQ(TConfig::HistoryFetchCount, 0);
  EXPECT_EQ(TConfig::RecordingCodePage, "CP949");
  EXPECT_TRUE(TConfig::ResumePlayback);
  EXPECT_TRUE(QFileInfo::exists(DataConfigJson())) << "no key, no deletion";
  EXPECT_EQ(LogFolder(), TConfig::LogPath());
  EXPECT_FALSE(LogFullLogging());
}

TEST_F(ConfigLoad, KeyWithoutAValueUsesThatValuesDefault) {
  WriteConf("[Config]\nUserId=someone\n");
  TConfig::LoadFromFile();
  EXPECT_EQ(TConfig::UserId, "someone");
  EXPECT_EQ(TConfig::TmpCallNum, "") << "not the without-key 1001";
  EXPECT_EQ(TConfig::PixelFormat, "");
  EXPECT_EQ(TConfig::MaxTryReconnect, 5);
  EXPECT_EQ(TConfig::DefViewerWidth, 800);
  EXPECT_EQ(TConfig::DefViewerHeight, 500);
  EXPECT_EQ(TConfig::WebCamWidth, 120);
  EXPECT_EQ(TConfig::WebCamHeight, 90);
  EXPECT_EQ(TConfig::WebCamImageQuality, 60);
  EXPECT_EQ(TConfig::WebCamCaptureFPS, 5);
  EXPECT_EQ(TConfig::HistoryFetchCount, 10);
  EXPECT_EQ(TConfig::ScreenWidth, Screen().width());
  EXPECT_EQ(TConfig::SMSTelNum, kDefaultSMSTelNum);
  EXPECT_EQ(TConfig::RecordingCodePage, "CP949");
}

TEST_F(ConfigLoad, StoredValuesTypesAndFixUps) {
  WriteConf(
      "[Config]\n"
      "UserId=7\n"
      "ScreenWidth=1024\n"
      "ScreenHeight=tall\n"
      "IsSaveLog=2\n"
      "IsMirrorDriver=0\n"
      "GroupCode=a, b\n"
      "CaptureImageQuality=0\n"
      "ImageSavePath=/srv/captures\n"
      "MovieSavePath=\n"

      "PDSHost=pds.example\n"
      "UpdateSkipTime=0\n"
      "SMSTelNum=\n"
      "MaxTryReconnect=9\n"
      "RecordingCodePage=UTF-8\n"
      "ResumePlayback=0\n");
  TConfig::LoadFromFile();
  EXPECT_EQ(TConfig::UserId, "7");
  EXPECT_FALSE(TConfig::ResumePlayback);
  EXPECT_EQ(TConfig::ScreenWidth, 1024);
  EXPECT_EQ(TConfig::ScreenHeight, Screen().height()) << "not a number: the default";
  EXPECT_TRUE(TConfig::IsSaveLog);
  EXPECT_FALSE(TConfig::IsMirrorDriver);
  EXPECT_EQ(TConfig::GroupCode, "a, b") << "an unquoted comma does not split a text";
  EXPECT_EQ(TConfig::CaptureImageQuality, 60);
  EXPECT_EQ(TConfig::ImageSavePath, "/srv/captures");
  EXPECT_EQ(TConfig::MovieSavePath, TConfig::RecordPath());
  EXPECT_EQ(TConfig::PDSHost, "") << "always emptied";
  EXPECT_EQ(TConfig::UpdateSkipTime, 600);
  EXPECT_EQ(TConfig::SMSTelNum, kDefaultSMSTelNum);
  EXPECT_EQ(TConfig::MaxTryReconnect, 9);
  EXPECT_EQ(RecordingCodePage(), "UTF-8");
  EXPECT_EQ(DecodeRecordingText(QByteArray("\xEC\xB0\xB8")), QString::fromUtf8("참"));
  EXPECT_TRUE(LogFullLogging());
  EXPECT_EQ(LogFolder(), TConfig::AppDataPath() + "Log");

  // Every load starts over: values of the previous load do not linger.
  WriteConf("[Config]\nLangType=ko\n");
  TConfig::LoadFromFile();
  EXPECT_EQ(TConfig::UserId, "");
  EXPECT_EQ(TConfig::ScreenWidth, Screen().width());
  EXPECT_FALSE(LogFullLogging());
  EXPECT_EQ(RecordingCodePage(), "CP949");
  EXPECT_EQ(TConfig::LangType, "ko");
}

// A folder written by hand with a comma in it is the folder, not a reason for the default.
TEST_F(ConfigLoad, AFolderWithACommaIsReadWhole) {
  const struct {
    const char *Line;
    const char *Read;
  } cases[] = {
      {"MovieSavePath=/home/a/Meetings, 2026", "/home/a/Meetings, 2026"},
      {"MovieSavePath=\"/home/a/Meetings,2026\"", "/home/a/Meetings,2026"},
      {"MovieSavePath=/home/a/x, y, z", "/home/a/x, y, z"},
  };
  for (const auto &c : cases) {
    WriteConf(QByteArray("[Config]\n") + c.Line + "\n");
    TConfig::LoadFromFile();
    EXPECT_EQ(TConfig::MovieSavePath, c.Read) << c.Line;
  }
}

TEST_F(ConfigLoad, OldSettingsFileIsDeletedOnlyWithTheKey) {
  const QString inProgram = QCoreApplication::applicationDirPath() + "/Config.json";
  ASSERT_TRUE(testsupport::WriteAll(inProgram, "{}"));
  EXPECT_EQ(TConfig::ConfigFile(true), DataConfigJson());
  EXPECT_EQ(TConfig::ConfigFile(false), DataConfigJson());

  WriteConf("[Config]\nUserId=u\n");
  TConfig::LoadFromFile();
  EXPECT_FALSE(QFileInfo::exists(DataConfigJson()));
  EXPECT_TRUE(QFileInfo::exists(inProgram)) << "only one old file goes per load";

  EXPECT_EQ(TConfig::ConfigFile(true), inProgram);
  EXPECT_EQ(TConfig::ConfigFile(false), DataConfigJson());
  TConfig::LoadFromFile();
  EXPECT_FALSE(QFileInfo::exists(inProgram)) << "with none in the data folder, the program's";
  QFile::remove(inProgram);
}

}  // namespace
