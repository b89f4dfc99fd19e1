#include "slide_deck.h"

#include <QFont>
#include <QFontMetrics>
#include <QJsonArray>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>

namespace {

const char *const kEnglish[] = {
    "budget",   "overrun",  "revenue",  "quarter",  "forecast", "customer", "release",
    "roadmap",  "server",   "latency",  "storage",  "backup",   "security", "audit",
    "contract", "partner",  "market",   "growth",   "target",   "hiring",   "training",
    "quality",  "review",   "design",   "feedback", "survey",   "network",  "mobile",
    "payment",  "invoice",  "shipping", "warehouse", "pricing", "discount", "campaign",
    "launch",   "schedule", "milestone", "deadline", "risk",    "incident", "recovery",
    "database", "migration", "cluster", "deploy",   "testing",  "coverage", "support",
    "ticket",   "priority", "estimate", "capacity", "traffic",  "region",   "export",
    "import",   "license",  "upgrade",  "vendor",   "margin",   "profit",   "expense",
    "account",  "report",   "summary",  "analysis", "metric",   "dashboard", "goal"};

const char *const kKorean[] = {
    "매출",   "분기",   "예산",   "초과",   "회의",   "일정",   "계획",   "고객",
    "제품",   "개발",   "출시",   "보고서", "목표",   "성장",   "시장",   "전략",
    "비용",   "인력",   "채용",   "품질",   "검토",   "결과",   "분석",   "데이터",
    "서비스", "운영",   "지원",   "보안",   "서버",   "배포",   "테스트", "사용자",
    "기능",   "개선",   "문제",   "해결",   "위험",   "관리",   "협력",   "계약",
    "마케팅", "광고",   "판매",   "수익",   "이익",   "손실",   "투자",   "재무",
    "교육",   "회계",   "감사",   "정책",   "규정",   "담당자", "부서",   "본부",
    "지역",   "해외",   "국내",   "연구",   "설계",   "구현",   "장애",   "복구",
    "백업",   "네트워크", "모바일", "화면",   "디자인", "피드백", "설문",   "만족도"};

constexpr int kEnglishCount = int(sizeof(kEnglish) / sizeof(kEnglish[0]));
constexpr int kKoreanCount = int(sizeof(kKorean) / sizeof(kKorean[0]));

// A small deterministic hash: the same participant, slide and position always pick the same
// words, so the same options give the same recording.
quint32 Mix(quint32 A, quint32 B, quint32 C = 0) {
  quint32 h = A * 0x9E3779B1u ^ (B + 0x7F4A7C15u) * 0x85EBCA77u ^ (C + 0x165667B1u) * 0xC2B2AE3Du;
  h ^= h >> 15;
  h *= 0x2C1B3C6Du;
  h ^= h >> 12;
  return h;
}

QString English(quint32 AKey) { return QString::fromLatin1(kEnglish[AKey % kEnglishCount]); }
QString Korean(quint32 AKey) { return QString::fromUtf8(kKorean[AKey % kKoreanCount]); }

QString Capitalised(QString AText) {
  if (!AText.isEmpty()) AText[0] = AText[0].toUpper();
  return AText;
}

QString EnglishPhrase(quint32 AKey, int AWords) {
  QStringList words;
  for (int i = 0; i < AWords; ++i) words << English(Mix(AKey, quint32(i), 11));
  return Capitalised(words.join(' '));
}

QString KoreanPhrase(quint32 AKey, int AWords) {
  QStringList words;
  for (int i = 0; i < AWords; ++i) words << Korean(Mix(AKey, quint32(i), 13));
  return words.join(' ');
}

QFont SlideFont(int APixelSize, bool ABold, bool AMono) {
  QFont f(AMono ? QStringLiteral("DejaVu Sans Mono") : QStringLiteral("Noto Sans CJK KR"));
  f.setPixelSize(std::max(6, APixelSize));
  f.setBold(ABold);
  return f;
}

constexpr int kTitlePx = 44, kBulletPx = 28, kTablePx = 22, kCodePx = 20, kFooterPx = 18;
constexpr int kCodeLinesShown = 12;

}  // namespace

TSlideDeck::TSlideDeck(int AIndex, const QString &ANick, int ASlideMs, quint32 AJoinMs,
                       quint32 ALeaveMs)
    : FIndex(AIndex), FNick(ANick), FSlideMs(std::max(4000, ASlideMs)), FJoinMs(AJoinMs),
      FLeaveMs(ALeaveMs) {}

TSlideDeck::TKind TSlideDeck::KindOf(int ASlide) const {
  return TKind((ASlide + FIndex) % 4);
}

