#include "text/text_search.h"

#include <QHash>
#include <QSet>

#include <algorithm>

namespace {

QString Flat(const QString &AText) {
  QString flat = AText;
  flat.replace('\n', ' ');
  return flat;
}

bool IsSyllable(QChar AChar) { return AChar.unicode() >= 0xAC00 && AChar.unicode() <= 0xD7A3; }

}  // namespace

QString MatchForm(const QString &AText, std::vector<int> *AMap) {
  QString out;
  out.reserve(AText.size());
  if (AMap) AMap->clear();
  for (qsizetype i = 0; i < AText.size(); ++i) {
    const QChar c = AText[i] == '\n' ? QChar(' ') : AText[i];
    if (c == ' ' && i > 0 && i + 1 < AText.size() && IsSyllable(AText[i - 1]) &&
        IsSyllable(AText[i + 1]))
      continue;
    out += c;
    if (AMap) AMap->push_back(int(i));
  }
  return out;
}

QString NormalisedQuery(const QString &AQuery) {
  return AQuery.normalized(QString::NormalizationForm_C).simplified();
}

std::vector<TScreenText> ScreenTexts(const TTextStore &AStore, quint32 ALengthMs) {
  return ScreenTexts(AStore.Screens(), ALengthMs);
}

std::vector<TScreenText> ScreenTexts(const std::vector<TStoredScreen> &AStored, quint32 ALengthMs) {
  const std::vector<TStoredScreen> &stored = AStored;
  std::vector<TScreenText> out;
  QHash<QString, size_t> lastOfNick;
  for (const TStoredScreen &s : stored) {
    if (auto it = lastOfNick.find(s.Nick); it != lastOfNick.end()) out[*it].ToMs = s.FromMs;
    lastOfNick[s.Nick] = out.size();
    out.push_back({s.FromMs, std::max(s.FromMs, ALengthMs), s.Nick, s.Text.Title, s.Text.Text, s.Read});
  }
  return out;
}

std::vector<TChapter> StoredChapters(const TTextStore &AStore, quint32 ALengthMs) {
  const std::vector<TStoredScreen> stored = AStore.Screens();
  std::vector<TChapter> chapters;
  QHash<QString, QStringList> previousWords;
  for (const TStoredScreen &s : stored) {
    const QStringList words = s.Read ? ComparableWords(s.Text.Text) : QStringList();
    const auto before = previousWords.find(s.Nick);
    const double overlap =
        before != previousWords.end() && s.Read ? WordOverlap(*before, words) : -1.0;
    const TChangeKind kind = ClassifyChange(s.Change, overlap);
    if (kind == ckNewSlide || kind == ckNewSharer)
      chapters.push_back({s.FromMs, s.Nick, s.Text.Title.isEmpty() ? s.Nick : s.Text.Title});
    previousWords[s.Nick] = words;
  }
  return MergeShortChapters(chapters, kMinChapterMs, std::max<quint32>(ALengthMs, 1));
}

std::vector<TTextHit> SearchStore(const TTextStore &AStore, const QString &AQuery, quint32 ALengthMs) {
  const QString query = MatchForm(NormalisedQuery(AQuery));
  std::vector<TTextHit> hits;
  if (query.isEmpty()) return hits;
  const std::vector<TStoredScreen> stored = AStore.Screens();
  const std::vector<TScreenText> screens = ScreenTexts(stored, ALengthMs);
  // Three characters and more: the trigram index names the screens; shorter queries look at
  // every screen's text (a few hundred kilobytes at most).
  QSet<qint64> candidates;
  const bool useIndex = query.size() >= 3;
  if (useIndex)
    for (qint64 id : AStore.Match(query)) candidates.insert(id);
  QHash<QString, size_t> openHit;  // the nick's hit that the next screen may extend
  for (size_t i = 0; i < stored.size(); ++i) {
    const TStoredScreen &s = stored[i];
    std::vector<int> map;
    const QString form = MatchForm(s.Text.Text, &map);
    const qsizetype found = (!useIndex || candidates.contains(s.Id)) && s.Read
                                ? form.indexOf(query, 0, Qt::CaseInsensitive)
                                : -1;
    if (found < 0) {
      openHit.remove(s.Nick);
      continue;
    }
    if (auto it = openHit.find(s.Nick); it != openHit.end()) {
      // Still on the participant's screen: the hit lasts on.
      hits[*it].EndMs = screens[i].ToMs;
      continue;
    }
    // Back to the stored text's positions.
    const QString flat = Flat(s.Text.Text);
    const qsizetype at = map[size_t(found)];
    const qsizetype length = map[size_t(found + query.size() - 1)] + 1 - at;
    TTextHit hit;
    hit.TimeMs = s.FromMs;
    hit.EndMs = screens[i].ToMs;
    hit.Nick = s.Nick;
    const qsizetype from = std::max<qsizetype>(0, at - kContextChars);
    const qsizetype to = std::min<qsizetype>(flat.size(), at + length + kContextChars);
    hit.Text = (from > 0 ? QStringLiteral("…") : QString()) + flat.mid(from, to - from).trimmed() +
               (to < flat.size() ? QStringLiteral("…") : QString());
    for (const TRecognisedWord &w : s.Text.Words)
      if (w.Start < at + length && w.Start + w.Length > at) hit.Box |= w.Box;
    openHit[s.Nick] = hits.size();
    hits.push_back(hit);
  }
  return hits;
}
