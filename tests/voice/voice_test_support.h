#pragma once
// Helpers of the voice tests: SDL's disk audio driver as a sound card whose output we can read
// back, PCM patterns that make a lost or repeated sample visible, and polling.

#include <QByteArray>
#include <QString>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <thread>
#include <vector>


#include <QStringList>

#include "support/test_support.h"


namespace voicetest {

// Routes SDL audio into a file for the lifetime of the object: SDL's disk driver plays in real
// time and writes every byte it hands to the "sound card" into `file()`. Set before the device
// opens (SDL reads both variables when the audio subsystem and the device start).
class DiskCapture {
 public:
  DiskCapture() : FFile(FFolder.file("card.raw")) {
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", FFile.toLocal8Bit().constData(), 1);
  }
  QString file() const { return FFile; }
  QByteArray bytes() const { return testsupport::ReadAll(FFile); }
  const testsupport::TempFolder &folder() const { return FFolder; }

 private:
  testsupport::TempFolder FFolder;
  QString FFile;
};

// Points SDL at an audio driver that does not exist, so no device can be opened.
inline void UseNoAudioDriver() { setenv("SDL_AUDIODRIVER", "no-such-driver", 1); }

// 16-bit samples in which no two neighbours are equal and none is silent:
// value(i) = ((i % 997) + 1) * AScale, negated for odd i.
inline std::vector<int16_t> CountingSamples(int ACount, int AScale = 1, int AFirst = 0) {
  std::vector<int16_t> s(static_cast<size_t>(ACount));
  for (int i = 0; i < ACount; ++i) {
    const int n = AFirst + i;
    s[size_t(i)] = int16_t(((n % 997) + 1) * AScale * (n % 2 ? -1 : 1));
  }
  return s;
}

inline QByteArray FromSamples(const std::vector<int16_t> &ASamples) {
  return QByteArray(reinterpret_cast<const char *>(ASamples.data()),
                    qsizetype(ASamples.size() * 2));
}

inline std::vector<int16_t> ToSamples(const QByteArray &ABytes) {
  std::vector<int16_t> s(static_cast<size_t>(ABytes.size() / 2));
  if (!s.empty()) std::memcpy(s.data(), ABytes.constData(), s.size() * 2);
  return s;
}

// Drops every whole frame whose bytes all equal ASilence (0 for signed PCM, 0x80 for 8-bit),
// so captures compare equal whatever silence the device inserted before, between and after.
inline QByteArray StripSilence(const QByteArray &AData, int AFrameBytes, uint8_t ASilence = 0) {
  QByteArray out;
  out.reserve(AData.size());
  for (qsizetype i = 0; i + AFrameBytes <= AData.size(); i += AFrameBytes) {
    bool silent = true;
    for (int k = 0; k < AFrameBytes && silent; ++k) silent = uint8_t(AData[i + k]) == ASilence;
    if (!silent) out.append(AData.constData() + i, AFrameBytes);
  }
  return out;
}

// Polls APredicate until it holds or ATimeout passes; the result of the last poll.
inline bool WaitUntil(const std::function<bool()> &APredicate,
                      std::chrono::milliseconds ATimeout = std::chrono::milliseconds(10000)) {
  const auto deadline = std::chrono::steady_clock::now() + ATimeout;
  while (!APredicate()) {
    if (std::chrono::steady_clock::now() > deadline) return APredicate();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// Runs a program and returns its exit status (-1 when it cannot be started).
inline int RunProgram(const QString &AProgram, const QStringList &AArgs) {
  return testsupport::RunProgram(AProgram, AArgs).ExitCode;
}

}  // namespace voicetest
