// What an export accepts: times, sizes, file kinds and option sets, as typed by a user.
#include "export/export_options.h"

#include <gtest/gtest.h>

namespace {

TEST(ExportOptions, PlayTimesInTheFormsUsersType) {
  struct {
    const char *Text;
    qint64 Ms;  // -1: refused
  } cases[] = {
      // clang-format off
      {"0", 0},           {"90", 90000},          {"90.5", 90500},       {"75.25", 75250},
      {"1:30", 90000},    {"0:01:30.250", 90250}, {"1:02:03", 3723000},  {" 12 ", 12000},
      {"59:59", 3599000}, {"90:00", 5400000},     {"0.0009", 0},         {"3600", 3600000},
      {"", -1},           {"-5", -1},             {"1:60", -1},          {"1:60:00", -1},
      {"1:2:3:4", -1},    {"abc", -1},            {"1:", -1},            {":30", -1},
      {"1e3", -1},        {"1:123", -1},          {"1000:00:00", -1},    {"999999999", -1},
      // clang-format on
  };
  for (const auto &c : cases) {
    const auto got = ParsePlayTime(QString::fromLatin1(c.Text));
    if (c.Ms < 0)
      EXPECT_FALSE(got) << c.Text;
    else
      EXPECT_EQ(got.value_or(-1), c.Ms) << c.Text;
  }
  for (qint64 ms : {0LL, 61000LL, 3723000LL, 90250LL})
    EXPECT_EQ(ParsePlayTime(PlayTimeText(ms)).value_or(-1), ms) << ms;
}

TEST(ExportOptions, SizesMustBeEvenAndInRange) {
  EXPECT_EQ(ParseVideoSize("1920x1080"), QSize(1920, 1080));
  EXPECT_EQ(ParseVideoSize("1280X720"), QSize(1280, 720));
  EXPECT_EQ(ParseVideoSize("16x16"), QSize(16, 16));
  for (const char *bad : {"1281x720", "1280x721", "14x720", "7682x100", "x720", "1280x", "1280*720",
                          "-1280x720", "big"})
    EXPECT_FALSE(ParseVideoSize(bad)) << bad;
}

TEST(ExportOptions, FileKindFollowsTheExtension) {
  EXPECT_EQ(ContainerOfFile("talk.mp4"), ecMp4);
  EXPECT_EQ(ContainerOfFile("/x/TALK.MP4"), ecMp4);
  EXPECT_EQ(ContainerOfFile("talk.webm"), ecWebm);
  EXPECT_EQ(ContainerOfFile("a.b.mkv"), ecMkv);
  for (const char *other : {"talk.avi", "talk", "mp4", "talk.mp4.part"})
    EXPECT_FALSE(ContainerOfFile(other)) << other;
}

TEST(ExportOptions, EachBadOptionIsNamed) {
  const TExportOptions good = [] {
    TExportOptions o;
    o.OutFile = "out.mp4";
    return o;
  }();
  EXPECT_EQ(CheckOptions(good), QString());
  struct {
    void (*Change)(TExportOptions &);
    const char *Says;
  } cases[] = {
      {[](TExportOptions &o) { o.OutFile.clear(); }, "no output file"},
      {[](TExportOptions &o) { o.OutFile = "out.avi"; }, "use .mp4, .webm or .mkv"},
      {[](TExportOptions &o) { o.Size = QSize(1279, 720); }, "must be even"},
      {[](TExportOptions &o) { o.Fps = 0; }, "expected 1 to 60"},
      {[](TExportOptions &o) { o.Fps = 61; }, "expected 1 to 60"},
      {[](TExportOptions &o) { o.FromMs = 5000, o.ToMs = 5000; }, "not after its start"},
      {[](TExportOptions &o) { o.Crf = 52; }, "expected 0 to 51"},
  };
  for (const auto &c : cases) {
    TExportOptions o = good;
    c.Change(o);
    EXPECT_TRUE(CheckOptions(o).contains(c.Says))
        << c.Says << ": " << CheckOptions(o).toStdString();
  }
  // VP9's quality scale goes further than H.264's.
  TExportOptions webm = good;
  webm.OutFile = "out.webm";
  webm.Crf = 63;
  EXPECT_EQ(CheckOptions(webm), QString());
}

}  // namespace
