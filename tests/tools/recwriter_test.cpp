// The writer is checked against hand-written bytes, so the parser tests that build their
// fixtures with it rest on known-good files.
#include "recwriter/recording_writer.h"

#include <gtest/gtest.h>

namespace {

QByteArray Hex(const char *AHex) { return QByteArray::fromHex(AHex); }

TEST(RecWriter, UIntForms) {
  struct Case {
    quint64 value;
    TUIntForm form;
    QByteArray bytes;
  };
  const Case cases[] = {
      {252, ufShortest, Hex("fc")},
      {253, ufShortest, Hex("fdfd00")},
      {4660, ufShortest, Hex("fd3412")},
      {65537, ufShortest, Hex("fe01000100")},
      {0x100000000ull, ufShortest, Hex("ff0000000001000000")},
      {5, ufWord, Hex("fd0500")},
      {5, ufDWord, Hex("fe05000000")},
      {5, ufQWord, Hex("ff0500000000000000")},
      {70000, ufWord, Hex("fe70110100")},  // too wide for the forced form
  };
  for (const Case &c : cases) {
    QByteArray out;
    PutUInt(out, c.value, c.form);
    EXPECT_EQ(out.toHex(), c.bytes.toHex()) << c.value;
  }
  QByteArray neg;
  PutInt(neg, -1);
  EXPECT_EQ(neg.toHex(), "feffffffff");
}

TEST(RecWriter, IndexBytes) {
  TIndexWriter w;
  w.HeaderTexts("ICM+", "20240102030405", "dom", "room").Track('S', 0, "s3").Track('V', 5, "k1");
  EXPECT_EQ(w.Bytes(), Hex("0449434d2b") +
                           "\x0e"
                           "20240102030405"
                           "\x03"
                           "dom"
                           "\x04"
                           "room" +
                           Hex("530002") + "s3" + Hex("560502") + "k1");
  w.Clear();
  w.FullScreen(0, 0, 1920, 1080, "anna");
  EXPECT_EQ(w.Bytes(), Hex("530000fd8007fd380404") + "anna");
  w.Clear();
  w.Tile(1, 2, 3, 4, 5, 6, 7, 8, "b").Mobile(9, 10, "c").Cursor(11, -1, 12, 13, "d").End(14);
  EXPECT_EQ(w.Bytes(), Hex("73010203040506070801") + "b" + Hex("23090a01") + "c" +
                           Hex("430bfeffffffff0c0d01") + "d" + Hex("5a0e"));
  w.Clear();
  w.Members(3, QList<QByteArray>{"ann", "bob"});
  EXPECT_EQ(w.Bytes(), QByteArray("M\x03\x07"
                                  "ann\x06"
                                  "bob"));
}

TEST(RecWriter, ScreenBlocksAndRecordings) {
  TScreenWriter v2(2), v3(3);
  EXPECT_EQ(v2.Add("ab"), 0u);
  EXPECT_EQ(v2.Add("c"), 3u);
  EXPECT_EQ(v2.Bytes(), QByteArray("\x02"
                                   "ab\x01"
                                   "c"));
  EXPECT_EQ(v3.Add("ab", 7), 0u);
  EXPECT_EQ(v3.Add("c"), 4u);
  EXPECT_EQ(v3.Bytes(), QByteArray("\x07\x02"
                                   "ab\x00\x01"
                                   "c",
                                   7));

  TIndexHeader h;
  h.screenVersion = "3";  // the digit alone: version 0, no leading value
  TRecordingWriter rec(h);
  EXPECT_EQ(rec.FullScreen(0, "a", 1, 1, "xy"), 0u);
  EXPECT_EQ(rec.Mobile(5, "a", "z"), 3u);
  EXPECT_EQ(rec.ScreenBytes(), QByteArray("\x02"
                                          "xy\x01"
                                          "z"));
  TIndexWriter expected;
  expected.Header(h).FullScreen(0, 0, 1, 1, "a").Mobile(5, 3, "a");
  EXPECT_EQ(rec.IndexBytes(), expected.Bytes());
  EXPECT_EQ(VersionNumber("s3"), 3);
  EXPECT_EQ(VersionNumber("3"), 0);
  EXPECT_EQ(VersionNumber("sx"), 0);
}

TEST(RecWriter, WaveHeaders) {
  const QByteArray pcm(8, '\x01');
  const QByteArray canonical = MakeWave(TWaveLayout{}, pcm);
  ASSERT_EQ(canonical.size(), 44 + 8);
  EXPECT_EQ(canonical.left(44).toHex(), Hex("52494646"
                                            "2c000000"
                                            "57415645"
                                            "666d7420"
                                            "10000000"
                                            "0100"
                                            "0100"
                                            "803e0000"
                                            "007d0000"
                                            "0200"
                                            "1000"
                                            "64617461"
                                            "08000000")
                                            .toHex());

  TWaveLayout odd;
  odd.fmtSize = 18;
  odd.extraChunks = {{"LIST", "abcd"}};
  odd.dataSize = 0;
  odd.riffSize = 0;
  const QByteArray w = MakeWave(odd, pcm);
  EXPECT_EQ(w.mid(16, 4), Hex("12000000"));
  EXPECT_EQ(w.mid(38, 4), "LIST");
  EXPECT_EQ(w.mid(50, 8), Hex("6461746100000000"));
  EXPECT_EQ(w.size(), 58 + 8);
  EXPECT_EQ(WaveMs(TWaveLayout{}, 32000), 1000);
  EXPECT_EQ(MakeTone(TWaveLayout{}, 10).size(), 320);
}

}  // namespace
