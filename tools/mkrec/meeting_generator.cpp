#include "meeting_generator.h"

#include "recwriter/recording_writer.h"
#include "slide_deck.h"

#include <QDateTime>
#include <QFile>
#include <QFont>
#include <QFontMetrics>
#include <QJsonDocument>
#include <QPainter>
#include <QTimeZone>
#include <QtEndian>

#include <iconv.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <vector>

namespace {

constexpr int kVoiceRate = 8000;
constexpr int kBeepMs = 50;
constexpr int kCell = 64;      // granularity of the change detection that makes tiles
constexpr int kMaxTiles = 24;  // more changed regions than this go out as one bounding tile

struct TParticipant {
  int Index = 0;
  QString Name;
  QByteArray Nick;  // Name in the index's code page
  bool Mobile = false;
  int JoinMs = 0;
  int LeaveMs = 0;  // exclusive
  QImage Previous;  // the last image sent, for change detection
  int PreviousState = -1;  // with slides: the state Previous shows (its start tick)
};

enum TEventKind { ekMembers, ekScreen, ekCursor };

struct TEvent {
  quint32 Tick;
  TEventKind Kind;
  int Participant;
  int Seq;  // image number of the participant for screen events
};

bool EncodeText(const QString &AText, const QString &ACodePage, QByteArray &AOut, QString &AError) {
  const QByteArray utf8 = AText.toUtf8();
  iconv_t cd = iconv_open(ACodePage.toLatin1().constData(), "UTF-8");
  if (cd == iconv_t(-1)) {
    AError = QStringLiteral("unknown code page '%1'").arg(ACodePage);
    return false;
  }
  QByteArray out(utf8.size() * 4 + 16, '\0');
  char *in = const_cast<char *>(utf8.constData());
  size_t inLeft = size_t(utf8.size());
  char *dst = out.data();
  size_t outLeft = size_t(out.size());
  const size_t rc = iconv(cd, &in, &inLeft, &dst, &outLeft);
  iconv_close(cd);
  if (rc == size_t(-1)) {
    AError = QStringLiteral("'%1' cannot be written in code page %2").arg(AText, ACodePage);
    return false;
  }
  out.truncate(out.size() - qsizetype(outLeft));
  AOut = out;
  return true;
}

QPoint CursorAt(const TParticipant &AP, quint32 ATick, QSize ASize) {
  const int margin = std::max(4, std::min(ASize.width(), ASize.height()) / 20);
  const double t = ATick;
  const double x = ASize.width() / 2.0 + (ASize.width() / 2.0 - margin) *
                                             std::sin(2 * M_PI * t / (7000.0 + 900 * AP.Index));
  const double y =
      ASize.height() / 2.0 + (ASize.height() / 2.0 - margin) *
                                 std::sin(2 * M_PI * t / (5300.0 + 700 * AP.Index) + AP.Index);
  return QPoint(int(std::lround(x)), int(std::lround(y)));
}

int CursorShapeAt(const TMeetingOptions &AOpt, quint32 ATick) {
  return AOpt.Cursors[int((ATick / 2000) % quint32(AOpt.Cursors.size()))];
}

QString ClockText(quint32 ATick) {
  return QStringLiteral("%1:%2.%3")
      .arg(ATick / 60000, 2, 10, QChar('0'))
      .arg((ATick / 1000) % 60, 2, 10, QChar('0'))
      .arg(ATick % 1000, 3, 10, QChar('0'));
}

QFont Font(int APixelSize, bool ABold = false, bool AMono = false) {
  QFont f(AMono ? QStringLiteral("DejaVu Sans Mono") : QStringLiteral("DejaVu Sans"));
  f.setPixelSize(std::max(6, APixelSize));
  f.setBold(ABold);
  f.setHintingPreference(QFont::PreferNoHinting);
  return f;
}

// One participant's screen as it looks at play time ATick.
QImage RenderScreen(const TMeetingOptions &AOpt, const TParticipant &AP, quint32 ATick,
                    int AImageNo, QSize ASize) {
  const int w = ASize.width(), h = ASize.height();
  const int u = std::max(4, std::min(w, h) / 20);
  const int hue = (200 + AP.Index * 67) % 360;
  QImage img(ASize, QImage::Format_RGB32);
  img.fill(QColor::fromHsv(hue, 40, 238));
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::TextAntialiasing);

