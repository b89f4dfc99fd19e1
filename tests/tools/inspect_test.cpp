// corvella-inspect run as the real program on recordings from the meeting generator and the
// recording writer: its JSON, its answers, the files it writes and its exit codes.
#include "support/reader_fixture.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

using namespace readertest;
using testsupport::ReadAll;
using testsupport::TempFolder;
using testsupport::WriteAll;

namespace {

TEST(InspectTest, DescribesAGeneratedMeeting) {
  TempFolder dir;
  const QString base = dir.file("m");
  ASSERT_EQ(RunTool("corvella-mkrec", {"-o", base, "-d", "4", "-s", "320x240", "--voice-offset",
                                       "300", "--join-leave", "-q"})
                .ExitCode,
            0);
  const TRun run = RunTool("corvella-inspect", {base + ".voice"});
  ASSERT_EQ(run.ExitCode, 0) << run.Err.toStdString();
  const QJsonObject o = QJsonDocument::fromJson(run.Out).object();

  TCVReader reader;
  ASSERT_TRUE(reader.OpenLocal(base + ".icm"));
  EXPECT_EQ(o["caption"].toString(), "m");
  EXPECT_EQ(o["index_file"].toString(), base + ".icm");
  EXPECT_EQ(o["screen_file"].toString(), base + ".screen");
  EXPECT_EQ(o["voice_file"].toString(), base + ".voice");
  EXPECT_EQ(o["create_time"].toString(), "2024-01-02 03:04:05");
  EXPECT_EQ(o["room_name"].toString(), reader.RoomName());
  EXPECT_EQ(o["screen_version"].toInt(), 3);
  EXPECT_EQ(o["voice_start_time"].toInt(), 300);
  EXPECT_EQ(o["play_length"].toInt(), int(reader.PlayLength()));
  EXPECT_EQ(o["voice_info"].toString(), reader.VoiceInfo());
  EXPECT_FALSE(o["voice_info"].toString().isEmpty());
  const QJsonArray frames = o["frames"].toArray();
  ASSERT_EQ(frames.size(), qsizetype(reader.FrameList().size()));
  int screens = 0, cursors = 0, members = 0;
  for (qsizetype i = 0; i < frames.size(); ++i) {
    const QJsonObject f = frames[i].toObject();
    const TFrameItem &item = *reader.FrameList()[size_t(i)];
    EXPECT_EQ(f["kind"].toString(), item.Kind());
    EXPECT_EQ(quint32(f["tick"].toDouble()), item.Tick());
    if (const auto *s = dynamic_cast<const TScreenItem *>(&item)) {
      ++screens;
      EXPECT_EQ(f["position"].toDouble(), double(s->Position()));
      EXPECT_EQ(f["full"].toBool(), s->IsFull());
      EXPECT_EQ(f["width"].toInt(), s->Width());
      EXPECT_EQ(f["image_size"].toInt(), s->ImageSize());
    } else if (item.Kind() == "C") {
      ++cursors;
      EXPECT_TRUE(f.contains("cursor") && f.contains("x") && f.contains("nick"));
    } else {
      ++members;
      EXPECT_TRUE(f["members"].isArray());
    }
  }
  EXPECT_GT(screens, 0);
  EXPECT_GT(cursors, 0);
  EXPECT_GT(members, 0);

  const TRun frameOf = RunTool("corvella-inspect", {base + ".icm", "--frame-of", "2000"});
  EXPECT_EQ(frameOf.Out.trimmed(), QByteArray::number(reader.FrameOfPlayTime(2000)));
  const TRun before = RunTool("corvella-inspect", {base + ".icm", "--frame-of", "0"});
  EXPECT_EQ(before.Out.trimmed(), "-1");
  const TRun membersAt = RunTool("corvella-inspect", {base + ".icm", "--members-at", "4000"});
  const TMemberItem *m = reader.GetSSMembers(4000);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(QJsonDocument::fromJson(membersAt.Out).array(),
            QJsonArray::fromStringList(m->MemberList()));

  // The composed screen and the image bytes are the reader's.
  const int last = reader.MaxAvailableIndex();
  const QString png = dir.file("a.png");
  ASSERT_EQ(RunTool("corvella-inspect", {base + ".icm", "--compose", "anna", "--index",
                                         QString::number(last), "--out", png})
                .ExitCode,
            0);
  QImage written(png);
  auto composed = reader.MakeFullScreen("anna", last, -1, 60000);
  ASSERT_NE(composed, nullptr);
  EXPECT_TRUE(written.convertToFormat(QImage::Format_RGB32) == *composed);
  int image = 0;
  while (!dynamic_cast<const TScreenItem *>(reader.FrameList()[size_t(image)].get())) ++image;
  const QString jpg = dir.file("i.jpg");
  ASSERT_EQ(
      RunTool("corvella-inspect", {base + ".icm", "--image", QString::number(image), "--out", jpg})
          .ExitCode,
      0);
  reader.MoveFrame(image);
  auto frame = reader.ReadFrame();
  ASSERT_NE(frame, nullptr);
  EXPECT_EQ(ReadAll(jpg), static_cast<TScreenItem *>(frame.get())->Stream());
}

// The play length is the later of the index's end and the voice's end: one picture at 0 ms
// with a voice of 1.005 s lasts 1005 ms, not 0.
TEST(InspectTest, PlayLengthReachesTheVoicesEnd) {
  TempFolder dir;
  TRecordingWriter rec;
  rec.FullScreen(0, "anna", 16, 16, Jpeg(16, 16));
  rec.SetVoice(Voice(1005));
  ASSERT_TRUE(rec.Save(dir.file("short")));
  const TRun run = RunTool("corvella-inspect", {dir.file("short.icm")});
  ASSERT_EQ(run.ExitCode, 0) << run.Err.toStdString();
  EXPECT_EQ(QJsonDocument::fromJson(run.Out).object()["play_length"].toInt(), 1005);
}

TEST(InspectTest, ExitCodesAndMessages) {
  TempFolder dir;
  TRecordingWriter rec;
  rec.FullScreen(0, "anna", 16, 16, Jpeg(16, 16));
  rec.Index().Members(0, QList<QByteArray>{"anna"});
  rec.SetVoice(QByteArray());
  ASSERT_TRUE(rec.Save(dir.file("ok")));
  TIndexWriter noRecords;
  noRecords.Header(TIndexHeader());
  noRecords.SaveTo(dir.file("empty.icm"));
  WriteAll(dir.file("empty.screen"), "");
  WriteAll(dir.file("empty.voice"), "");
  WriteAll(dir.file("junk.icm"), "this is no index");
  WriteAll(dir.file("junk.screen"), "");
  WriteAll(dir.file("junk.voice"), "");
  WriteAll(dir.file("noscreen.icm"), noRecords.Bytes());
  WriteAll(dir.file("noscreen.voice"), "");

  struct TCase {
    QStringList Args;
    int Code;
    const char *Message;  // in the one line on stderr
  };
  const QString ok = dir.file("ok.icm");
  const TCase cases[] = {
      {{dir.file("noscreen.icm")}, 1, "noscreen.screen: file is missing"},
      {{dir.file("junk.screen")}, 1, "not a recording index"},
      {{dir.file("empty.voice")}, 1, "holds no records"},
      {{dir.file("ok.txt")}, 1, "not a recording file"},
      {{}, 2, "expected one recording file"},
      {{ok, ok}, 2, "expected one recording file"},
      {{ok, "--bogus"}, 2, "bogus"},
      {{ok, "--frame-of", "-5"}, 2, "--frame-of"},
      {{ok, "--compose", "anna", "--out", dir.file("x.png")}, 2, "--compose needs"},
      {{ok, "--compose", "anna", "--index", "7", "--out", dir.file("x.png")}, 2, "--index"},
      {{ok, "--image", "1", "--out", dir.file("x.jpg")}, 2, "not a screen record"},
      {{ok, "--image", "0"}, 2, "--image needs --out"},
      {{ok, "--frame-of", "1", "--members-at", "1"}, 2, "exclude each other"},
      {{ok, "--compose", "bob", "--index", "1", "--out", dir.file("x.png")}, 1, "no image"},
  };
  for (const TCase &c : cases) {
    SCOPED_TRACE(c.Args.join(' ').toStdString());
    const TRun r = RunTool("corvella-inspect", c.Args);
    EXPECT_EQ(r.ExitCode, c.Code);
    EXPECT_TRUE(r.Err.contains(c.Message)) << r.Err.toStdString();
    EXPECT_EQ(r.Err.count('\n'), 1);
    EXPECT_TRUE(r.Out.isEmpty());
  }
  const TRun members = RunTool("corvella-inspect", {ok, "--members-at", "0"});
  EXPECT_EQ(members.Out.trimmed(), "[\"anna\"]");
  const TRun none = RunTool("corvella-inspect", {dir.file("ok.screen"), "--members-at", "0"});
  EXPECT_EQ(none.ExitCode, 0);
  const TRun help = RunTool("corvella-inspect", {"--help"});
  EXPECT_EQ(help.ExitCode, 0);
  EXPECT_TRUE(help.Out.contains("--compose"));
}

}  // namespace