QList<TSlideState> TSlideDeck::States() const {
  QList<TSlideState> states;
  // Presenters change slides at different moments: all but the first slide are shifted by a
  // share of the slide time that depends on the participant.
  const quint32 shift = quint32(FIndex) * quint32(FSlideMs) / 5;
  for (int slide = 0;; ++slide) {
    const quint32 start = FJoinMs + (slide == 0 ? 0 : quint32(slide) * FSlideMs + shift);
    if (start >= FLeaveMs) break;
    const quint32 next =
        std::min<quint32>(FLeaveMs, FJoinMs + quint32(slide + 1) * FSlideMs + shift);
    const quint32 len = next - start;
    QList<QPair<quint32, QString>> steps{{start, QStringLiteral("slide")},
                                         {start + len * 3 / 10, QStringLiteral("cursor")},
                                         {start + len / 2, QStringLiteral("typed")}};
    if (KindOf(slide) == skCode) steps.append({start + len * 7 / 10, QStringLiteral("scroll")});
    for (int i = 0; i < steps.size(); ++i) {
      TSlideState s;
      s.Slide = slide;
      s.Step = i;
      s.StepKind = steps[i].second;
      s.FromMs = steps[i].first;
      s.ToMs = i + 1 < steps.size() ? steps[i + 1].first : next;
      if (s.ToMs > s.FromMs) states.append(s);
    }
  }
  return states;
}

TSlideState TSlideDeck::StateAt(quint32 ATick) const {
  const QList<TSlideState> states = States();
  TSlideState found = states.isEmpty() ? TSlideState{} : states.first();
  for (const TSlideState &s : states)
    if (s.FromMs <= ATick) found = s;
  return found;
}

QString TSlideDeck::Title(int ASlide) const {
  const quint32 key = Mix(quint32(FIndex), quint32(ASlide), 1);
  switch (KindOf(ASlide)) {
    case skKorean:
      return QStringLiteral("%1 %2").arg(Korean(key), Korean(key >> 8));
    case skTable:
      return QStringLiteral("%1 %2").arg(Capitalised(English(key)), Korean(key >> 8));
    case skCode:
      return QStringLiteral("Code: %1 %2").arg(English(key), English(key >> 8));
    case skBullets:
      break;
  }
  return EnglishPhrase(key, 3);
}

QList<TSlideLine> TSlideDeck::Body(const TSlideState &AState) const {
  QList<TSlideLine> lines;
  const quint32 key = Mix(quint32(FIndex), quint32(AState.Slide), 2);
  const bool typed = AState.Step >= 2;
  switch (KindOf(AState.Slide)) {
    case skBullets: {
      const int count = 4 + int(key % 2) + (typed ? 1 : 0);
      for (int i = 0; i < count; ++i)
        lines.append({QStringLiteral("• ") + EnglishPhrase(Mix(key, quint32(i)), 4 + int(i % 3)),
                      kBulletPx, false, false});
      break;
    }
    case skKorean: {
      const int count = 4 + int(key % 2) + (typed ? 1 : 0);
      for (int i = 0; i < count; ++i)
        lines.append({QStringLiteral("• ") + KoreanPhrase(Mix(key, quint32(i)), 3 + int(i % 2)) +
                          (i % 2 ? QStringLiteral(" ") + English(Mix(key, quint32(i), 5)) : QString()),
                      kBulletPx, false, false});
      break;
    }
    case skTable: {
      lines.append({QStringLiteral("항목 | Q1 | Q2 | Q3 | note"), kTablePx, false, true});
      const int rows = 5 + (typed ? 1 : 0);
      for (int r = 0; r < rows; ++r) {
        const quint32 k = Mix(key, quint32(r));
        lines.append({QStringLiteral("%1 | %2 | %3 | %4 | %5")
                          .arg(Korean(k))
                          .arg(100 + k % 900)
                          .arg(100 + (k >> 10) % 900)
                          .arg(100 + (k >> 20) % 900)
                          .arg(English(k >> 4)),
                      kTablePx, false, false});
      }
      break;
    }
    case skCode: {
      const int total = kCodeLinesShown + 4;
      const int first = AState.Step >= 3 ? 3 : 0;
      const int shown = std::min(kCodeLinesShown, total - first) + (typed ? 0 : -1);
      for (int i = first; i < first + shown; ++i) {
        const quint32 k = Mix(key, quint32(i));
        lines.append({QStringLiteral("%1 %2_%3 = %4(%5, %6);")
                          .arg(i % 3 == 0 ? QStringLiteral("const auto") : QStringLiteral("int"))
                          .arg(English(k), English(k >> 7))
                          .arg(English(k >> 14))
                          .arg(English(k >> 21))
                          .arg(k % 97),
                      kCodePx, true, false});
      }
      break;
    }
  }
  return lines;
}

