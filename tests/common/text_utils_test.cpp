#include "common/text_utils.h"

#include <gtest/gtest.h>

#include <QDir>

#include "support/test_support.h"

namespace {

struct TextCase {
  const char *what;
  QString got;
  QString expected;
};

TEST(TextUtils, TableOfCases) {
  const QString u6 = QString(QChar(6));
  const TextCase cases[] = {
      {"TextBefore first delim", TextBefore("a=b=c", "="), "a"},
      {"TextBefore no delim", TextBefore("abc", "="), ""},
      {"TextAfter first delim", TextAfter("a=b=c", "="), "b=c"},
      {"TextAfter no delim", TextAfter("abc", "="), ""},
      {"TextAfter multi-char delim", TextAfter("a::b", "::"), "b"},
      {"TextBeforeLast", TextBeforeLast("dir/base.name.icm", "."), "dir/base.name"},
      {"TextBeforeLast no delim", TextBeforeLast("abc", "."), ""},
      {"LeftStr shorter", LeftStr("abc", 5), "abc"},
      {"LeftStr", LeftStr("abcdef", 2), "ab"},
      {"RightStr longer text", RightStr("abcdef", 2), "ef"},
      {"RightStr whole text", RightStr("ab", 2), "ab"},
      {"DropFirst", DropFirst("abcdef", 2), "cdef"},
      {"DropFirst all", DropFirst("ab", 5), ""},
      {"DropLast", DropLast("abcdef", 2), "abcd"},
      {"DropLast one char", DropLast("a", 0), ""},
      {"DropLast more than length", DropLast("abc", 7), ""},
      {"TrimSpaces spaces only", TrimSpaces("  a b  "), "a b"},
      {"TrimSpaces keeps tabs", TrimSpaces("\ta \t"), "\ta \t"},
      {"TrimSpaces keeps U+0006", TrimSpaces(" " + u6 + " "), u6},
  };
  for (const auto &c : cases) EXPECT_EQ(c.got, c.expected) << c.what;

  EXPECT_TRUE(Contains("b", "abc"));
  EXPECT_FALSE(Contains("B", "abc"));  // case-sensitive
  EXPECT_EQ(LastPos("ab", "abcab"), 4);
  EXPECT_EQ(LastPos("x", "abc"), 0);
  EXPECT_EQ(LastPos("a", "a"), 1);
}

TEST(TextUtils, SplitAndTrimList) {
  struct {
    QString text;
    QStringList expected;
  } cases[] = {
      {"a,b,c", {"a", "b", "c"}},
      {"a,,b", {"a", "", "b"}},
      {"a,b,", {"a", "b", ""}},
      {",", {"", ""}},
      {"", {}},
      {"abc", {"abc"}},
  };
  for (const auto &c : cases) {
    QStringList l{"keep"};
    Split(l, c.text, ",");
    EXPECT_EQ(l, QStringList{"keep"} + c.expected) << c.text.toStdString();
  }
  QStringList l{" a ", "   ", "", "b", " c"};
  TrimList(l);
  EXPECT_EQ(l, (QStringList{"a", "b", "c"}));
}

TEST(TextUtils, ForceDirCreatesParents) {
  testsupport::TempFolder tmp;
  const QString deep = tmp.file("x/y/z");
  EXPECT_TRUE(ForceDir(deep));
  EXPECT_TRUE(QDir(deep).exists());
  EXPECT_TRUE(ForceDir(deep));  // already there
  // A path through an existing regular file cannot become a folder.
  ASSERT_TRUE(testsupport::WriteAll(tmp.file("file"), "x"));
  EXPECT_FALSE(ForceDir(tmp.file("file/sub")));
  EXPECT_FALSE(ForceDir(""));
}

}  // namespace
