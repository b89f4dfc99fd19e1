#pragma once
// A Qt application for the client tests, whose events reach the test's thread through its
// event loop, and a way to run that loop until something has happened.

#include <QCoreApplication>
#include <QThread>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <ostream>
#include <thread>

// Readable texts in failure messages.
inline void PrintTo(const QString &AText, std::ostream *AOut) {
  *AOut << '"' << AText.toStdString() << '"';
}

namespace streamtest {

class EventLoopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!QCoreApplication::instance()) FApp = std::make_unique<QCoreApplication>(FArgc, FArgv);
  }
  void TearDown() override { FApp.reset(); }

  // Runs the event loop until ADone holds; false after ATimeout without.
  static bool PumpUntil(const std::function<bool()> &ADone,
                        std::chrono::milliseconds ATimeout = std::chrono::seconds(20)) {
    const auto until = std::chrono::steady_clock::now() + ATimeout;
    while (!ADone()) {
      if (std::chrono::steady_clock::now() > until) return false;
      QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
  }
  // Runs the event loop for ATime.
  static void Pump(std::chrono::milliseconds ATime) {
    PumpUntil([] { return false; }, ATime);
  }

 public:
  static bool OnMainThread() { return QThread::currentThread() == qApp->thread(); }

 protected:
  int FArgc = 1;
  char FName[8] = "stream";
  char *FArgv[2] = {FName, nullptr};
  std::unique_ptr<QCoreApplication> FApp;
};

}  // namespace streamtest