  // Title bar: whose screen this is.
  const QColor dark = QColor::fromHsv(hue, 160, 90);
  p.fillRect(0, 0, w, 2 * u, dark);
  p.setPen(Qt::white);
  p.setFont(Font(u * 6 / 5, true));
  const QString title = QStringLiteral("%1%2 - participant %3 of %4")
                            .arg(AP.Name, AP.Mobile ? QStringLiteral(" (mobile)") : QString())
                            .arg(AP.Index + 1)
                            .arg(AOpt.Participants);
  p.drawText(QRect(u / 2, 0, w - u, 2 * u), Qt::AlignVCenter | Qt::AlignLeft,
             p.fontMetrics().elidedText(title, Qt::ElideRight, w - u));

  // A document that never changes: tiles leave it alone.
  const QRect doc(u, 3 * u, w * 45 / 100 - u, h * 55 / 100 - 3 * u);
  p.fillRect(doc, Qt::white);
  p.setPen(QPen(QColor(180, 180, 190), 1));
  p.drawRect(doc.adjusted(0, 0, -1, -1));
  p.setFont(Font(u * 2 / 3));
  p.setPen(QColor(40, 40, 60));
  p.drawText(doc.adjusted(u / 2, u / 4, -u / 2, 0), Qt::AlignTop | Qt::AlignLeft,
             QStringLiteral("Notes of %1").arg(AP.Name));
  for (int line = 0, y = doc.top() + 2 * u; y < doc.bottom() - u / 2; ++line, y += u * 3 / 4) {
    const int len = doc.width() * (40 + (line * 37 + AP.Index * 11) % 55) / 100;
    p.fillRect(doc.left() + u / 2, y, len - u, std::max(1, u / 5), QColor(120, 120, 140));
  }

  // Play time of this image, large, with the image number and the exact tick.
  const QRect clock(w * 50 / 100, 3 * u, w * 48 / 100, 4 * u);
  p.fillRect(clock, QColor(20, 24, 32));
  p.setPen(QColor(120, 255, 140));
  // Nine monospaced characters must fit the box also on a narrow portrait screen.
  p.setFont(Font(std::min(u * 5 / 2, clock.width() * 10 / 62), true, true));
  p.drawText(clock, Qt::AlignCenter, ClockText(ATick));
  p.setPen(dark);
  p.setFont(Font(u * 2 / 3, false, true));
  p.drawText(QRect(clock.left(), clock.bottom() + u / 4, clock.width(), u), Qt::AlignCenter,
             QStringLiteral("image %1  tick %2 ms").arg(AImageNo).arg(ATick));

  // Seconds wheel: one turn per ten seconds.
  const QPointF centre(w * 62 / 100.0, h * 64 / 100.0);
  const double radius = 2.5 * u;
  p.setPen(QPen(dark, std::max(1, u / 6)));
  p.setBrush(Qt::white);
  p.drawEllipse(centre, radius, radius);
  for (int i = 0; i < 10; ++i) {
    const double a = 2 * M_PI * i / 10;
    p.drawLine(centre + QPointF(std::sin(a), -std::cos(a)) * radius * 0.8,
               centre + QPointF(std::sin(a), -std::cos(a)) * radius);
  }
  const double hand = 2 * M_PI * (ATick % 10000) / 10000.0;
  p.setPen(QPen(QColor(200, 30, 30), std::max(2, u / 4), Qt::SolidLine, Qt::RoundCap));
  p.drawLine(centre, centre + QPointF(std::sin(hand), -std::cos(hand)) * radius * 0.9);