QList<TSlideLine> TSlideDeck::Lines(const TSlideState &AState) const {
  QList<TSlideLine> lines{{Title(AState.Slide), kTitlePx, false, true}};
  lines += Body(AState);
  lines.append({QStringLiteral("%1  %2").arg(FNick).arg(AState.Slide + 1), kFooterPx, false, false});
  return lines;
}

QPoint TSlideDeck::PointerAt(const TSlideState &AState, QSize ASize) const {
  const quint32 k = Mix(quint32(FIndex), quint32(AState.Slide), AState.Step >= 1 ? 3 : 4);
  // The pointer rests in the right-hand margin, away from the text it would cover.
  return QPoint(ASize.width() * (80 + int(k % 15)) / 100, ASize.height() * (30 + int((k >> 8) % 50)) / 100);
}

QImage TSlideDeck::Render(const TSlideState &AState, QSize ASize) const {
  const double scale = ASize.height() / 720.0;
  auto px = [&](int APx) { return std::max(6, int(APx * scale + 0.5)); };
  const int w = ASize.width(), h = ASize.height();
  const int hue = (200 + FIndex * 67) % 360;
  QImage img(ASize, QImage::Format_RGB32);
  img.fill(QColor(252, 252, 250));
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::TextAntialiasing);

  // The template every slide of this deck shares: a light band, an accent rule, a footer line.
  const QColor accent = QColor::fromHsv(hue, 170, 150);
  p.fillRect(0, 0, w, px(96), QColor::fromHsv(hue, 25, 245));
  p.fillRect(0, px(96), w, px(6), accent);
  p.fillRect(0, h - px(40), w, 1, QColor(200, 200, 205));

  const QList<TSlideLine> lines = Lines(AState);
  const int margin = px(56);
  p.setPen(QColor(30, 30, 40));
  p.setFont(SlideFont(px(lines.first().PixelSize), true, false));
  p.drawText(QRect(margin, 0, w - 2 * margin, px(96)), Qt::AlignVCenter | Qt::AlignLeft,
             lines.first().Text);

  int y = px(130);
  for (int i = 1; i + 1 < lines.size(); ++i) {
    const TSlideLine &l = lines[i];
    const QFont f = SlideFont(px(l.PixelSize), l.Bold, l.Mono);
    p.setFont(f);
    const int lineH = QFontMetrics(f).height() + px(l.PixelSize) / 2;
    if (y + lineH > h - px(48)) break;
    if (l.Mono && i == 1) p.fillRect(margin - px(12), y - px(8), w - 2 * margin, h - px(56) - y, QColor(240, 242, 246));
    p.setPen(QColor(30, 30, 40));
    p.drawText(QPoint(margin, y + QFontMetrics(f).ascent()), l.Text);
    y += lineH;
  }
  p.setFont(SlideFont(px(kFooterPx), false, false));
  p.setPen(QColor(90, 90, 100));
  p.drawText(QRect(margin, h - px(40), w - 2 * margin, px(40)), Qt::AlignVCenter | Qt::AlignRight,
             lines.last().Text);

  // The presenter's pointer, captured with the screen as screen sharing does.
  const QPoint at = PointerAt(AState, ASize);
  QPainterPath arrow;
  arrow.moveTo(at);
  arrow.lineTo(at + QPointF(0, px(22)));
  arrow.lineTo(at + QPointF(px(6), px(16)));
  arrow.lineTo(at + QPointF(px(15), px(15)));
  arrow.closeSubpath();
  p.setPen(QPen(Qt::white, 1.5));
  p.setBrush(Qt::black);
  p.drawPath(arrow);
  return img;
}

QJsonObject SlideTruth(const QList<TSlideDeck> &ADecks, const QStringList &ANicks, QSize ASize) {
  QJsonArray screens, changes;
  for (int d = 0; d < ADecks.size(); ++d) {
    for (const TSlideState &s : ADecks[d].States()) {
      QJsonArray lines;
      for (const TSlideLine &l : ADecks[d].Lines(s))
        lines.append(QJsonObject{{"text", l.Text}, {"px", int(l.PixelSize * ASize.height() / 720.0 + 0.5)}});
      screens.append(QJsonObject{{"nick", ANicks.value(d)},
                                 {"from_ms", qint64(s.FromMs)},
                                 {"to_ms", qint64(s.ToMs)},
                                 {"slide", s.Slide},
                                 {"lines", lines}});
      changes.append(QJsonObject{{"nick", ANicks.value(d)},
                                 {"time_ms", qint64(s.FromMs)},
                                 {"kind", s.StepKind}});
    }
  }
  return QJsonObject{{"screens", screens}, {"changes", changes}};
}
