#include "common/code_page.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

// Restores the process-wide code page whatever a test sets.
struct CodePageGuard {
  QString saved = RecordingCodePage();
  ~CodePageGuard() { SetRecordingCodePage(saved); }
};

TEST(CodePage, DefaultIsCp949AndDecodesHangul) {
  CodePageGuard g;
  SetRecordingCodePage("");
  EXPECT_EQ(RecordingCodePage(), "CP949");
  // "한글" in CP949
  const char hangul[] = "\xC7\xD1\xB1\xDB";
  EXPECT_EQ(DecodeRecordingText(hangul, 4), QString::fromUtf8("한글"));
  EXPECT_EQ(DecodeRecordingText("anna", 4), "anna");
}

TEST(CodePage, UndecodableBytesBecomeReplacementCharacters) {
  CodePageGuard g;
  SetRecordingCodePage("CP949");
  const QChar r = QChar::ReplacementCharacter;
  // A lead byte followed by an invalid trail, and a lead byte cut off at the end.
  EXPECT_EQ(DecodeRecordingText("a\xC7\x01z", 4), QString("a") + r + QChar(1) + "z");
  EXPECT_EQ(DecodeRecordingText("ab\xC7", 3), QString("ab") + r);
  // A pair the converter consumes whole before refusing it: the text around it is kept, and
  // one at the very end does not run decoding past the text.
  EXPECT_EQ(DecodeRecordingText("a\xA2\xE8z", 4), QString("a") + r + "z");
  EXPECT_EQ(DecodeRecordingText("a\xA2\xE8", 3), QString("a") + r);
  EXPECT_EQ(DecodeRecordingText("\xA2\xE8\xA2\xE8", 4), QString(r) + r);
  EXPECT_EQ(DecodeRecordingText("\xA2\xE8\xC7\xD1", 4), QString(r) + QString::fromUtf8("한"));
  // An unknown code page never fails: ASCII passes, the rest is replaced.
  SetRecordingCodePage("NO-SUCH-CODEPAGE");
  EXPECT_EQ(DecodeRecordingText("x\xC7\xD1", 3), QString("x") + r + r);
  SetRecordingCodePage("CP1252");
  EXPECT_EQ(DecodeRecordingText("\xE9", 1), QString::fromUtf8("é"));
}

TEST(CodePage, ThreadsSeeTheSettingAndDecodeConcurrently) {
  CodePageGuard g;
  SetRecordingCodePage("CP949");
  std::vector<std::thread> threads;
  std::atomic<int> wrong{0};
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 2000; ++i)
        if (DecodeRecordingText("\xC7\xD1", 2) != QString::fromUtf8("한")) ++wrong;
    });
  for (auto &t : threads) t.join();
  EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