  // Lit while the voice beeps (the first kBeepMs of every whole second).
  const bool beeping = ATick % 1000 < kBeepMs;
  const QRect lamp(w * 80 / 100, h * 64 / 100 - u, 3 * u, 2 * u);
  p.setPen(QPen(dark, 1));
  p.setBrush(beeping ? QColor(255, 40, 40) : QColor(90, 60, 60));
  p.drawRect(lamp);
  p.setPen(beeping ? Qt::white : QColor(150, 130, 130));
  p.setFont(Font(u * 3 / 4, true));
  p.drawText(lamp, Qt::AlignCenter, QStringLiteral("BEEP"));

  // A ball bouncing below the document.
  const int boxTop = h * 55 / 100 + u;
  const QRect box(u, boxTop, w * 45 / 100 - u, std::max(u, h - 4 * u - boxTop));
  auto bounce = [](double t, double range) {
    const double m = std::fmod(t, 2 * range);
    return m < range ? m : 2 * range - m;
  };
  const int ball = std::max(2, u * 2 / 3);
  const double bx =
      box.left() + ball + bounce(ATick * w / 4000.0, std::max(1, box.width() - 2 * ball));
  const double by =
      box.top() + ball + bounce(ATick * h / 3000.0, std::max(1, box.height() - 2 * ball));
  p.setPen(Qt::NoPen);
  p.setBrush(QColor::fromHsv((hue + 180) % 360, 200, 220));
  p.drawEllipse(QPointF(bx, by), ball, ball);

  // Progress through the meeting.
  const QRect bar(u, h - 3 * u, w - 2 * u, std::max(2, u / 2));
  p.fillRect(bar, QColor(200, 200, 210));
  p.fillRect(bar.left(), bar.top(), int(qint64(bar.width()) * ATick / std::max(1, AOpt.DurationMs)),
             bar.height(), dark);

  // Where the mouse is: the player's cursor overlay should sit on this ring.
  if (!AP.Mobile && AOpt.CursorRate > 0) {
    const QPoint c = CursorAt(AP, ATick, ASize);
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(QColor(230, 0, 200), std::max(1, u / 8)));
    p.drawEllipse(QPointF(c), u * 0.6, u * 0.6);
    p.drawLine(c - QPoint(u, 0), c + QPoint(u, 0));
    p.drawLine(c - QPoint(0, u), c + QPoint(0, u));
  }
  return img;
}

// Rectangles covering every kCell block that differs between the two images: runs of changed
// blocks in a block row, merged downwards while the next row has a run of the same columns.
QList<QRect> ChangedRects(const QImage &APrev, const QImage &ACur) {
  if (APrev.constBits() == ACur.constBits()) return {};
  const int w = ACur.width(), h = ACur.height();
  const int cols = (w + kCell - 1) / kCell, rows = (h + kCell - 1) / kCell;
  std::vector<char> changed(size_t(cols) * rows, 0);
  for (int r = 0; r < rows; ++r)
    for (int y = r * kCell; y < std::min(h, (r + 1) * kCell); ++y) {
      const uchar *a = APrev.constScanLine(y), *b = ACur.constScanLine(y);
      for (int c = 0; c < cols; ++c) {
        const int x0 = c * kCell, x1 = std::min(w, x0 + kCell);
        if (!changed[size_t(r) * cols + c] && std::memcmp(a + x0 * 4, b + x0 * 4, (x1 - x0) * 4))
          changed[size_t(r) * cols + c] = 1;
      }
    }
  struct TRun {
    int C0, C1, R0, R1;
  };
  std::vector<TRun> done, open;
  for (int r = 0; r < rows; ++r) {
    std::vector<TRun> next;
    for (int c = 0; c < cols;) {
      if (!changed[size_t(r) * cols + c]) {
        ++c;
        continue;
      }
      int e = c;
      while (e + 1 < cols && changed[size_t(r) * cols + e + 1]) ++e;
      auto same = std::find_if(open.begin(), open.end(),
                               [&](const TRun &o) { return o.C0 == c && o.C1 == e; });
      if (same != open.end()) {
        next.push_back({c, e, same->R0, r});
        open.erase(same);
      } else {
        next.push_back({c, e, r, r});
      }
      c = e + 1;
    }
    done.insert(done.end(), open.begin(), open.end());
    open = std::move(next);
  }
  done.insert(done.end(), open.begin(), open.end());

  QList<QRect> rects;
  for (const TRun &t : done) {
    rects.append(
        QRect(QPoint(t.C0 * kCell, t.R0 * kCell),
              QPoint(std::min(w, (t.C1 + 1) * kCell) - 1, std::min(h, (t.R1 + 1) * kCell) - 1)));
  }
  if (rects.size() > kMaxTiles) {
    QRect all;
    for (const QRect &r : rects) all |= r;
    rects = {all};
  }
  // Top to bottom, left to right, like a sender scanning its screen.
  std::sort(rects.begin(), rects.end(), [](const QRect &a, const QRect &b) {
    return a.top() != b.top() ? a.top() < b.top() : a.left() < b.left();
  });
  return rects;
}

