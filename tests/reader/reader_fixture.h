#pragma once
// Recordings for the reader's tests, written with the recording writer.

#include "recording/cv_reader.h"
#include "recwriter/recording_writer.h"
#include "render/jpeg_encode.h"
#include "support/test_support.h"

#include <QColor>
#include <QImage>
#include <QStringList>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <vector>

extern char **environ;

namespace readertest {

// A JPEG of one colour (different colours give different bytes).
inline QByteArray Jpeg(int AWidth, int AHeight, QColor AColor = Qt::gray) {
  QImage image(AWidth, AHeight, QImage::Format_RGB32);
  image.fill(AColor);
  return EncodeJpeg(image, TJpegEncodeOptions{95});
}

// 8000 Hz 16-bit mono: 16 bytes per millisecond.
inline TWaveLayout SmallWave() {
  TWaveLayout layout;
  layout.samplesPerSec = 8000;
  return layout;
}

inline QByteArray Voice(int AMs) { return MakeWave(SmallWave(), MakeTone(SmallWave(), AMs)); }

// One line per item, for comparing frame lists.
inline QString Describe(const TFrameItem &AItem) {
  QString s = QString("%1@%2 %3").arg(AItem.Kind()).arg(AItem.Tick()).arg(AItem.NickName());
  if (auto *sc = dynamic_cast<const TScreenItem *>(&AItem)) {
    s += QString(" pos=%1 %2,%3 %4x%5 of %6x%7%8 size=%9")
             .arg(sc->Position())
             .arg(sc->Left())
             .arg(sc->Top())
             .arg(sc->Width())
             .arg(sc->Height())
             .arg(sc->ScreenWidth())
             .arg(sc->ScreenHeight())
             .arg(sc->IsMobile() ? " mobile" : "")
             .arg(sc->ImageSize());
  } else if (auto *c = dynamic_cast<const TControlItem *>(&AItem)) {
    s += QString(" %1,%2 cursor=%3").arg(c->Left()).arg(c->Top()).arg(c->Cursor());
  } else if (auto *m = dynamic_cast<const TMemberItem *>(&AItem)) {
    s += " [" + m->MemberList().join(",") + "]";
  }
  return s;
}

inline QStringList Describe(const TFrameList &AList) {
  QStringList out;
  for (const auto &item : AList) out << Describe(*item);
  return out;
}

struct TRun {
  int ExitCode = -1;
  QByteArray Out, Err;
};

// Runs a program of the build with its output in files. posix_spawn rather than QProcess:
// QProcess's child shares the parent's memory until exec and runs intercepted library calls
// there, which corrupts ThreadSanitizer's view of the parent for the tests that follow.
inline TRun RunTool(const QString &AProgram, const QStringList &AArgs) {
  testsupport::TempFolder dir;
  const QByteArray out = dir.file("out").toLocal8Bit(), err = dir.file("err").toLocal8Bit();
  std::vector<QByteArray> args{(testsupport::BuildDir() + "/bin/" + AProgram).toLocal8Bit()};
  for (const QString &a : AArgs) args.push_back(a.toLocal8Bit());
  std::vector<char *> argv;
  for (QByteArray &a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, out.constData(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  posix_spawn_file_actions_addopen(&actions, 2, err.constData(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  TRun r;
  pid_t pid;
  const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) {
    ADD_FAILURE() << AProgram.toStdString() << " did not start";
    return r;
  }
  int status = 0;
  if (waitpid(pid, &status, 0) == pid && WIFEXITED(status)) r.ExitCode = WEXITSTATUS(status);
  r.Out = testsupport::ReadAll(dir.file("out"));
  r.Err = testsupport::ReadAll(dir.file("err"));
  return r;
}

}  // namespace readertest
