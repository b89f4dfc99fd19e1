#include "text/chapter_rule.h"

#include <QRegularExpression>
#include <QSet>

TChangeKind ClassifyChange(const TScreenChange &AChange, double AWordOverlap,
                           const TChapterRule &ARule) {
  if (AChange.FirstOfSharer) return ckNewSharer;
  if (AChange.Changed < ARule.SameBelow) return ckSame;
  if (AChange.Changed >= ARule.ScrollFrom && AChange.ShiftRatio <= ARule.ScrollShiftRatio)
    return ckScroll;
  if (AChange.Changed < ARule.EditBelow) return ckEdit;
  if (AWordOverlap >= 0) {
    // Words outweigh pixels: a new slide keeps few words of the old one, an edit most of them,
    // whatever share of the picture the new text covers.
    return AWordOverlap >= ARule.WordOverlapSame ? ckEdit : ckNewSlide;
  }
  if (AChange.Changed >= ARule.SlideFrom) return ckNewSlide;
  return AChange.Changed >= ARule.ProvisionalSlideFrom ? ckNewSlide : ckEdit;
}

QStringList ComparableWords(const QString &AText) {
  static const QRegularExpression separators(QStringLiteral("[^\\p{L}\\p{N}]+"));
  QStringList words = AText.toLower().split(separators, Qt::SkipEmptyParts);
  // Single characters are mostly misread bullets and punctuation.
  words.removeIf([](const QString &AWord) { return AWord.size() < 2; });
  return words;
}

double WordOverlap(const QStringList &AWords, const QStringList &AOtherWords) {
  if (AWords.isEmpty() || AOtherWords.isEmpty()) return -1;
  const QSet<QString> a(AWords.begin(), AWords.end()), b(AOtherWords.begin(), AOtherWords.end());
  const QSet<QString> both = QSet<QString>(a).intersect(b);
  const QSet<QString> either = QSet<QString>(a).unite(b);
  return double(both.size()) / double(either.size());
}

std::vector<TChapter> MergeShortChapters(const std::vector<TChapter> &AChapters, quint32 AMinMs,
                                         quint32 AEndMs) {
  std::vector<TChapter> kept;
  for (size_t i = 0; i < AChapters.size(); ++i) {
    // How long the participant stayed on it: until their own next chapter, or the end.
    quint32 next = AEndMs;
    for (size_t j = i + 1; j < AChapters.size(); ++j)
      if (AChapters[j].Nick == AChapters[i].Nick) {
        next = AChapters[j].TimeMs;
        break;
      }
    const bool isShort = next < AChapters[i].TimeMs + AMinMs;
    if (kept.empty() || !isShort) kept.push_back(AChapters[i]);
  }
  return kept;
}
