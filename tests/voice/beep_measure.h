#pragma once
// Helpers of the voice tests that judge sound by ear, as it were: the demo recording's voice (a
// beep at every whole second) and a steady hum, and measures of PCM: where beeps start, their
// pitch from the spectrum, and the gaps and clicks at joins.

#include <QByteArray>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace beepmeasure {

inline constexpr double kBeepMs = 50;
inline constexpr int kBeepAmplitude = 16000;

struct TFormat {
  unsigned Rate = 8000;
  unsigned Bits = 16;
  unsigned Channels = 1;
  unsigned FrameBytes() const { return Bits / 8 * Channels; }
};

inline void StoreSample(double AValue16, uint8_t *AData, unsigned ABits) {
  const long v = std::lround(AValue16);
  if (ABits == 8) {
    AData[0] = uint8_t(std::clamp(v / 256, -128L, 127L) + 128);
  } else if (ABits == 16) {
    const auto u = uint16_t(int16_t(v));
    AData[0] = uint8_t(u);
    AData[1] = uint8_t(u >> 8);
  } else {
    const auto u = uint32_t(int32_t(v * 65536));
    for (int i = 0; i < 4; ++i) AData[i] = uint8_t(u >> (8 * i));
  }
}

// A sample of channel 0 of frame AFrame, on the 16-bit scale.
inline double LoadSample(const QByteArray &APcm, const TFormat &AFormat, size_t AFrame) {
  const auto *p = reinterpret_cast<const uint8_t *>(APcm.constData()) + AFrame * AFormat.FrameBytes();
  if (AFormat.Bits == 8) return (int(p[0]) - 128) * 256.0;
  if (AFormat.Bits == 16) return int16_t(uint16_t(p[0] | (p[1] << 8)));
  return int32_t(uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24) /
         65536.0;
}

inline size_t Frames(const QByteArray &APcm, const TFormat &AFormat) {
  return size_t(APcm.size()) / AFormat.FrameBytes();
}

// The demo's voice: silence with a 50 ms beep (1 ms fades) at every whole second, 1000 Hz, and
// 1500 Hz at every tenth second. Every channel carries the same sound.
inline QByteArray BeepVoice(const TFormat &AFormat, int ASeconds) {
  QByteArray pcm(qsizetype(size_t(ASeconds) * AFormat.Rate * AFormat.FrameBytes()), '\0');
  auto *data = reinterpret_cast<uint8_t *>(pcm.data());
  const int beep = int(AFormat.Rate * kBeepMs / 1000);
  const double ramp = AFormat.Rate / 1000.0;
  for (size_t f = 0; f < Frames(pcm, AFormat); ++f) {
    const size_t second = f / AFormat.Rate;
    const int i = int(f % AFormat.Rate);
    double v = 0;
    if (i < beep) {
      const double hz = second % 10 == 0 ? 1500 : 1000;
      const double env = std::min({1.0, i / ramp, (beep - 1 - i) / ramp});
      v = kBeepAmplitude * env * std::sin(2 * M_PI * hz * i / AFormat.Rate);
    }
    for (unsigned c = 0; c < AFormat.Channels; ++c)
      StoreSample(v, data + f * AFormat.FrameBytes() + c * (AFormat.Bits / 8), AFormat.Bits);
  }
  return pcm;
}

// A steady voiced sound (a 150 Hz fundamental with two overtones) for gaps and clicks.
inline QByteArray HumVoice(const TFormat &AFormat, double ASeconds) {
  QByteArray pcm(qsizetype(size_t(ASeconds * AFormat.Rate) * AFormat.FrameBytes()), '\0');
  auto *data = reinterpret_cast<uint8_t *>(pcm.data());
  for (size_t f = 0; f < Frames(pcm, AFormat); ++f) {
    const double t = double(f) / AFormat.Rate;
    const double v = 6000 * std::sin(2 * M_PI * 150 * t) + 3000 * std::sin(2 * M_PI * 300 * t) +
                     1500 * std::sin(2 * M_PI * 450 * t);
    for (unsigned c = 0; c < AFormat.Channels; ++c)
      StoreSample(v, data + f * AFormat.FrameBytes() + c * (AFormat.Bits / 8), AFormat.Bits);
  }
  return pcm;
}

