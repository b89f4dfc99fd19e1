// Text of shared screens, measured on a slide recording written by corvella-mkrec --slides:
// recognition CPU per screen against bare Tesseract on the same picture, the time to index a
// whole meeting, to the first searchable screen and to reopen it, a query's median, and how
// much of the recording's text and slide changes search and chapters find.
//
//   text_index [--minutes M] [--participants P] [--jobs N] [--keep DIR] [--misses yes]
//              [benchmark options]
//
// The defaults are the targets' meeting: 60 minutes, 4 participants, 40 slides each.
#include "bench_support.h"
#include "reader/cv_reader.h"
#include "text/text_index.h"
#include "text/text_recognizer.h"

#include <tesseract/baseapi.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <set>

#include <sys/resource.h>

namespace {

QImage GScreen;  // a composed slide screen, for the recognition benchmarks

void BM_Recognize(benchmark::State &AState) {
  TTextRecognizer r;
  QString error;
  if (!r.Init(error)) {
    AState.SkipWithError(qPrintable(error));
    return;
  }
  for (auto _ : AState) benchmark::DoNotOptimize(r.Recognize(GScreen));
}
BENCHMARK(BM_Recognize)->Unit(benchmark::kMillisecond)->MinTime(3);

// The same two passes straight through Tesseract's API on the same picture at the same size,
// as a program without any of our code around it would run them.
void BM_BareTesseract(benchmark::State &AState) {
  tesseract::TessBaseAPI kor, eng;
  if (kor.Init(nullptr, "kor", tesseract::OEM_LSTM_ONLY) || eng.Init(nullptr, "eng", tesseract::OEM_LSTM_ONLY)) {
    AState.SkipWithError("models missing");
    return;
  }
  const QImage grey = GScreen.convertToFormat(QImage::Format_Grayscale8)
                          .scaled(TTextRecognizer::kReadWidth, TTextRecognizer::kReadHeight, Qt::KeepAspectRatio,
                                  Qt::SmoothTransformation);
  for (auto _ : AState) {
    for (tesseract::TessBaseAPI *api : {&kor, &eng}) {
      api->SetPageSegMode(tesseract::PSM_SPARSE_TEXT);
      api->SetImage(grey.constBits(), grey.width(), grey.height(), 1, int(grey.bytesPerLine()));
      api->SetSourceResolution(TTextRecognizer::kSourceDpi);
      std::unique_ptr<char[]> text(api->GetUTF8Text());
      benchmark::DoNotOptimize(text.get());
      api->Clear();
    }
  }
  kor.End();
  eng.End();
}
BENCHMARK(BM_BareTesseract)->Unit(benchmark::kMillisecond)->MinTime(3);

QString OptionValue(int &argc, char **argv, const char *AName, const QString &ADefault) {
  for (int i = 1; i + 1 < argc; ++i)
    if (qstrcmp(argv[i], AName) == 0) {
      const QString v = QString::fromLocal8Bit(argv[i + 1]);
      for (int j = i; j + 2 <= argc; ++j) argv[j] = argv[j + 2];
      argc -= 2;
      return v;
    }
  return ADefault;
}

struct TTarget {
  QString Nick, Word;
  qint64 FromMs;
  bool Korean;
};

}  // namespace

