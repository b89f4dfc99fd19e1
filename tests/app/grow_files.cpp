// grow_files: plays a recorder. Copies a recording's three files to another place so that they
// grow as they would while the meeting is recorded: at every moment each file holds the share
// of its bytes that the play time reached (the index a little behind, the screen images a
// little ahead of the index records that point at them), starting with --ahead ms recorded.
//   grow_files SRC_BASE DST_BASE --seconds S [--ahead MS]
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QThread>

#include <algorithm>
#include <cstdio>

int main(int argc, char **argv) {
  QCoreApplication app(argc, argv);
  QCommandLineParser parser;
  parser.addHelpOption();
  parser.addPositionalArgument("SRC_BASE", "The recording to copy (without extension).");
  parser.addPositionalArgument("DST_BASE", "Where the growing copy goes (without extension).");
  parser.addOptions({{"seconds", "The recording's play time.", "S"},
                     {"ahead", "Play time recorded before the copy starts to grow.", "MS", "0"}});
  parser.process(app);
  const QStringList bases = parser.positionalArguments();
  const double seconds = parser.value("seconds").toDouble();
  if (bases.size() != 2 || seconds <= 0) {
    std::fprintf(stderr, "grow_files: expected SRC_BASE DST_BASE --seconds S\n");
    return 2;
  }
  struct TFile {
    QByteArray Bytes;
    QFile Out;
    qint64 Written = 0;
    double Lead;  // share of the whole written ahead of the play time's share
  } files[3];
  const char *exts[3] = {".icm", ".screen", ".voice"};
  const double leads[3] = {-0.01, 0.02, 0.0};
  for (int i = 0; i < 3; ++i) {
    QFile in(bases[0] + exts[i]);
    if (!in.open(QIODevice::ReadOnly)) return 2;
    files[i].Bytes = in.readAll();
    files[i].Lead = leads[i];
    files[i].Out.setFileName(bases[1] + exts[i]);
    if (!files[i].Out.open(QIODevice::WriteOnly | QIODevice::Truncate)) return 2;
  }
  QElapsedTimer clock;
  clock.start();
  const double ahead = parser.value("ahead").toDouble();
  for (bool done = false; !done;) {
    const double share = std::min(1.0, (double(clock.elapsed()) + ahead) / (seconds * 1000));
    done = share >= 1.0;
    for (TFile &f : files) {
      // The index header and the wave header come first, whole.
      const qint64 want = std::max<qint64>(
          64, qint64(double(f.Bytes.size()) * std::clamp(share + f.Lead, 0.0, 1.0)));
      const qint64 upTo = std::min<qint64>(want, f.Bytes.size());
      if (upTo > f.Written) {
        f.Out.write(f.Bytes.constData() + f.Written, upTo - f.Written);
        f.Out.flush();
        f.Written = upTo;
      }
    }
    QThread::msleep(50);
  }
  return 0;
}
