// Damaged and hostile recording files, through the reader and through corvella-inspect: every one
// ends quickly with a clear reason. Nothing may hang (a pipe named like a recording once blocked
// the open for ever), abort under the sanitizers, or pass garbage off as success.
#include "support/reader_fixture.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace readertest;
using testsupport::TempFolder;
using testsupport::WriteAll;

namespace {

// A small good recording: anna's full image and a tile, a cursor, members.
TRecordingWriter GoodRecording() {
  TRecordingWriter rec;
  rec.Index().Members(0, QList<QByteArray>{"anna"});
  rec.FullScreen(10, "anna", 64, 48, Jpeg(64, 48, Qt::blue));
  rec.Tile(20, "anna", 64, 48, 8, 8, 16, 16, Jpeg(16, 16, Qt::red));
  rec.Index().Cursor(30, 5, 5, 0, "anna");
  rec.Index().End(40);
  rec.SetVoice(Voice(100));
  return rec;
}

struct TCase {
  const char *Name;
  // Makes the damaged set in ADir; returns the file name to open.
  std::function<QString(const QString &ADir)> Make;
  QStringList Args;     // what corvella-inspect is asked beyond the file
  bool Opens;           // the reader opens the set
  int Code;             // corvella-inspect's exit status
  const char *Message;  // in its one line on stderr (empty: no message expected)
};

// Saves the good recording as ADir/x, then replaces one of its files by running AReplace.
QString Replace(const QString &ADir, const char *AExt,
                const std::function<bool(const QString &)> &AReplace) {
  const QString base = ADir + "/x";
  EXPECT_TRUE(GoodRecording().Save(base));
  QFile::remove(base + AExt);
  EXPECT_TRUE(AReplace(base + AExt));
  return base + ".icm";
}

bool MakeFifo(const QString &AName) { return mkfifo(QFile::encodeName(AName), 0600) == 0; }

TEST(BadFiles, EndWithAClearReasonAndNeverHang) {
  const QByteArray goodImage = Jpeg(64, 48);
  const TCase cases[] = {
      {"index is a pipe",
       [](const QString &d) { return Replace(d, ".icm", MakeFifo); },
       {},
       false,
       1,
       "a pipe"},
      {"screen file is a pipe",
       [](const QString &d) { return Replace(d, ".screen", MakeFifo); },
       {},
       false,
       1,
       "a pipe"},
      // A voice that cannot be opened is no failure: the recording plays without sound.
      {"voice file is a pipe",
       [](const QString &d) { return Replace(d, ".voice", MakeFifo); },
       {},
       true,
       0,
       ""},
      {"index is a folder",
       [](const QString &d) {
         return Replace(d, ".icm", [](const QString &n) { return QDir().mkdir(n); });
       },
       {},
       false,
       1,
       "a folder"},
      {"index is a device",
       [](const QString &d) {
         return Replace(d, ".icm", [](const QString &n) { return QFile::link("/dev/zero", n); });
       },
       {},
       false,
       1,
       "a device"},
      {"index is a symlink loop",
       [](const QString &d) {
         return Replace(d, ".icm", [](const QString &n) { return QFile::link(n, n); });
       },
       {},
       false,
       1,
       "symbolic links"},
      {"empty index",
       [](const QString &d) {
         return Replace(d, ".icm", [](const QString &n) { return WriteAll(n, {}); });
       },
       {},
       false,
       1,
       "not a recording index"},
      {"zero-length image block, --image",
       [](const QString &d) {
         TRecordingWriter rec;
         rec.FullScreen(10, "anna", 64, 48, QByteArray());
         rec.Index().End(20);
         rec.SetVoice(Voice(100));
         EXPECT_TRUE(rec.Save(d + "/x"));
         return d + "/x.icm";
       },
       {"--image", "0", "--out", "OUT"},
       true,
       1,
       "empty block"},
      {"zero-length image block, --compose",
       [](const QString &d) {
         TRecordingWriter rec;
         rec.FullScreen(10, "anna", 64, 48, QByteArray());
         rec.Index().End(20);
         rec.SetVoice(Voice(100));
         EXPECT_TRUE(rec.Save(d + "/x"));
         return d + "/x.icm";
       },
       {"--compose", "anna", "--index", "0", "--out", "OUT"},
       true,
       1,
       "can be drawn"},
      {"screen size near 2^31",
       [&](const QString &d) {
         TRecordingWriter rec;
         rec.Tile(10, "anna", 2147483647, 2147483647, 0, 0, 64, 48, goodImage);
         rec.Index().End(20);
         rec.SetVoice(Voice(100));
         EXPECT_TRUE(rec.Save(d + "/x"));
         return d + "/x.icm";
       },
       {"--compose", "anna", "--index", "0", "--out", "OUT"},
       true,
       1,
       "can be drawn"},
      {"huge lying lengths",
       [](const QString &d) {
         TRecordingWriter rec = GoodRecording();
         rec.Index().Raw(QByteArray::fromHex("4d01feffffff7f"));  // members of 2^31-1 bytes
         EXPECT_TRUE(rec.Save(d + "/x"));
         return d + "/x.icm";
       },
       {},
       true,
       0,
       ""},
  };
  for (const TCase &c : cases) {
    SCOPED_TRACE(c.Name);
    TempFolder dir;
    const QString file = c.Make(dir.path());
    QStringList args{file};
    for (const QString &a : c.Args) args << (a == "OUT" ? dir.file("out") : a);

    TCVReader reader;
    EXPECT_EQ(reader.OpenLocal(file), c.Opens);
    if (!c.Opens) {
      EXPECT_TRUE(reader.OpenError().contains(c.Message)) << reader.OpenError().toStdString();
    }

    // A hang is what some of these once did: the tool gets seconds, not minutes.
    const TRun r = RunTool("corvella-inspect", args, 10000);
    EXPECT_FALSE(r.TimedOut);
    EXPECT_EQ(r.ExitCode, c.Code) << r.Err.toStdString();
    if (c.Code != 0) {
      EXPECT_TRUE(r.Err.contains(c.Message)) << r.Err.toStdString();
      EXPECT_EQ(r.Err.count('\n'), 1) << r.Err.toStdString();
      EXPECT_FALSE(QFile::exists(dir.file("out")));
    }
  }
}

}  // namespace
