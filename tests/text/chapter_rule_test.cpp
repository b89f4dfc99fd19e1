// The chapter rule on real pictures: slides drawn, JPEG-encoded as a sender does, decoded small
// and grey, composed and compared by the screen finder, then classified.
#include "jpeg/jpeg_decode.h"
#include "jpegenc/jpeg_encode.h"
#include "text/chapter_rule.h"
#include "text/screen_finder.h"

#include <gtest/gtest.h>

#include <QFont>
#include <QGuiApplication>
#include <QPainter>
#include <QPainterPath>

#include <optional>

namespace {

void EnsureApp() {
  static int argc = 1;
  static char name[] = "text_tests";
  static char *argv[] = {name, nullptr};
  static QGuiApplication *app = QGuiApplication::instance()
                                    ? nullptr
                                    : new QGuiApplication(argc, argv);
  (void)app;
}

struct TSlide {
  QString Title;
  QStringList Lines;
  int FirstLine = 0;     // a scrolled document starts further down
  QPoint Pointer{900, 420};
};

QImage Draw(const TSlide &ASlide) {
  EnsureApp();
  QImage img(1280, 720, QImage::Format_RGB32);
  img.fill(QColor(252, 252, 250));
  QPainter p(&img);
  p.setRenderHint(QPainter::TextAntialiasing);
  p.fillRect(0, 0, 1280, 96, QColor(220, 235, 245));
  p.fillRect(0, 96, 1280, 6, QColor(40, 90, 140));
  QFont f("DejaVu Sans");
  f.setPixelSize(44);
  f.setBold(true);
  p.setFont(f);
  p.setPen(QColor(30, 30, 40));
  p.drawText(QRect(56, 0, 1100, 96), Qt::AlignVCenter, ASlide.Title);
  f.setPixelSize(26);
  f.setBold(false);
  p.setFont(f);
  for (int i = ASlide.FirstLine, y = 150; i < ASlide.Lines.size() && y < 680; ++i, y += 40)
    p.drawText(56, y, ASlide.Lines[i]);
  QPainterPath arrow;
  arrow.moveTo(ASlide.Pointer);
  arrow.lineTo(ASlide.Pointer + QPointF(0, 22));
  arrow.lineTo(ASlide.Pointer + QPointF(15, 15));
  arrow.closeSubpath();
  p.setBrush(Qt::black);
  p.drawPath(arrow);
  return img;
}

// Lines of different words, as slides and documents have: four words a line, in the order of a
// list, from AFirstWord on.
QStringList Lines(int AFirstWord, int ACount) {
  static const QStringList words = QString(
      "revenue budget forecast quarter hiring training release server latency storage backup "
      "security audit contract partner market growth target quality review design feedback "
      "survey network mobile payment invoice shipping pricing discount campaign launch schedule "
      "milestone deadline risk incident recovery database migration cluster deploy testing")
                                       .split(' ');
  QStringList lines;
  for (int l = 0; l < ACount; ++l) {
    QStringList line;
    for (int w = 0; w < 4; ++w) line << words[(AFirstWord + l * 4 + w) % words.size()];
    lines << QStringLiteral("%1. %2").arg(l + 1).arg(line.join(' '));
  }
  return lines;
}

// Feeds two screens of one participant 5 s apart through the finder; the second screen's
// change, or none when the finder did not count it at all.
std::optional<TDistinctScreen> SecondScreen(const QImage &AFirst, int AQualityFirst,
                                            const QImage &ASecond, int AQualitySecond) {
  TScreenFinder finder;
  std::vector<TDistinctScreen> screens;
  finder.SetOnScreen([&](const TDistinctScreen &AScreen) { screens.push_back(AScreen); });
  auto add = [&](const QImage &AImage, int AQuality, quint32 ATick, int AIndex) {
    TJpegEncodeOptions o;
    o.Quality = AQuality;
    const QByteArray jpeg = EncodeJpeg(AImage, o);
    auto small = DecodeJpegGreyScaled(jpeg.constData(), int32_t(jpeg.size()), 8);
    EXPECT_TRUE(small);
    EXPECT_EQ(small->size(), QSize(160, 90));
    finder.AddImage("anna", ATick, *small, QRect(0, 0, 1280, 720), QSize(1280, 720), AIndex);
  };
  add(AFirst, AQualityFirst, 0, 0);
  finder.AdvanceTo(4000);
  add(ASecond, AQualitySecond, 5000, 1);
  finder.Finish();
  EXPECT_GE(screens.size(), 1u);
  if (!screens.empty()) {
    EXPECT_EQ(screens[0].PixelKind, ckNewSharer);
  }
  if (screens.size() < 2) return std::nullopt;
  EXPECT_EQ(screens[1].FromMs, 5000u);
  return screens[1];
}

TEST(ChapterRule, TableOfChanges) {
  const TSlide base{"Budget overview 2024", Lines(0, 5)};
  TSlide typed = base;
  typed.Lines << "Added: travel costs for the customer visits";
  TSlide moved = base;
  moved.Pointer = QPoint(1010, 300);
  TSlide other{"Hiring and training", Lines(20, 5)};
  TSlide doc{"Release notes", Lines(3, 20)};
  TSlide scrolled = doc;
  scrolled.FirstLine = 3;

  struct TCase {
    const char *Name;
    TSlide Before, After;
    int QualityAfter;
    std::optional<TChangeKind> Expected;  // none: not even read again
  } cases[] = {
      {"re-encode", base, base, 55, std::nullopt},
      {"cursor", base, moved, 85, std::nullopt},
      {"line typed", base, typed, 85, ckEdit},
      {"new slide", base, other, 85, ckNewSlide},
      {"scroll", doc, scrolled, 85, ckScroll},
  };
  for (const TCase &c : cases) {
    SCOPED_TRACE(c.Name);
    const auto second = SecondScreen(Draw(c.Before), 85, Draw(c.After), c.QualityAfter);
    ASSERT_EQ(second.has_value(), c.Expected.has_value());
    if (!second) continue;
    EXPECT_EQ(second->PixelKind, *c.Expected) << "changed " << second->Change.Changed
                                              << " shift ratio " << second->Change.ShiftRatio;
    // The words agree with the pixels.
    const QString beforeText = c.Before.Title + '\n' + c.Before.Lines.join('\n');
    const QString afterText = c.After.Title + '\n' + c.After.Lines.join('\n');
    const double overlap =
        WordOverlap(ComparableWords(beforeText), ComparableWords(afterText));
    const TChangeKind withWords = ClassifyChange(second->Change, overlap);
    EXPECT_EQ(withWords, *c.Expected) << "overlap " << overlap;
  }
}

// Another participant starting to share is a chapter, whatever the pixels say; in the thin margin
// between an edit and a slide on the same template, the words decide.
TEST(ChapterRule, SharerAndWordsDecideTheMargin) {
  TScreenChange first;
  first.FirstOfSharer = true;
  EXPECT_EQ(ClassifyChange(first, -1), ckNewSharer);

  TScreenChange margin;
  margin.Changed = 0.08;
  margin.ShiftRatio = 0.9;
  EXPECT_EQ(ClassifyChange(margin, 0.9), ckEdit);
  EXPECT_EQ(ClassifyChange(margin, 0.1), ckNewSlide);
  EXPECT_EQ(ClassifyChange(margin, -1), ckNewSlide);  // provisional until the words are read
  margin.Changed = 0.04;
  EXPECT_EQ(ClassifyChange(margin, -1), ckEdit);

  EXPECT_DOUBLE_EQ(WordOverlap(ComparableWords("Budget: 매출 분기!"), ComparableWords("budget 매출")),
                   2.0 / 3.0);
  EXPECT_LT(WordOverlap({}, {"a"}), 0);
}

TEST(ChapterRule, ShortChaptersMergeIntoTheOneBefore) {
  const std::vector<TChapter> all{
      {0, "anna", "A"},      {60000, "anna", "B"},  {61000, "bob", "S"}, {63000, "anna", "C"},
      {120000, "bob", "D"},  {125000, "bob", "E"}};
  const auto kept = MergeShortChapters(all, 10000, 128000);
  // B (anna left it after 3 s) goes; bob's chapters count on their own: S lasts until D, D
  // only 5 s, E 3 s until the end.
  ASSERT_EQ(kept.size(), 3u);
  EXPECT_EQ(kept[0].Title, "A");
  EXPECT_EQ(kept[1].Title, "S");
  EXPECT_EQ(kept[2].Title, "C");
  ASSERT_EQ(MergeShortChapters(all, 10000, 200000).size(), 4u);
  EXPECT_EQ(MergeShortChapters(all, 10000, 200000)[3].Title, "E");
  // A first chapter stays even when short.
  EXPECT_EQ(MergeShortChapters({{0, "a", "X"}, {2000, "a", "Y"}}, 10000, 60000).size(), 2u);
}

// A screen that keeps moving (a video, a drag) is counted once, when it rests.
TEST(ChapterRule, ScreenCountsOnceItStandsStill) {
  TScreenFinder finder;
  std::vector<TDistinctScreen> screens;
  finder.SetOnScreen([&](const TDistinctScreen &AScreen) { screens.push_back(AScreen); });
  for (int i = 0; i < 10; ++i) {
    QImage small(160, 90, QImage::Format_Grayscale8);
    small.fill(uchar(20 * i));
    finder.AddImage("bob", quint32(i * 200), small, QRect(0, 0, 1280, 720), QSize(1280, 720), i);
  }
  finder.AdvanceTo(2799);
  EXPECT_TRUE(screens.empty());
  finder.AdvanceTo(2800);
  ASSERT_EQ(screens.size(), 1u);
  EXPECT_EQ(screens[0].FromMs, 1800u);
  EXPECT_EQ(screens[0].FrameIndex, 9);
}

}  // namespace
