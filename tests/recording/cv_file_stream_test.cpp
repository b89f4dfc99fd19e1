#include "recording/cv_file_stream.h"

#include "support/test_support.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>

using testsupport::AppendAll;
using testsupport::TempFolder;
using testsupport::WriteAll;

namespace {

QByteArray Bytes(std::initializer_list<int> ABytes) {
  QByteArray b;
  for (int v : ABytes) b.append(char(v));
  return b;
}

class CVFileStreamTest : public ::testing::Test {
 protected:
  // A stream over a file holding exactly AContent.
  std::unique_ptr<TCVFileStream> Over(const QByteArray &AContent) {
    const QString name = FDir.file(QString("f%1").arg(++FCount));
    EXPECT_TRUE(WriteAll(name, AContent));
    return std::make_unique<TCVFileStream>(name, fmOpenRead | fmShareDenyNone);
  }
  // Runs AReads and expects "InvalidSize", with the position then at AExpectedPos.
  static void ExpectInvalidSize(TCVFileStream &AStream, const std::function<void()> &ARead,
                                qint64 AExpectedPos) {
    try {
      ARead();
      ADD_FAILURE() << "no InvalidSize";
    } catch (const EInvalidSize &e) {
      EXPECT_STREQ(e.what(), "InvalidSize");
    }
    EXPECT_EQ(AStream.Position(), AExpectedPos);
  }