QByteArray MakeVoicePcm(const TMeetingOptions &AOpt, qint64 &AVoiceMs) {
  AVoiceMs = std::max(0, AOpt.DurationMs - AOpt.VoiceOffsetMs);
  QByteArray pcm(AVoiceMs * kVoiceRate / 1000 * 2, '\0');
  auto *samples = reinterpret_cast<qint16 *>(pcm.data());
  const qint64 count = pcm.size() / 2;
  constexpr int beepSamples = kBeepMs * kVoiceRate / 1000;
  constexpr int ramp = kVoiceRate / 1000;  // 1 ms fade in and out against clicks
  for (int second = 0; qint64(second) * 1000 < AOpt.DurationMs; ++second) {
    const qint64 startMs = qint64(second) * 1000 - AOpt.VoiceOffsetMs;
    if (startMs < 0) continue;  // beeps before the voice starts are not heard at all
    const qint64 first = startMs * kVoiceRate / 1000;
    const double hz = second % 10 == 0 ? 1500.0 : 1000.0;
    for (int i = 0; i < beepSamples && first + i < count; ++i) {
      const double env = std::min({1.0, double(i) / ramp, double(beepSamples - 1 - i) / ramp});
      samples[first + i] =
          qint16(std::lround(16000.0 * env * std::sin(2 * M_PI * hz * i / kVoiceRate)));
    }
  }
  if constexpr (Q_BYTE_ORDER == Q_BIG_ENDIAN) {
    for (qint64 i = 0; i < count; ++i) samples[i] = qToLittleEndian(samples[i]);
  }
  return pcm;
}

}  // namespace

quint64 ScreenStartOf(const QByteArray &ACreateTime) {
  QDateTime t = QDateTime::fromString(QString::fromLatin1(ACreateTime), "yyyyMMddHHmmss");
  t.setTimeZone(QTimeZone::utc());
  return t.isValid() ? quint64(t.toMSecsSinceEpoch()) : 0;
}

