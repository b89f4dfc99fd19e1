#include "reader/index_parser.h"

#include "recwriter/recording_writer.h"
#include "support/frame_describe.h"
#include "support/test_support.h"

#include <QRandomGenerator>

#include <gtest/gtest.h>

using testsupport::TempFolder;
using testsupport::WriteAll;

namespace {

// A parser with the index file it reads.
struct TIndexFileHolder {
  TStreamFiles FIndexFile;
};
class TestReader : private TIndexFileHolder, public TIndexParser {
 public:
  TestReader() : TIndexParser(FIndexFile) {}
  bool OpenIndex(const QString &AFileName, TStreamFileType AMode = sftRead) {
    return FIndexFile.Open(AFileName, AMode);
  }
  TStreamFiles &File() { return FIndexFile; }
};

QString Describe(const TFrameItem &AItem) { return testsupport::Describe(AItem, false); }

QStringList Describe(const TFrameList &AList) { return testsupport::Describe(AList, false); }

QList<quint32> Ticks(const TFrameList &AList) {
  QList<quint32> out;
  for (const auto &item : AList) out << item->Tick();
  return out;
}

QByteArray HeaderBytes(TUIntForm AForm = ufShortest) {
  TIndexWriter w(AForm);
  w.Header(TIndexHeader());
  return w.Bytes();
}

class IndexParseTest : public ::testing::Test {
 protected:
  // A reader whose index file holds ABytes, parsed in one pass.
  std::unique_ptr<TestReader> Parse(const QByteArray &ABytes) {
    auto r = Open(ABytes);
    r->ReadIndexFrames(false);
    return r;
  }
  std::unique_ptr<TestReader> Open(const QByteArray &ABytes) {
    const QString name = FDir.file(QString("i%1.icm").arg(++FCount));
    EXPECT_TRUE(WriteAll(name, ABytes));
    auto r = std::make_unique<TestReader>();
    EXPECT_TRUE(r->OpenIndex(name));
    return r;
  }

