#pragma once
// The player window under test: an application for its widgets, its own settings and data
// folders, SDL's silent audio driver, a clock the test sets, and recordings written on the spot.

#include "app/fm_playmain.h"
#include "support/reader_fixture.h"

#include <QApplication>
#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <memory>

namespace apptest {

using namespace readertest;
using testsupport::TempFolder;

// Play time 0 of the tests' clock; far from 0, which the window treats as "not set".
inline constexpr quint32 kT0 = 1'000'000;

// Lets the window thread work (views apply records, repaint) until APredicate holds.
inline bool PumpUntil(const std::function<bool()> &APredicate, int ATimeoutMs = 10000) {
  QElapsedTimer clock;
  clock.start();
  while (!APredicate()) {
    if (clock.elapsed() > ATimeoutMs) return APredicate();
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  }
  return true;
}

// Lets the window thread work for AMs.
inline void PumpFor(int AMs) {
  PumpUntil([] { return false; }, AMs);
}

class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    qputenv("XDG_CONFIG_HOME", FHome.file("config").toLocal8Bit());
    qputenv("XDG_DATA_HOME", FHome.file("data").toLocal8Bit());
    qputenv("SDL_AUDIODRIVER", "dummy");
    if (!QCoreApplication::instance()) FApp = std::make_unique<QApplication>(FArgc, FArgv);
    FWindow = std::make_unique<TFM_PlayMain>();
    FWindow->SetTickCount([this] { return FNow; });
  }
  void TearDown() override {
    FWindow.reset();
    FApp.reset();
  }

  // Saves ARec as AName in the temp folder; the index file's name.
  QString Save(const TRecordingWriter &ARec, const QString &AName = "meeting") {
    const QString base = FDir.file(AName);
    EXPECT_TRUE(ARec.Save(base));
    return base + ".icm";
  }
  // Opens and plays AFile with the tick driven by the test alone; the first tick, at kT0, starts
  // the play clock (and hands out the first record).
  void OpenAndPlay(const QString &AFile) {
    ASSERT_TRUE(FWindow->OpenLocalFile(AFile)) << FWindow->Reader()->OpenError().toStdString();
    FWindow->C_PlayClick();
    FWindow->ScreenTimer()->StopTimer();
    TickAt(0);
  }
  // Play pressed at play-clock time kT0 + AOffset (a resume when paused), the tick left to the
  // test.
  void PlayAt(quint32 AOffset) {
    FNow = kT0 + AOffset;
    FWindow->C_PlayClick();
    FWindow->ScreenTimer()->StopTimer();
  }
  // One tick at play-clock time kT0 + AOffset.
  void TickAt(quint32 AOffset) {
    FNow = kT0 + AOffset;
    FWindow->WMPlayTick();
  }
  // Ticks at AOffset until nothing more is due (one record per tick).
  void TickUntilIdle(quint32 AOffset) {
    for (int i = 0; i < 1000; ++i) {
      const int before = FWindow->Reader()->FrameIndex();
      TickAt(AOffset);
      if (FWindow->Reader()->FrameIndex() == before) return;
    }
  }

  quint32 FNow = kT0;
  TempFolder FHome, FDir;
  int FArgc = 1;
  char FName[12] = "app";
  char *FArgv[2] = {FName, nullptr};
  std::unique_ptr<QApplication> FApp;
  std::unique_ptr<TFM_PlayMain> FWindow;
};

// Ends a recording without sound at AT: a last record there (the play length of a recording
// without sound is its last record's tick), then the end mark.
inline void EndAt(TRecordingWriter &ARec, quint32 AT) {
  ARec.Index().Cursor(AT, 0, 0, 0, "nobody");
  ARec.Index().End(AT);
}

// A JPEG of one colour.
inline QByteArray Image(QColor AColor, int AWidth = 64, int AHeight = 48) {
  return Jpeg(AWidth, AHeight, AColor);
}

}  // namespace apptest