int main(int argc, char **argv) {
  TTextIndex::PrepareProcess(argv);
  QCoreApplication app(argc, argv);
  const int minutes = OptionValue(argc, argv, "--minutes", "60").toInt();
  const QString participants = OptionValue(argc, argv, "--participants", "4");
  const int jobs = OptionValue(argc, argv, "--jobs", "2").toInt();
  const QString keep = OptionValue(argc, argv, "--keep", QString());
  // --misses yes: every word not found where it was shown.
  const bool showMisses = OptionValue(argc, argv, "--misses", "no") == "yes";

  QTemporaryDir temp;
  const QString dir = keep.isEmpty() ? temp.path() : keep;
  QDir().mkpath(dir);
  const QString base = dir + "/slides";
  if (!QFile::exists(base + ".icm") || keep.isEmpty()) {
    QElapsedTimer t;
    t.start();
    const int rc = QProcess::execute(QStringLiteral(CORVELLA_BIN_DIR) + "/corvella-mkrec",
                                     {"-o", base, "--slides", "-p", participants, "-d",
                                      QString::number(minutes * 60), "--slide-seconds", "90",
                                      "--truth", base + ".json", "-q"});
    if (rc != 0) {
      std::fprintf(stderr, "text_index: corvella-mkrec failed\n");
      return 1;
    }
    std::printf("recording written in %.1f s: %d min, %s participants, a slide every 90 s\n",
                t.elapsed() / 1000.0, minutes, qPrintable(participants));
  }

  // Indexing from nothing: a cache folder of this run's own.
  TTextOptions options;
  options.Jobs = jobs;
  options.CacheDir = dir + "/cache";
  QDir(options.CacheDir).removeRecursively();
  double firstSearchable = -1, indexed = 0, indexCpu = 0;
  // CPU of every thread of the process while indexing: on a shared machine the wall time says
  // as much about the neighbours as about the indexing.
  auto cpuSeconds = [] {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
  };
  int screens = 0;
  {
    QElapsedTimer t;
    t.start();
    const double cpuBefore = cpuSeconds();
    TTextIndex index(options);
    QString error;
    if (!index.OpenLocal(base + ".icm", error)) {
      std::fprintf(stderr, "text_index: %s\n", qPrintable(error));
      return 1;
    }
    index.Start();
    while (!index.WaitComplete(20)) {
      if (firstSearchable < 0 && index.ScreensRead() > 0) firstSearchable = t.elapsed() / 1000.0;
      if (!index.Error().isEmpty()) {
        std::fprintf(stderr, "text_index: %s\n", qPrintable(index.Error()));
        return 1;
      }
    }
    indexed = t.elapsed() / 1000.0;
    indexCpu = cpuSeconds() - cpuBefore;
    if (firstSearchable < 0) firstSearchable = indexed;
    screens = index.ScreensFound();
  }

  // Reopening: searchable at once, from the cache.
  QElapsedTimer reopenTimer;
  reopenTimer.start();
  TTextIndex index(options);
  QString error;
  index.OpenLocal(base + ".icm", error);
  const bool reopenedComplete = index.IsComplete();
  index.Search(QStringLiteral("budget"));
  const double reopen = reopenTimer.elapsed() / 1000.0;

  // What the recording showed, word by word: each word of each participant's screen from the
  // time it appeared until it left.
  const QJsonObject truth = QJsonDocument::fromJson([&] {
                              QFile f(base + ".json");
                              f.open(QIODevice::ReadOnly);
                              return f.readAll();
                            }()).object();
  static const QRegularExpression latin(QStringLiteral("^[A-Za-z]{3,}$")),
      hangul(QStringLiteral("^[\\x{AC00}-\\x{D7A3}]{2,}$"));
  std::vector<TTarget> targets;
  std::map<std::pair<QString, QString>, qint64> shownUntil;  // (nick, word) -> end of its run
  for (const QJsonValue &v : truth.value("screens").toArray()) {
    const QJsonObject s = v.toObject();
    const QString nick = s.value("nick").toString();
    std::set<QString> words;
    for (const QJsonValue &l : s.value("lines").toArray()) {
      if (l.toObject().value("px").toInt() < 18) continue;
      for (const QString &w : l.toObject().value("text").toString().split(
               QRegularExpression(QStringLiteral("[^\\p{L}]+")), Qt::SkipEmptyParts))
        words.insert(w.toLower());
    }
    for (const QString &w : words) {
      const bool isLatin = latin.match(w).hasMatch(), isKorean = hangul.match(w).hasMatch();
      if (!isLatin && !isKorean) continue;
      const auto key = std::make_pair(nick, w.toLower());
      const qint64 from = s.value("from_ms").toInteger();
      // Still on screen since the previous state: the same appearance.
      if (auto it = shownUntil.find(key); it == shownUntil.end() || it->second != from)
        targets.push_back({nick, w, from, isKorean});
      shownUntil[key] = s.value("to_ms").toInteger();
    }
  }
  std::map<QString, std::vector<TTextHit>> hitsOf;
  int found[2] = {0, 0}, total[2] = {0, 0};
  std::vector<double> queryMs;
  for (const TTarget &t : targets) {
    auto it = hitsOf.find(t.Word);
    if (it == hitsOf.end()) {
      QElapsedTimer q;
      q.start();
      it = hitsOf.emplace(t.Word, index.Search(t.Word)).first;
      queryMs.push_back(q.nsecsElapsed() / 1e6);
    }
    ++total[t.Korean];
    const bool hit = std::any_of(it->second.begin(), it->second.end(), [&](const TTextHit &h) {
      return h.Nick == t.Nick && std::abs(qint64(h.TimeMs) - t.FromMs) <= 1000;
    });
    found[t.Korean] += hit;
    if (!hit && showMisses)
      std::printf("missed: %s %s at %lld (%zu hits elsewhere)\n", qPrintable(t.Nick), qPrintable(t.Word),
                  t.FromMs, it->second.size());
  }
  std::sort(queryMs.begin(), queryMs.end());
  const double queryMedian = queryMs.empty() ? 0 : queryMs[queryMs.size() / 2];

  // Chapters: one within a second of every slide change, none elsewhere.
  const std::vector<TChapter> chapters = index.Chapters();
  int slideChanges = 0, slidesMet = 0, otherChanges = 0, wrongChapters = 0;
  std::vector<std::pair<QString, qint64>> slides;
  for (const QJsonValue &v : truth.value("changes").toArray()) {
    const QJsonObject c = v.toObject();
    if (c.value("kind").toString() == "slide") {
      ++slideChanges;
      slides.emplace_back(c.value("nick").toString(), c.value("time_ms").toInteger());
      slidesMet += std::any_of(chapters.begin(), chapters.end(), [&](const TChapter &ch) {
        return ch.Nick == c.value("nick").toString() &&
               std::abs(qint64(ch.TimeMs) - c.value("time_ms").toInteger()) <= 1000;
      });
    } else {
      ++otherChanges;
    }
  }
  for (const TChapter &ch : chapters)
    wrongChapters += std::none_of(slides.begin(), slides.end(), [&](const auto &s) {
      return s.first == ch.Nick && std::abs(qint64(ch.TimeMs) - s.second) <= 1000;
    });

  std::printf("distinct screens read                      %d\n", screens);
  std::printf("fully indexed, %d jobs                      %.1f s (target <= 90)\n", jobs, indexed);
  std::printf("indexing CPU, all threads                   %.1f s (%.2f s a screen; / %d cores: %.1f s)\n",
              indexCpu, indexCpu / std::max(1, screens), jobs, indexCpu / jobs);
  std::printf("first searchable screen                    %.1f s (target <= 10)\n", firstSearchable);
  std::printf("reopened: complete at once                 %s, searched in %.3f s\n",
              reopenedComplete ? "yes" : "NO", reopen);
  std::printf("query median (%zu queries)                 %.2f ms (target <= 5)\n", queryMs.size(), queryMedian);
  std::printf("English words found at nick and time       %.1f %% of %d (target >= 95)\n",
              100.0 * found[0] / std::max(1, total[0]), total[0]);
  std::printf("Korean words found at nick and time        %.1f %% of %d (target >= 90)\n",
              100.0 * found[1] / std::max(1, total[1]), total[1]);
  std::printf("slide changes with a chapter within 1 s    %d of %d (target all)\n", slidesMet, slideChanges);
  std::printf("chapters at no slide change                %d, of %d cursor/typing/scroll changes (target 0)\n",
              wrongChapters, otherChanges);
  std::fflush(stdout);

  // A composed slide screen for the per-screen comparison.
  TCVReader reader;
  if (reader.OpenLocal(base + ".icm")) {
    const TFrameList &list = reader.FrameList();
    for (int i = int(list.size()) - 1; i >= 0 && GScreen.isNull(); --i)
      if (auto *s = dynamic_cast<const TScreenItem *>(list[size_t(i)].get()))
        if (auto picture = reader.MakeFullScreen(s->NickName(), i, 0, 0)) GScreen = *picture;
  }
  return benchsupport::RunWithRatios(
      argc, argv, {{"recognition CPU per screen / bare Tesseract (target <= 1.15)", "BM_Recognize", "BM_BareTesseract"}});
}
