#include "text/text_recognizer.h"

#include <tesseract/baseapi.h>
#include <tesseract/resultiterator.h>

#include <algorithm>
#include <cmath>

namespace {

bool LoadModel(tesseract::TessBaseAPI &AApi, const char *ALanguage, QString &AError) {
  if (AApi.Init(nullptr, ALanguage, tesseract::OEM_LSTM_ONLY) != 0) {
    AError = QStringLiteral("the %1 text recognition model (tesseract-ocr-%1) cannot be loaded")
                 .arg(QString::fromLatin1(ALanguage));
    return false;
  }
  // Sparse text: a screen is not a page of columns. Page layout analysis takes a slide's
  // coloured title band for a picture and drops the heading in it.
  AApi.SetPageSegMode(tesseract::PSM_SPARSE_TEXT);
  // Its remarks (an image's resolution and the like) are no business of the user's.
  AApi.SetVariable("debug_file", "/dev/null");
  return true;
}

// One pass: the words the model reads with their boxes and confidences.
template <typename TKeep>
void ReadWords(tesseract::TessBaseAPI &AApi, const QImage &AGrey, TKeep AKeep,
               QList<TTextRecognizer::TWord> &AOut) {
  AApi.SetImage(AGrey.constBits(), AGrey.width(), AGrey.height(), 1, int(AGrey.bytesPerLine()));
  AApi.SetSourceResolution(TTextRecognizer::kSourceDpi);
  if (AApi.Recognize(nullptr) != 0) return;
  std::unique_ptr<tesseract::ResultIterator> it(AApi.GetIterator());
  if (!it) return;
  do {
    std::unique_ptr<char[]> text(it->GetUTF8Text(tesseract::RIL_WORD));
    if (!text) continue;
    const QString word = QString::fromUtf8(text.get()).trimmed();
    int l = 0, t = 0, r = 0, b = 0;
    if (word.isEmpty() || !it->BoundingBox(tesseract::RIL_WORD, &l, &t, &r, &b)) continue;
    if (AKeep(word, it->Confidence(tesseract::RIL_WORD)))
      AOut.append({word, QRect(QPoint(l, t), QPoint(r - 1, b - 1)),
                   it->Confidence(tesseract::RIL_WORD)});
  } while (it->Next(tesseract::RIL_WORD));
  AApi.Clear();
}

}  // namespace

TTextRecognizer::TTextRecognizer() = default;
TTextRecognizer::~TTextRecognizer() {
  if (FKorean) FKorean->End();
  if (FEnglish) FEnglish->End();
}

bool TTextRecognizer::Init(QString &AError) {
  FKorean = std::make_unique<tesseract::TessBaseAPI>();
  FEnglish = std::make_unique<tesseract::TessBaseAPI>();
  return LoadModel(*FKorean, "kor", AError) && LoadModel(*FEnglish, "eng", AError);
}

bool TTextRecognizer::HasHangul(const QString &AText) {
  for (const QChar c : AText) {
    const ushort u = c.unicode();
    if ((u >= 0xAC00 && u <= 0xD7A3) || (u >= 0x1100 && u <= 0x11FF) || (u >= 0x3130 && u <= 0x318F))
      return true;
  }
  return false;
}

void TTextRecognizer::ReadPasses(const QImage &AScreen, QList<TWord> &AKorean, QList<TWord> &AEnglish) {
  QImage grey = AScreen.convertToFormat(QImage::Format_Grayscale8);
  if (grey.width() > kReadWidth || grey.height() > kReadHeight)
    grey = grey.scaled(kReadWidth, kReadHeight, Qt::KeepAspectRatio, Qt::SmoothTransformation);
  ReadWords(*FKorean, grey, [](const QString &, float) { return true; }, AKorean);
  ReadWords(*FEnglish, grey, [](const QString &, float) { return true; }, AEnglish);
}

