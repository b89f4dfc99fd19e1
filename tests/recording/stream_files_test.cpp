#include "recording/stream_files.h"

#include "support/test_support.h"

#include <QDir>

#include <gtest/gtest.h>

using testsupport::ReadAll;
using testsupport::TempFolder;
using testsupport::WriteAll;

namespace {

const TStreamFileType kStreamed = sftCreate | sftRead | sftWrite | sftHidden;

void Write(TStreamFiles &AFiles, qint64 APos, const QByteArray &AData) {
  AFiles.WriteEx(APos, AData.constData(), int(AData.size()));
}

TEST(StreamFiles, OpenModes) {
  TempFolder dir;
  const QString name = dir.file("a.icm");
  TStreamFiles f;
  EXPECT_FALSE(f.Open(name, sftRead));  // missing, no create
  EXPECT_FALSE(f.IsReadOpen());
  EXPECT_EQ(f.ReadPos(), -1);
  EXPECT_EQ(f.ReadSize(), -1);
  EXPECT_EQ(f.FileName(), "");
  EXPECT_EQ(f.ReadUInt(), 0u);
  EXPECT_EQ(f.ReadString(), "");

  ASSERT_TRUE(WriteAll(name, "previous"));
  ASSERT_TRUE(f.Open(name, sftRead));
  EXPECT_TRUE(f.IsReadOpen());
  EXPECT_FALSE(f.IsWriteOpen());
  EXPECT_EQ(f.ReadSize(), 8);
  EXPECT_EQ(f.FileName(), name);
  Write(f, 0, "ignored");  // no write handle
  EXPECT_EQ(ReadAll(name), "previous");

  ASSERT_TRUE(f.Open(name, kStreamed));
  EXPECT_TRUE(f.IsReadOpen());
  EXPECT_TRUE(f.IsWriteOpen());
  EXPECT_EQ(f.ReadSize(), 0);  // emptied
  EXPECT_EQ(ReadAll(name), "");

  ASSERT_TRUE(f.Open(name, sftWrite));
  EXPECT_EQ(f.FileName(), name);  // the write handle's name when there is no reader
  EXPECT_EQ(f.ReadPos(), -1);

  // A name that cannot be deleted (a folder, even for root) fails the create step.
  ASSERT_TRUE(QDir(dir.path()).mkdir("busy"));
  EXPECT_FALSE(f.Open(dir.file("busy"), kStreamed));
  EXPECT_FALSE(f.IsReadOpen());
  EXPECT_FALSE(f.IsWriteOpen());
}

// A chunk's bytes land at their own positions or not at all: a server that sends a chunk twice,
// skips bytes or misstates a chunk's position cannot shift what is downloaded.
TEST(StreamFiles, OnlyBytesThatContinueTheFileAreTaken) {
  TempFolder dir;
  TStreamFiles f;
  ASSERT_TRUE(f.Open(dir.file("x"), kStreamed));
  Write(f, 777, "\x02hi");  // not where the file goes on: dropped
  EXPECT_EQ(f.WritePos(), 0);
  Write(f, 0, "\x02hi");
  Write(f, 0, "\x02h");    // all before the end: nothing new
  Write(f, 1, "hi\x01!");  // the first two bytes again, then two new ones
  Write(f, 9, "??");       // a gap: dropped
  EXPECT_EQ(f.WritePos(), 5);
  EXPECT_EQ(f.WriteSize(), 5);
  EXPECT_EQ(f.ReadString(), "hi");
  EXPECT_EQ(f.ReadString(), "!");
}

TEST(StreamFiles, WriteClearMovesTheOrigin) {
  TempFolder dir;
  TStreamFiles f;
  ASSERT_TRUE(f.Open(dir.file("x"), kStreamed));
  Write(f, 0, QByteArray(20, 'a'));
  f.SetReadPos(15);
  EXPECT_EQ(f.ReadChar(), 'a');

  f.WriteClear(1000);
  EXPECT_FALSE(f.WriteStart());
  EXPECT_EQ(f.WriteStartPos(), 1000);
  EXPECT_EQ(f.WritePos(), 1000);
  EXPECT_EQ(f.ReadSize(), 1000);
  EXPECT_EQ(f.ReadPos(), 1000);
  // Out of step: reads are not served and read nothing.
  EXPECT_EQ(f.ReadChar(), 0);
  EXPECT_EQ(f.ReadUInt(), 0u);
  QByteArray blob = "kept";
  f.ReadBinary(blob);
  EXPECT_EQ(blob, "kept");
  EXPECT_EQ(f.ReadPos(), 1000);

  Write(f, 900, QByteArray(50, 'x'));  // dropped
  EXPECT_FALSE(f.WriteStart());
  EXPECT_EQ(f.ReadSize(), 1000);

  QByteArray chunk;
  for (int i = 0; i < 50; ++i) chunk.append(char('0' + i % 10));
  Write(f, 1000, chunk);
  EXPECT_TRUE(f.WriteStart());
  EXPECT_EQ(f.ReadSize(), 1050);
  EXPECT_EQ(f.WritePos(), 1050);
  EXPECT_EQ(f.WriteSize(), 1050);
  f.SetReadPos(1010);
  EXPECT_EQ(f.ReadFile()->Position(), 10);
  EXPECT_EQ(f.ReadChar(), '0');
  EXPECT_EQ(f.ReadPos(), 1011);

  // The local file does not hold bytes before its origin: a clear error, not stale data.
  f.SetReadPos(500);
  EXPECT_EQ(f.ReadPos(), 500);
  EXPECT_THROW(f.ReadChar(), EInvalidPosition);
}

TEST(StreamFiles, ReaderNeverServesStaleBytes) {
  TempFolder dir;
  TStreamFiles f;
  ASSERT_TRUE(f.Open(dir.file("x"), kStreamed));
  // The reader buffers what is there, then sees every append at once.
  Write(f, 0,
        "\x01"
        "a\x03"
        "bc");
  EXPECT_EQ(f.ReadString(), "a");
  EXPECT_THROW(f.ReadString(), EInvalidSize);
  f.SetReadPos(2);
  Write(f, 5, "d");
  EXPECT_EQ(f.ReadString(), "bcd");

  // After a clear the same local positions hold other bytes.
  f.WriteClear(0);
  Write(f, 0,
        "\x01"
        "Z");
  EXPECT_EQ(f.ReadString(), "Z");
}

}  // namespace