// Output frames where a beep starts: above a quarter of the beep's level after 30 ms below it.
inline std::vector<size_t> BeepOnsets(const QByteArray &APcm, const TFormat &AFormat) {
  std::vector<size_t> onsets;
  const size_t quietNeeded = AFormat.Rate * 30 / 1000;
  size_t quiet = quietNeeded;
  for (size_t f = 0; f < Frames(APcm, AFormat); ++f) {
    if (std::abs(LoadSample(APcm, AFormat, f)) > kBeepAmplitude / 4.0) {
      if (quiet >= quietNeeded) onsets.push_back(f);
      quiet = 0;
    } else {
      ++quiet;
    }
  }
  return onsets;
}

// Power of AHz in the frames [AFrom, ATo) under a Hann window.
inline double PowerAt(const QByteArray &APcm, const TFormat &AFormat, size_t AFrom, size_t ATo, double AHz) {
  const double w = 2 * M_PI * AHz / AFormat.Rate;
  const double k = 2 * std::cos(w);
  double s1 = 0, s2 = 0;
  for (size_t f = AFrom; f < ATo; ++f) {
    const double hann = 0.5 - 0.5 * std::cos(2 * M_PI * double(f - AFrom) / double(ATo - AFrom));
    const double s0 = LoadSample(APcm, AFormat, f) * hann + k * s1 - s2;
    s2 = s1;
    s1 = s0;
  }
  return s1 * s1 + s2 * s2 - k * s1 * s2;
}

// The strongest frequency from 500 to 2000 Hz in the frames [AFrom, ATo), to 1 Hz: a scan in
// steps of 10 Hz, refined around its peak.
inline double PeakFrequency(const QByteArray &APcm, const TFormat &AFormat, size_t AFrom, size_t ATo) {
  ATo = std::min(ATo, Frames(APcm, AFormat));
  double best = 0, bestHz = 0;
  for (double hz = 500; hz <= 2000; hz += 10) {
    const double power = PowerAt(APcm, AFormat, AFrom, ATo, hz);
    if (power > best) {
      best = power;
      bestHz = hz;
    }
  }
  const double coarse = bestHz;
  for (double hz = coarse - 9; hz <= coarse + 9; hz += 1) {
    const double power = PowerAt(APcm, AFormat, AFrom, ATo, hz);
    if (power > best) {
      best = power;
      bestHz = hz;
    }
  }
  return bestHz;
}

// Level over windows of 5 ms: a drop shows a gap; the largest step between neighbouring samples
// against the steady sound's shows a click.
struct TJoinCheck {
  double MinLevel = 1e9;    // lowest window level relative to the steady sound's
  double MaxStepRatio = 0;  // largest sample step relative to the steady sound's
};

// The hum's own level (RMS) and largest step between neighbouring samples.
struct TSteady {
  double Level = 0;
  double Step = 0;
};

inline TSteady SteadyHum(const TFormat &AFormat) {
  const QByteArray hum = HumVoice(AFormat, 1.0);
  TSteady s;
  for (size_t f = 0; f < Frames(hum, AFormat); ++f) {
    s.Level += std::pow(LoadSample(hum, AFormat, f), 2);
    if (f > 0)
      s.Step = std::max(s.Step, std::abs(LoadSample(hum, AFormat, f) - LoadSample(hum, AFormat, f - 1)));
  }
  s.Level = std::sqrt(s.Level / double(Frames(hum, AFormat)));
  return s;
}

inline TJoinCheck CheckJoins(const QByteArray &AOut, const TFormat &AFormat, const TSteady &ASteady) {
  const double ASteadyLevel = ASteady.Level, ASteadyStep = ASteady.Step;
  TJoinCheck r;
  const size_t window = AFormat.Rate * 5 / 1000;
  const size_t frames = Frames(AOut, AFormat);
  for (size_t at = 0; at + window <= frames; at += window) {
    double sum = 0;
    for (size_t f = at; f < at + window; ++f) sum += std::pow(LoadSample(AOut, AFormat, f), 2);
    r.MinLevel = std::min(r.MinLevel, std::sqrt(sum / double(window)) / ASteadyLevel);
  }
  for (size_t f = 1; f < frames; ++f)
    r.MaxStepRatio = std::max(r.MaxStepRatio, std::abs(LoadSample(AOut, AFormat, f) -
                                                       LoadSample(AOut, AFormat, f - 1)) /
                                                  ASteadyStep);
  return r;
}

}  // namespace beepmeasure