TRecognisedText TTextRecognizer::Recognize(const QImage &AScreen) {
  if (AScreen.isNull() || !FKorean || !FEnglish) return {};
  QImage grey = AScreen.convertToFormat(QImage::Format_Grayscale8);
  // Larger screens are read at 1280 x 720 (aspect kept); smaller ones as they are.
  double scale = 1;
  if (grey.width() > kReadWidth || grey.height() > kReadHeight) {
    grey = grey.scaled(kReadWidth, kReadHeight, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    scale = double(AScreen.width()) / grey.width();
  }
  QList<TWord> korean, english;
  ReadWords(*FKorean, grey, [](const QString &AWord, float) { return HasHangul(AWord); }, korean);
  ReadWords(*FEnglish, grey,
            [](const QString &AWord, float AConfidence) {
              return !HasHangul(AWord) && AConfidence >= kEnglishMinConfidence;
            },
            english);
  return Assemble(Reconcile(korean, english), scale, grey.height());
}

QList<TTextRecognizer::TWord> TTextRecognizer::Reconcile(const QList<TWord> &AKorean,
                                                          const QList<TWord> &AEnglish) {
  auto isStrayJamo = [](const QString &AText) {
    for (const QChar c : AText)
      if (c.unicode() >= 0xAC00 && c.unicode() <= 0xD7A3) return false;
    return true;  // no whole syllable: jamo and marks only
  };
  auto overlapping = [](const TWord &a, const TWord &b) {
    const QRect both = a.Box & b.Box;
    if (both.isEmpty()) return false;
    const qint64 smaller = std::min(qint64(a.Box.width()) * a.Box.height(),
                                    qint64(b.Box.width()) * b.Box.height());
    return qint64(both.width()) * both.height() * 2 >= smaller;
  };
  // The English reading of a place takes it only when it is sure of itself: on Korean text the
  // English model's junk reaches middling confidences, above a hesitant Korean reading.
  auto englishWins = [](const TWord &AKoreanWord, const TWord &AEnglishWord) {
    return AEnglishWord.Confidence > AKoreanWord.Confidence &&
           AEnglishWord.Confidence >= kEnglishSureConfidence;
  };
  QList<TWord> out;
  for (const TWord &k : AKorean) {
    if (isStrayJamo(k.Text)) continue;
    bool beaten = false;
    for (const TWord &e : AEnglish) beaten |= overlapping(k, e) && englishWins(k, e);
    if (!beaten) out.append(k);
  }
  for (const TWord &e : AEnglish) {
    bool beaten = false;
    for (const TWord &k : AKorean)
      beaten |= !isStrayJamo(k.Text) && overlapping(k, e) && !englishWins(k, e);
    if (!beaten) out.append(e);
  }
  return out;
}

TRecognisedText TTextRecognizer::Assemble(QList<TWord> AWords, double AScale, int AReadHeight) {
  // Lines: words sorted top down join the first line they overlap vertically by half their
  // height; each line is then read left to right.
  std::sort(AWords.begin(), AWords.end(),
            [](const TWord &a, const TWord &b) { return a.Box.top() < b.Box.top(); });
  struct TLine {
    QRect Box;
    QList<TWord> Words;
  };
  QList<TLine> lines;
  for (TWord &w : AWords) {
    w.Text = w.Text.normalized(QString::NormalizationForm_C);
    TLine *home = nullptr;
    for (TLine &l : lines) {
      const int overlap = std::min(l.Box.bottom(), w.Box.bottom()) - std::max(l.Box.top(), w.Box.top());
      if (overlap * 2 >= std::min(l.Box.height(), w.Box.height())) {
        home = &l;
        break;
      }
    }
    if (!home) {
      lines.append({w.Box, {}});
      home = &lines.last();
    }
    home->Box |= w.Box;
    home->Words.append(w);
  }
  std::sort(lines.begin(), lines.end(), [](const TLine &a, const TLine &b) {
    return a.Box.top() != b.Box.top() ? a.Box.top() < b.Box.top() : a.Box.left() < b.Box.left();
  });

  TRecognisedText out;
  auto toScreen = [AScale](const QRect &ABox) {
    return QRect(int(std::lround(ABox.left() * AScale)), int(std::lround(ABox.top() * AScale)),
                 int(std::lround(ABox.width() * AScale)), int(std::lround(ABox.height() * AScale)));
  };
  int bestScore = -1;
  for (TLine &l : lines) {
    std::sort(l.Words.begin(), l.Words.end(),
              [](const TWord &a, const TWord &b) { return a.Box.left() < b.Box.left(); });
    if (!out.Text.isEmpty()) out.Text += '\n';
    QStringList texts;
    QList<int> heights;
    for (const TWord &w : l.Words) {
      if (!texts.isEmpty()) out.Text += ' ';
      out.Words.append({int(out.Text.size()), int(w.Text.size()), toScreen(w.Box)});
      out.Text += w.Text;
      texts << w.Text;
      heights << w.Box.height();
    }
    // Prominence: the median word height, counted in full near the top and less further down,
    // so a large heading wins over body text and a slide's title over a large figure below it.
    std::sort(heights.begin(), heights.end());
    const int height = heights.isEmpty() ? 0 : heights[heights.size() / 2];
    const double place = 1.0 - 0.5 * std::clamp(double(l.Box.top()) / std::max(1, AReadHeight), 0.0, 1.0);
    const QString line = texts.join(' ');
    // Lines of a single mark (a bullet, a page number) are no title.
    int letters = 0;
    for (const QChar c : line) letters += c.isLetter();
    const int score = int(height * place * 100);
    if (letters >= 2 && score > bestScore) {
      bestScore = score;
      out.Title = line;
    }
  }
  return out;
}