  TempFolder FDir;
  int FCount = 0;
};

TEST_F(CVFileStreamTest, UIntForms) {
  struct Case {
    QByteArray bytes;
    quint64 value;
  };
  const Case cases[] = {
      {Bytes({0xFD, 0x34, 0x12}), 4660},
      {Bytes({0xFE, 0x01, 0x00, 0x01, 0x00}), 65537},
      {Bytes({0xFC}), 252},
      {Bytes({0x00}), 0},
      {Bytes({0xFD, 0x05, 0x00}), 5},  // a long form may carry a small value
      {Bytes({0xFE, 0xFF, 0xFF, 0xFF, 0xFF}), 0xFFFFFFFFull},
      {Bytes({0xFF, 1, 2, 3, 4, 5, 6, 7, 8}), 0x0807060504030201ull},
      {Bytes({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}), ~0ull},
  };
  for (const Case &c : cases) {
    // Alone (the slow path at the end of the file) and followed by padding (the fast path).
    for (const QByteArray &content : {c.bytes, c.bytes + QByteArray(16, 'x')}) {
      auto s = Over(content);
      EXPECT_EQ(s->ReadUInt(), c.value) << c.bytes.toHex().toStdString();
      EXPECT_EQ(s->Position(), c.bytes.size());
    }
  }
}

TEST_F(CVFileStreamTest, TruncatedUIntConsumesOnlyTheMarker) {
  for (const QByteArray &bytes : {Bytes({0xFD}), Bytes({0xFD, 0x34}), Bytes({0xFE, 1, 2, 3}),
                                  Bytes({0xFF, 1, 2, 3, 4, 5, 6, 7})}) {
    auto s = Over(bytes);
    ExpectInvalidSize(
        *s, [&] { s->ReadUInt(); }, 1);
  }
  auto empty = Over({});
  ExpectInvalidSize(
      *empty, [&] { empty->ReadUInt(); }, 0);
}

TEST_F(CVFileStreamTest, FixedWidthReads) {
  auto s = Over(Bytes({'A', 0x34, 0x12, 0x78, 0x56, 0x34, 0x12, 0x01}));
  EXPECT_EQ(s->ReadChar(), 'A');
  EXPECT_EQ(s->ReadWord(), 0x1234);
  EXPECT_EQ(s->ReadDWord(), 0x12345678u);
  ExpectInvalidSize(
      *s, [&] { s->ReadWord(); }, 7);
  ExpectInvalidSize(
      *s, [&] { s->ReadDWord(); }, 7);
  EXPECT_EQ(s->ReadChar(), 0x01);
  ExpectInvalidSize(
      *s, [&] { s->ReadChar(); }, 8);
  ExpectInvalidSize(
      *s, [&] { s->ReadString(3); }, 8);
  EXPECT_EQ(s->ReadString(0), QByteArray());
  EXPECT_EQ(s->ReadString(-4), QByteArray());
}

TEST_F(CVFileStreamTest, Strings) {
  auto s = Over(Bytes({3, 'a', 'b', 'c', 0, 0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 'z', 2, 0xB0, 0xA1}));
  EXPECT_EQ(s->ReadString(), "abc");
  EXPECT_EQ(s->ReadString(), "");
  EXPECT_EQ(s->Position(), 5);
  // A count of -1 gives the empty text and consumes only the prefix.
  EXPECT_EQ(s->ReadString(), "");
  EXPECT_EQ(s->Position(), 10);
  EXPECT_EQ(s->ReadString(1), "z");
  EXPECT_EQ(s->ReadString(), QString(QChar(0xAC00)));  // CP949 by default
}

TEST_F(CVFileStreamTest, LengthPrefixBeyondTheEndConsumesOnlyThePrefix) {
  struct Case {
    QByteArray bytes;
    qint64 posAfter;
  };
  const Case cases[] = {
      {Bytes({5, 'a', 'b'}), 1},
      {Bytes({0xFE, 0x00, 0x00, 0x00, 0x80, 'a'}), 5},                          // 2^31
      {Bytes({0xFE, 0xFF, 0xFF, 0xFF, 0x7F, 'a'}), 5},                          // 2^31 - 1
      {Bytes({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 'a'}), 9},  // 2^64 - 1
      {Bytes({0xFF, 0x05, 0, 0, 0, 0x01, 0, 0, 0, 'a'}), 9},                    // low 32 bits: 5
  };
  for (const Case &c : cases) {
    auto s = Over(c.bytes);
    QByteArray target = "old";
    ExpectInvalidSize(
        *s, [&] { s->ReadBinary(target); }, c.posAfter);
    EXPECT_TRUE(target.isEmpty());
  }
  // For a text a negative count (2^31 and up) is the empty text, a positive one is guarded.
  auto s = Over(Bytes({0xFE, 0x00, 0x00, 0x00, 0x80, 5, 'a'}));
  EXPECT_EQ(s->ReadString(), "");
  ExpectInvalidSize(
      *s, [&] { s->ReadString(); }, 6);
}

TEST_F(CVFileStreamTest, BinaryBlocksOfAnySize) {
  QByteArray big(300000, Qt::Uninitialized);
  for (int i = 0; i < big.size(); ++i) big[i] = char(i * 7);
  QByteArray content = Bytes({0});
  content += Bytes({0xFE, 0xE0, 0x93, 0x04, 0x00}) + big;  // 300000
  content += Bytes({2, 'h', 'i'});
  auto s = Over(content);
  QByteArray out = "old";
  s->ReadBinary(out);
  EXPECT_TRUE(out.isEmpty());
  s->ReadBinary(out);
  EXPECT_EQ(out, big);
  s->ReadBinary(out);
  EXPECT_EQ(out, "hi");
  EXPECT_TRUE(s->Eof());
}

TEST_F(CVFileStreamTest, WithoutExceptionsAFailedGuardReadsNothing) {
  auto s = Over(Bytes({5, 'a'}));
  s->SetExceptInvalidSize(false);
  QByteArray out = "old";
  s->ReadBinary(out);
  EXPECT_TRUE(out.isEmpty());
  EXPECT_EQ(s->Position(), 1);
  EXPECT_EQ(s->ReadWord(), 0);
  EXPECT_EQ(s->Position(), 1);
  EXPECT_EQ(s->ReadChar(), 'a');
  EXPECT_EQ(s->ReadChar(), 0);
  EXPECT_EQ(s->ReadUInt(), 0u);
  EXPECT_EQ(s->Position(), 2);
}

TEST_F(CVFileStreamTest, BofEofAndPositionsOutsideTheFile) {
  auto s = Over("abc");
  EXPECT_TRUE(s->Bof());
  EXPECT_FALSE(s->Eof());
  EXPECT_EQ(s->AvailableSize(), 3);
  s->Seek(0, soEnd);
  EXPECT_TRUE(s->Eof());
  s->SetPosition(10);
  EXPECT_FALSE(s->Bof());
  EXPECT_FALSE(s->Eof());
  EXPECT_EQ(s->AvailableSize(), -7);
  ExpectInvalidSize(
      *s, [&] { s->ReadChar(); }, 10);
  s->SetPosition(-1);
  EXPECT_THROW(s->ReadChar(), EInvalidPosition);
  EXPECT_THROW(s->ReadUInt(), EInvalidPosition);
  // Positions near the largest qint64 (a damaged index's block position) read nothing, with
  // the file's bytes already in the buffer.
  for (const qint64 pos :
       {std::numeric_limits<qint64>::max(), std::numeric_limits<qint64>::max() - 4}) {
    s->SetPosition(0);
    EXPECT_EQ(s->ReadChar(), 'a');
    s->SetPosition(pos);
    ExpectInvalidSize(
        *s, [&] { s->ReadUInt(); }, pos);
    QByteArray block;
    ExpectInvalidSize(
        *s, [&] { s->ReadBinary(block); }, pos);
  }
}

TEST_F(CVFileStreamTest, ReadsSeeAppendedBytesAtOnce) {
  const QString name = FDir.file("grow");
  ASSERT_TRUE(WriteAll(name, Bytes({1, 0xFD})));
  TCVFileStream s(name, fmOpenRead | fmShareDenyNone);
  EXPECT_EQ(s.ReadUInt(), 1u);
  ExpectInvalidSize(
      s, [&] { s.ReadUInt(); }, 2);
  s.SetPosition(1);
  ASSERT_TRUE(AppendAll(name, Bytes({0x34})));
  ExpectInvalidSize(
      s, [&] { s.ReadUInt(); }, 2);
  s.SetPosition(1);
  ASSERT_TRUE(AppendAll(name, Bytes({0x12, 3, 'a'})));
  EXPECT_EQ(s.ReadUInt(), 4660u);
  ExpectInvalidSize(
      s, [&] { s.ReadString(); }, 5);
  s.SetPosition(4);
  ASSERT_TRUE(AppendAll(name, "bc"));
  EXPECT_EQ(s.ReadString(), "abc");
  EXPECT_EQ(s.Size(), 8);
}

TEST_F(CVFileStreamTest, WritesAreSeenByTheSameHandleAndCreateTruncates) {
  const QString name = FDir.file("rw");
  ASSERT_TRUE(WriteAll(name, "old content"));
  TCVFileStream s(name, fmCreate | fmOpenReadWrite);
  EXPECT_EQ(s.Size(), 0);
  s.Write("\x03xyz", 4);
  s.SetPosition(0);
  EXPECT_EQ(s.ReadString(), "xyz");
  s.SetPosition(1);
  s.Write("Q", 1);  // rewrites a buffered byte
  s.SetPosition(0);
  EXPECT_EQ(s.ReadString(), "Qyz");
  s.SetSize(0);
  EXPECT_EQ(s.Position(), 0);
  ExpectInvalidSize(
      s, [&] { s.ReadChar(); }, 0);

  EXPECT_THROW(TCVFileStream(FDir.file("missing"), fmOpenRead), EFOpenError);
}

TEST_F(CVFileStreamTest, PlainReadStopsAtTheEnd) {
  auto s = Over("0123456789");
  char buf[16] = {};
  EXPECT_EQ(s->Read(buf, 4), 4);
  EXPECT_EQ(QByteArray(buf, 4), "0123");
  EXPECT_EQ(s->Read(buf, 16), 6);
  EXPECT_EQ(QByteArray(buf, 6), "456789");
  EXPECT_EQ(s->Read(buf, 16), 0);
}

}  // namespace