bool WriteMeeting(const TMeetingOptions &AOpt, TMeetingSummary &ASummary, QString &AError) {
  ASummary = {};
  const int n = AOpt.Participants;
  std::vector<TParticipant> people(size_t(std::max(0, n)));
  for (int i = 0; i < n; ++i) {
    TParticipant &p = people[size_t(i)];
    p.Index = i;
    p.Name = AOpt.Names.value(i, QStringLiteral("user%1").arg(i + 1));
    if (!EncodeText(p.Name, AOpt.CodePage, p.Nick, AError)) return false;
    p.Mobile = AOpt.MobileIndex == i + 1;
    // Late joiners nest inside each other: participant i is there from D*i/2n to D - D*i/2n.
    const int offset = AOpt.JoinLeave ? int(qint64(AOpt.DurationMs) * i / (2 * n)) : 0;
    p.JoinMs = offset;
    p.LeaveMs = AOpt.DurationMs - offset;
  }

  QList<TSlideDeck> decks;
  if (AOpt.Slides) {
    for (const TParticipant &p : people)
      decks.append(TSlideDeck(p.Index, p.Name, AOpt.SlideMs, quint32(p.JoinMs), quint32(p.LeaveMs)));
    if (!AOpt.TruthFile.isEmpty()) {
      QStringList names;
      for (const TParticipant &p : people) names << p.Name;
      QFile truth(AOpt.TruthFile);
      const QByteArray json = QJsonDocument(SlideTruth(decks, names, AOpt.ScreenSize)).toJson();
      if (!truth.open(QIODevice::WriteOnly | QIODevice::Truncate) || truth.write(json) != json.size()) {
        AError = QStringLiteral("cannot write %1: %2").arg(truth.fileName(), truth.errorString());
        return false;
      }
    }
  }

  std::vector<TEvent> events;
  std::vector<int> changes;  // ticks at which the member list changes
  for (const TParticipant &p : people) {
    changes.push_back(p.JoinMs);
    if (p.LeaveMs < AOpt.DurationMs) changes.push_back(p.LeaveMs);
    const double period = 1000.0 / AOpt.Fps;
    for (int k = 0;; ++k) {
      const qint64 t = p.JoinMs + std::llround(k * period) + (k > 0 ? p.Index * 7 : 0);
      if (t >= p.LeaveMs) break;
      events.push_back({quint32(t), ekScreen, p.Index, k});
    }
    if (!p.Mobile && AOpt.CursorRate > 0 && !AOpt.Cursors.isEmpty()) {
      const double step = 1000.0 / AOpt.CursorRate;
      for (int k = 0;; ++k) {
        const qint64 t = p.JoinMs + std::llround(k * step) + p.Index * 3;
        if (t >= p.LeaveMs) break;
        events.push_back({quint32(t), ekCursor, p.Index, k});
      }
    }
  }
  std::sort(changes.begin(), changes.end());
  changes.erase(std::unique(changes.begin(), changes.end()), changes.end());
  for (int t : changes) events.push_back({quint32(t), ekMembers, -1, 0});
  // Member changes first, so a joiner is listed before their first image.
  std::stable_sort(events.begin(), events.end(), [](const TEvent &a, const TEvent &b) {
    if (a.Tick != b.Tick) return a.Tick < b.Tick;
    if (a.Kind != b.Kind) return a.Kind < b.Kind;
    return a.Participant < b.Participant;
  });

  TIndexHeader header;
  header.magic = "ICM-";
  header.createTime = AOpt.CreateTime;
  if (!EncodeText(AOpt.Domain, AOpt.CodePage, header.domain, AError) ||
      !EncodeText(AOpt.Room, AOpt.CodePage, header.roomName, AError))
    return false;
  header.screenStart = ScreenStartOf(AOpt.CreateTime);
  header.screenVersion = "s" + QByteArray::number(AOpt.ScreenVersion);
  header.voiceStart = header.screenStart + quint64(AOpt.Voice ? AOpt.VoiceOffsetMs : 0);
  header.voiceVersion = "v1";
  TIndexWriter records;

  QFile screenFile(AOpt.OutputBase + ".screen");
  if (!screenFile.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
    AError =
        QStringLiteral("cannot write %1: %2").arg(screenFile.fileName(), screenFile.errorString());
    return false;
  }
  auto addBlock = [&](const QByteArray &AJpeg, quint64 &APos) {
    TScreenWriter block(AOpt.ScreenVersion);
    block.Add(AJpeg);
    APos = quint64(ASummary.ScreenBytes);
    if (AJpeg.isEmpty() || screenFile.write(block.Bytes()) != block.Size()) {
      AError = AJpeg.isEmpty() ? QStringLiteral("JPEG encoding failed")
                               : QStringLiteral("cannot write %1: %2")
                                     .arg(screenFile.fileName(), screenFile.errorString());
      return false;
    }
    ASummary.ScreenBytes += block.Size();
    return true;
  };

  TJpegEncodeOptions jpeg;
  jpeg.Quality = AOpt.Quality;
  jpeg.Subsampling = AOpt.Subsampling;
  for (const TEvent &e : events) {
    if (e.Kind == ekMembers) {
      QList<QByteArray> present;
      for (const TParticipant &p : people)
        if (int(e.Tick) >= p.JoinMs && int(e.Tick) < p.LeaveMs) present.append(p.Nick);
      records.Members(e.Tick, present);
      ++ASummary.MemberRecords;
      continue;
    }
    TParticipant &p = people[size_t(e.Participant)];
    if (e.Kind == ekCursor) {
      const QPoint c =
          AOpt.Slides ? decks[p.Index].PointerAt(decks[p.Index].StateAt(e.Tick), AOpt.ScreenSize)
                      : CursorAt(p, e.Tick, AOpt.ScreenSize);
      records.Cursor(e.Tick, c.x(), c.y(), CursorShapeAt(AOpt, e.Tick), p.Nick);
      ++ASummary.CursorRecords;
      continue;
    }
    const QSize size = p.Mobile ? AOpt.MobileSize : AOpt.ScreenSize;
    QImage image;
    if (AOpt.Slides) {
      // A slide that stands still is drawn once; its later images are the same picture.
      const TSlideState state = decks[p.Index].StateAt(e.Tick);
      image = int(state.FromMs) == p.PreviousState && !p.Previous.isNull()
                  ? p.Previous
                  : decks[p.Index].Render(state, size);
      p.PreviousState = int(state.FromMs);
    } else {
      image = RenderScreen(AOpt, p, e.Tick, e.Seq, size);
    }
    quint64 pos = 0;
    if (p.Mobile) {
      if (!addBlock(EncodeJpeg(image, jpeg), pos)) return false;
      records.Mobile(e.Tick, pos, p.Nick);
      ++ASummary.MobileImages;
    } else if (e.Seq % AOpt.FullEvery == 0 || p.Previous.isNull()) {
      if (!addBlock(EncodeJpeg(image, jpeg), pos)) return false;
      records.FullScreen(e.Tick, pos, size.width(), size.height(), p.Nick);
      ++ASummary.FullImages;
    } else {
      for (const QRect &r : ChangedRects(p.Previous, image)) {
        if (!addBlock(EncodeJpeg(image.copy(r), jpeg), pos)) return false;
        records.Tile(e.Tick, pos, size.width(), size.height(), r.left(), r.top(), r.width(),
                     r.height(), p.Nick);
        ++ASummary.Tiles;
      }
    }
    p.Previous = std::move(image);
  }
  ASummary.ScreenRecords = ASummary.FullImages + ASummary.Tiles + ASummary.MobileImages;
  records.End(quint32(AOpt.DurationMs));
  if (!screenFile.flush()) {
    AError =
        QStringLiteral("cannot write %1: %2").arg(screenFile.fileName(), screenFile.errorString());
    return false;
  }
  screenFile.close();

  TIndexWriter index;
  index.Header(header);
  index.Raw(records.Bytes());
  if (!index.SaveTo(AOpt.OutputBase + ".icm")) {
    AError = QStringLiteral("cannot write %1.icm").arg(AOpt.OutputBase);
    return false;
  }

  const QString voiceName = AOpt.OutputBase + ".voice";
  if (AOpt.Voice) {
    TWaveLayout format;
    format.samplesPerSec = kVoiceRate;
    format.channels = 1;
    format.bitsPerSample = 16;
    QFile voice(voiceName);
    const QByteArray wave = MakeWave(format, MakeVoicePcm(AOpt, ASummary.VoiceMs));
    if (!voice.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        voice.write(wave) != wave.size()) {
      AError = QStringLiteral("cannot write %1: %2").arg(voiceName, voice.errorString());
      return false;
    }
  } else if (QFile::exists(voiceName) && !QFile::remove(voiceName)) {
    // A voice file left from an earlier run would be played with this index.
    AError = QStringLiteral("cannot remove the old %1").arg(voiceName);
    return false;
  }
  return true;
}