  TempFolder FDir;
  int FCount = 0;
};

TEST_F(IndexParseTest, HeaderExample) {
  const QByteArray bytes = QByteArray::fromHex("0449434d2b") + "\x0e" + "20240102030405" + "\x03" +
                           "dom" + "\x04" + "room" + "S" + QByteArray(1, '\0') + "\x02" + "s3" +
                           "V\x05\x02" + "k1";
  auto r = Open(bytes);
  int raised = 0;
  r->SetOnReadHeader([&](TIndexParser *ASender) {
    EXPECT_EQ(ASender, r.get());
    ++raised;
  });
  EXPECT_EQ(r->ReadIndexFrames(false), 0);
  EXPECT_TRUE(r->IsReadHeader());
  EXPECT_EQ(raised, 1);
  EXPECT_EQ(r->CreateTime(), "2024-01-02 03:04:05");
  EXPECT_EQ(r->Domain(), "dom");
  EXPECT_EQ(r->RoomName(), "room");
  EXPECT_EQ(r->ScreenStart(), 0u);
  EXPECT_EQ(r->ScreenVersion(), 3);
  EXPECT_EQ(r->VoiceStart(), 5u);
  EXPECT_EQ(r->VoiceVersion(), 1);
  EXPECT_EQ(r->File().ReadPos(), bytes.size());
}

TEST_F(IndexParseTest, HeaderVariants) {
  struct Case {
    const char *what;
    QByteArray bytes;
    bool read;
    quint32 screenStart, voiceStart;
    int screenVersion, voiceVersion;
  };
  TIndexWriter voiceFirst, unknownTag, twice, digitOnly, longForms(ufQWord), badMagic, big;
  voiceFirst.HeaderTexts("ICM-", "1", "d", "r").Track('V', 7, "k2").Track('S', 9, "s4");
  unknownTag.HeaderTexts("ICM-", "1", "d", "r").Chr('X').Track('S', 9, "s4");
  twice.HeaderTexts("ICM-", "1", "d", "r").Track('S', 9, "s4").Track('S', 11, "s5");
  digitOnly.HeaderTexts("ICM-", "1", "d", "r").Track('S', 9, "3").Track('V', 1, "kx");
  longForms.HeaderTexts("ICM+", "1", "d", "r").Track('S', 9, "s4").Track('V', 7, "k2");
  badMagic.HeaderTexts("ICMX", "1", "d", "r").Track('S', 9, "s4").Track('V', 7, "k2");
  big.HeaderTexts("ICM-", "1", "d", "r").Track('S', 0x1'0000'0009ull, "s4").Track('V', 7, "k2");
  const Case cases[] = {
      {"voice first", voiceFirst.Bytes(), true, 9, 7, 4, 2},
      {"unknown tag", unknownTag.Bytes(), true, 9, 0, 4, 0},
      {"same tag twice", twice.Bytes(), true, 11, 0, 5, 0},
      {"version without letter", digitOnly.Bytes(), true, 9, 1, 0, 0},
      {"long UInt forms", longForms.Bytes(), true, 9, 7, 4, 2},
      {"start above 32 bits", big.Bytes(), true, 9, 7, 4, 2},
      {"bad magic", badMagic.Bytes(), false, 0, 0, 0, 0},
      {"empty", QByteArray(), false, 0, 0, 0, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    auto r = Open(c.bytes + QByteArray::fromHex("43010203040161"));  // then a cursor record
    EXPECT_EQ(r->ReadIndexFrames(true), c.read ? 1 : -1);
    EXPECT_EQ(r->IsReadHeader(), c.read);
    EXPECT_EQ(r->ScreenStart(), c.screenStart);
    EXPECT_EQ(r->VoiceStart(), c.voiceStart);
    EXPECT_EQ(r->ScreenVersion(), c.screenVersion);
    EXPECT_EQ(r->VoiceVersion(), c.voiceVersion);
    if (!c.read) {
      EXPECT_EQ(r->File().ReadPos(), 0);
    }
  }
}

TEST_F(IndexParseTest, FullScreenExample) {
  auto r = Parse(HeaderBytes() + QByteArray::fromHex("530000fd8007fd380404") + "anna");
  ASSERT_EQ(r->FrameList().size(), 1u);
  EXPECT_EQ(Describe(*r->FrameList()[0]), "S@0 anna pos=0 0,0 1920x1080 of 1920x1080");
  EXPECT_TRUE(static_cast<TScreenItem &>(*r->FrameList()[0]).IsFull());
}

// Every record kind, in every UInt form, builds the same items; unknown bytes are skipped and
// nothing after the end record is read.
TEST_F(IndexParseTest, RecordKindsInEveryForm) {
  const QStringList expected = {
      "S@10 anna pos=0 0,0 800x600 of 800x600",
      "S@20 bob pos=300 0,0 640x480 of 640x480",
      "S@30 anna pos=70000 16,32 64x48 of 800x600",
      "S@40 mo pos=5000000000 0,0 -1x-1 of -1x-1 mobile",
      "C@50 anna -5,7 cursor=3",
      "M@60  [ann,bob]",
      "C@4000000000 carl 0,0 cursor=-1",
  };
  for (TUIntForm form : {ufShortest, ufWord, ufDWord, ufQWord}) {
    SCOPED_TRACE(int(form));
    TIndexWriter w(form);
    w.Header(TIndexHeader())
        .FullScreen(10, 0, 800, 600, "anna")
        .Chr('?')
        .Chr('\0')
        .FullScreen(20, 300, 640, 480, "bob", '$')
        .Tile(30, 70000, 800, 600, 16, 32, 64, 48, "anna")
        .Mobile(40, 5000000000ull, "mo")
        .Cursor(50, -5, 7, 3, "anna")
        .Chr('\xff')
        .Members(60, QByteArray("ann\x06 bob \x06\x06"))
        .Cursor(4000000000u, 0, 0, -1, "carl")
        .End(70)
        .Cursor(80, 1, 1, 1, "late");
    auto r = Parse(w.Bytes());
    EXPECT_EQ(Describe(r->FrameList()), expected);
    EXPECT_TRUE(r->IsReadFrameDone());
    ASSERT_EQ(r->SSList().size(), 1u);
    EXPECT_EQ(r->SSList().at(60), r->FrameList()[5].get());
  }
}

TEST_F(IndexParseTest, NickTextsAreDecodedAndShared) {
  TIndexWriter w;
  w.Header(TIndexHeader())
      .Cursor(1, 0, 0, 0, "\xb0\xa1")  // CP949
      .Cursor(2, 0, 0, 0, "bob")
      .Cursor(3, 0, 0, 0, "\xb0\xa1")
      .Cursor(4, 0, 0, 0, "")
      .Cursor(5, 0, 0, 0, QByteArray(100000, 'n'))  // longer than the read buffer
      .Cursor(6, 0, 0, 0, "bob");
  auto r = Parse(w.Bytes());
  ASSERT_EQ(r->FrameList().size(), 6u);
  EXPECT_EQ(r->FrameList()[4]->NickName(), QString(100000, 'n'));
  EXPECT_EQ(r->FrameList()[5]->NickName(), "bob");
  EXPECT_EQ(r->FrameList()[0]->NickName(), QString(QChar(0xAC00)));
  EXPECT_EQ(r->FrameList()[1]->NickName(), "bob");
  EXPECT_EQ(r->FrameList()[2]->NickName(), QString(QChar(0xAC00)));
  EXPECT_TRUE(r->FrameList()[0]->NickName().isSharedWith(r->FrameList()[2]->NickName()));
  EXPECT_EQ(r->FrameList()[3]->NickName(), "");
}

TEST_F(IndexParseTest, ImageSizeIsTheDistanceToTheNextScreenBlock) {
  TIndexWriter w;
  w.Header(TIndexHeader())
      .FullScreen(0, 0, 8, 8, "a")
      .Cursor(1, 0, 0, 0, "a")
      .Tile(2, 100, 8, 8, 0, 0, 4, 4, "b")
      .Mobile(3, 250, "c")
      .FullScreen(4, 0x1'0000'0300ull, 8, 8, "a");
  auto r = Parse(w.Bytes());
  auto size = [&](int i) { return static_cast<TScreenItem &>(*r->FrameList()[i]).ImageSize(); };
  EXPECT_EQ(size(0), 100);
  EXPECT_EQ(size(2), 150);
  EXPECT_EQ(size(3), int(0x300 - 250));  // low 32 bits of the distance
  EXPECT_EQ(size(4), 0);
  EXPECT_EQ(r->LastReadScreen(), r->FrameList()[4].get());

  // Positions at the far ends of 64 bits: the distance wraps instead of overflowing.
  struct {
    quint64 From, To;
    int Size;
  } const ends[] = {
      {0xFFFF'FFFF'FFFF'FFF0ull, 0x10, 0x20},
      {0x7FFF'FFFF'FFFF'FFFFull, 0x8000'0000'0000'0009ull, 10},
      {0x8000'0000'0000'0000ull, 0x7FFF'FFFF'FFFF'FFFFull, -1},
  };
  for (const auto &e : ends) {
    TIndexWriter far;
    far.Header(TIndexHeader()).FullScreen(0, e.From, 8, 8, "a").FullScreen(1, e.To, 8, 8, "a");
    auto p = Parse(far.Bytes());
    ASSERT_EQ(p->FrameList().size(), 2u);
    EXPECT_EQ(static_cast<TScreenItem &>(*p->FrameList()[0]).ImageSize(), e.Size) << e.From;
  }
}

TEST_F(IndexParseTest, OutOfOrderRecordReplacesTheLastItemWithinAPass) {
  TIndexWriter first, second;
  first.Header(TIndexHeader()).Cursor(100, 0, 0, 0, "a").Cursor(200, 0, 0, 0, "a");
  second.Cursor(150, 0, 0, 0, "a");

  auto onePass = Parse(first.Bytes() + second.Bytes());
  EXPECT_EQ(Ticks(onePass->FrameList()), (QList<quint32>{100, 150}));

  // The comparison tick starts again with every pass.
  auto r = Open(first.Bytes());
  r->ReadIndexFrames(false);
  testsupport::AppendAll(r->File().FileName(), second.Bytes());
  r->ReadIndexFrames(true);
  EXPECT_EQ(Ticks(r->FrameList()), (QList<quint32>{100, 200, 150}));

  // Only one item goes per out-of-order record.
  TIndexWriter many;
  many.Header(TIndexHeader())
      .Cursor(100, 0, 0, 0, "a")
      .Cursor(300, 0, 0, 0, "a")
      .Cursor(400, 0, 0, 0, "a")
      .Cursor(50, 0, 0, 0, "a")
      .Cursor(10, 0, 0, 0, "a");
  EXPECT_EQ(Ticks(Parse(many.Bytes())->FrameList()), (QList<quint32>{100, 300, 10}));
}

// The removed item must leave no pointer behind (the ASan run catches any use after free).
TEST_F(IndexParseTest, RemovedItemLeavesNoReference) {
  {  // the newest-screen link, and the older screen's image size
    TIndexWriter w;
    w.Header(TIndexHeader())
        .FullScreen(100, 0, 8, 8, "a")
        .FullScreen(200, 50, 8, 8, "a")
        .Cursor(150, 0, 0, 0, "a")
        .FullScreen(300, 80, 8, 8, "a")
        .Cursor(250, 0, 0, 0, "a");
    auto r = Parse(w.Bytes());
    EXPECT_EQ(Ticks(r->FrameList()), (QList<quint32>{100, 150, 250}));
    auto &s0 = static_cast<TScreenItem &>(*r->FrameList()[0]);
    EXPECT_EQ(s0.ImageSize(), 0);
    EXPECT_EQ(r->LastReadScreen(), &s0);
    w.Clear();
    w.FullScreen(400, 90, 8, 8, "a");
    testsupport::AppendAll(r->File().FileName(), w.Bytes());
    r->ReadIndexFrames(true);
    EXPECT_EQ(s0.ImageSize(), 90);
    EXPECT_EQ(r->LastReadScreen(), r->FrameList()[3].get());
  }
  {  // member dictionary entries; an older item of the same tick is in force again
    TIndexWriter w;
    w.Header(TIndexHeader())
        .Members(100, "ann")
        .Members(200, "bob")
        .Cursor(150, 0, 0, 0, "a")
        .Members(300, "carl")
        .Members(300, "dora")
        .Cursor(250, 0, 0, 0, "a");
    auto r = Parse(w.Bytes());
    EXPECT_EQ(Ticks(r->FrameList()), (QList<quint32>{100, 150, 300, 250}));
    ASSERT_EQ(r->SSList().size(), 2u);
    EXPECT_EQ(r->SSList().at(100)->Members(), "ann");
    EXPECT_EQ(r->SSList().at(300)->Members(), "carl");
    EXPECT_EQ(r->SSList().at(300), r->FrameList()[2].get());
  }
}

// A growing index parsed in passes gives what one pass over the whole file gives, wherever the
// data is cut.
TEST_F(IndexParseTest, GrowingIndexResumesAtEveryCut) {
  TIndexWriter w(ufShortest);
  w.Header(TIndexHeader());
  w.SetForm(ufDWord);  // long forms: cuts inside multi-byte UInts too
  w.FullScreen(10, 0, 800, 600, "anna")
      .Tile(20, 70000, 800, 600, 16, 32, 64, 48, "anna")
      .Mobile(30, 5, "mo")
      .Chr('?');
  w.SetForm(ufShortest);
  w.Cursor(40, 1, 2, 3, "anna")
      .Members(50,
               "ann\x06"
               "bob")
      .End(60)
      .Cursor(70, 0, 0, 0, "x");
  const QByteArray all = w.Bytes();
  const QStringList expected = Describe(Parse(all)->FrameList());
  ASSERT_EQ(expected.size(), 5);

  for (int cut = 0; cut <= all.size(); ++cut) {
    SCOPED_TRACE(cut);
    auto r = std::make_unique<TestReader>();
    const QString name = FDir.file(QString("grow%1.icm").arg(cut));
    ASSERT_TRUE(r->OpenIndex(name, sftCreate | sftRead | sftWrite | sftHidden));
    r->File().WriteEx(0, all.constData(), cut);
    r->ReadIndexFrames(true);
    r->File().WriteEx(cut, all.constData() + cut, int(all.size() - cut));
    r->ReadIndexFrames(true);
    EXPECT_EQ(Describe(r->FrameList()), expected);
    EXPECT_TRUE(r->IsReadFrameDone());
  }

  // One byte at a time, as a slow download delivers it.
  auto r = std::make_unique<TestReader>();
  ASSERT_TRUE(r->OpenIndex(FDir.file("bytes.icm"), sftCreate | sftRead | sftWrite | sftHidden));
  // The list turns done once, with the pass that parses the end record, and stays done.
  int doneTurns = 0;
  bool done = false;
  for (int i = 0; i < all.size(); ++i) {
    r->File().WriteEx(i, all.constData() + i, 1);
    r->ReadIndexFrames(true);
    if (r->IsReadFrameDone() != done) {
      done = r->IsReadFrameDone();
      ++doneTurns;
    }
  }
  EXPECT_EQ(Describe(r->FrameList()), expected);
  EXPECT_TRUE(done);
  EXPECT_EQ(doneTurns, 1);
}

TEST_F(IndexParseTest, HugeAndLyingLengthsNeitherCrashNorAllocate) {
  struct Case {
    const char *what;
    QByteArray record;
    int items;  // items built from the record and the cursor after it
  };
  auto withNickPrefix = [](const QByteArray &APrefix) {
    return QByteArray::fromHex("5301020304") + APrefix + "ab";
  };
  const QByteArray cursor = QByteArray::fromHex("43050102030161");
  const Case cases[] = {
      // a count of 2^31 and more is negative: an empty nick, the bytes after it are records
      {"2^31", withNickPrefix(QByteArray::fromHex("fe00000080")), 2},
      {"2^64-1", withNickPrefix(QByteArray::fromHex("ffffffffffffffffff")), 2},
      // a positive count beyond the end: the record waits for data that never comes
      {"2^31-1", withNickPrefix(QByteArray::fromHex("feffffff7f")), 0},
      {"2^32+2^30", withNickPrefix(QByteArray::fromHex("ff0000004001000000")), 0},
      {"members 2^30", QByteArray::fromHex("4d01fe00000040"), 0},
      {"huge position", QByteArray::fromHex("2301ffffffffffffffffff0161"), 2},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    auto r = Parse(HeaderBytes() + c.record + cursor);
    EXPECT_EQ(int(r->FrameList().size()), c.items);
  }
}

TEST_F(IndexParseTest, RandomBytesAfterAValidHeader) {
  QRandomGenerator rng(12345);
  for (int i = 0; i < 200; ++i) {
    QByteArray junk(int(rng.bounded(1, 300)), Qt::Uninitialized);
    for (char &c : junk) c = char(rng.bounded(256));
    if (i % 2) junk[0] = "SsC#M$Z"[i % 7];  // start inside a record more often
    auto r = Parse(HeaderBytes() + junk);
    EXPECT_LE(r->File().ReadPos(), r->File().ReadSize());
  }
}

TEST_F(IndexParseTest, NothingIsReadFromAFileOutOfStep) {
  TestReader r;
  ASSERT_TRUE(r.OpenIndex(FDir.file("s.icm"), sftCreate | sftRead | sftWrite | sftHidden));
  const QByteArray h = HeaderBytes();
  r.File().WriteEx(0, h.constData(), int(h.size()));
  EXPECT_EQ(r.ReadIndexFrames(true), 0);
  ASSERT_TRUE(r.IsReadHeader());
  r.File().WriteClear(10);  // waiting for a chunk at 10: reads give neutral values
  EXPECT_EQ(r.ReadIndexFrames(true), 0);

  TestReader closed;
  EXPECT_EQ(closed.ReadIndexFrames(true), -1);
  EXPECT_EQ(closed.ReadIndexFrames(false), 0);
}

}  // namespace
