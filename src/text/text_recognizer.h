#pragma once
// Reads the text of one composed screen with Tesseract (LSTM engine), in Korean and English.
//
// Two passes on the screen scaled to 1280 x 720 read both languages better than one combined
// pass at full size, and faster: a Korean pass keeps the words with Hangul in them, an English
// pass keeps the words without, when it is confident of them (on Korean text the English model
// reads confident-looking junk only rarely above that bar). The words of both are put back into
// lines by where they stand.
//
// One recogniser per thread: it holds two loaded models (tens of megabytes each), which are not
// safe to share. Tesseract's own threads multiply with the pool's; the process should run with
// OMP_THREAD_LIMIT=1 (see TTextIndex::PrepareProcess).

#include <QImage>
#include <QList>
#include <QRect>
#include <QString>

#include <memory>

namespace tesseract {
class TessBaseAPI;
}

struct TRecognisedWord {
  int Start = 0;   // where the word stands in TRecognisedText::Text
  int Length = 0;
  QRect Box;       // in the screen's own pixels
};

struct TRecognisedText {
  QString Text;    // lines separated by '\n', NFC
  QString Title;   // the most prominent line: the largest text near the top
  QList<TRecognisedWord> Words;
};

class TTextRecognizer {
 public:
  // The size screens are read at, and the resolution Tesseract is told (unset it assumes 70 dpi
  // and reads screen text worse).
  static constexpr int kReadWidth = 1280;
  static constexpr int kReadHeight = 720;
  static constexpr int kSourceDpi = 96;
  // English words below this confidence are dropped.
  static constexpr float kEnglishMinConfidence = 50;
  // Where both models read a place, the English reading wins only above this (and the Korean
  // reading's) confidence.
  static constexpr float kEnglishSureConfidence = 80;

  TTextRecognizer();
  ~TTextRecognizer();
  TTextRecognizer(const TTextRecognizer &) = delete;
  TTextRecognizer &operator=(const TTextRecognizer &) = delete;

  // Loads the Korean and English models; false with AError when either is missing.
  bool Init(QString &AError);
  // The text of a screen (any format, any size).
  TRecognisedText Recognize(const QImage &AScreen);

  // Puts words into lines by position and picks the title; public for the passes' tests.
  struct TWord {
    QString Text;
    QRect Box;  // in read pixels
    float Confidence = 0;
  };
  static TRecognisedText Assemble(QList<TWord> AWords, double AScale, int AReadHeight);
  static bool HasHangul(const QString &AText);
  // Where the two passes read the same place, one reading stays: the English model reads Korean
  // as Latin junk of middling confidence, the Korean model English as stray syllables. Stray
  // jamo (a bullet read as a letter) go too.
  static QList<TWord> Reconcile(const QList<TWord> &AKorean, const QList<TWord> &AEnglish);
  // The two passes' words before they are reconciled (for looking into a reading).
  void ReadPasses(const QImage &AScreen, QList<TWord> &AKorean, QList<TWord> &AEnglish);

 private:
  std::unique_ptr<tesseract::TessBaseAPI> FKorean;
  std::unique_ptr<tesseract::TessBaseAPI> FEnglish;
};
