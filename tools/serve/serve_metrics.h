#pragma once
// What corvella-serve counts for its operators, and the listener that shows it: Prometheus'
// text format at /metrics and a health answer at /healthz, on an address of their own.
//
// The figures are atomics: the serving threads count, the listener reads.

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

// What a connection is doing, for the connections gauge.
enum class TConnectionState { Handshake, Idle, Sending, Waiting, Count };

// Why a connection was refused or closed by the server.
enum class TRefusal { Limit, PerAddress, HandshakeTimeout, Idle, WriteTimeout, BadRequest, Count };

class TServeMetrics {
 public:
  // The upper bounds of the first-byte histogram's buckets, in seconds.
  static constexpr std::array<double, 12> kFirstByteBounds{0.005, 0.01, 0.025, 0.05, 0.1, 0.25,
                                                           0.5,   1,    2.5,   5,    10,  30};

  void Enter(TConnectionState AState) { ++FStates[int(AState)]; }
  void Leave(TConnectionState AState) { --FStates[int(AState)]; }
  void Sent(uint64_t ABytes) { FBytesSent += ABytes; }
  // A request answered: "ok" when its file is sent, else the error number of its reply.
  void Request(int AError) {
    ++FRequests[AError >= 0 && AError < kCodes ? AError : kCodes - 1];
  }
  void Refused(TRefusal AWhy) { ++FRefused[int(AWhy)]; }
  void HealthCheck() { ++FHealthChecks; }
  void LeftOut(uint64_t ALines) { FLeftOut += ALines; }
  void FirstByte(std::chrono::steady_clock::duration AWait);

  // What the log writer dropped, read when the metrics are shown.
  std::function<uint64_t()> LogDropped;
  // Seconds until the TLS certificate expires, as of a steady clock count; none without TLS.
  std::atomic<bool> HasCertificate{false};
  std::atomic<int64_t> CertificateExpiresIn{0};
  std::atomic<std::chrono::steady_clock::rep> CertificateCheckedAt{0};
  std::atomic<bool> Draining{false};

  std::string Render() const;

 private:
  static constexpr int kCodes = 64;  // error numbers of replies (0: ok) and one for the rest
  std::array<std::atomic<int64_t>, int(TConnectionState::Count)> FStates{};
  std::atomic<uint64_t> FBytesSent{0};
  std::array<std::atomic<uint64_t>, kCodes> FRequests{};
  std::array<std::atomic<uint64_t>, int(TRefusal::Count)> FRefused{};
  std::atomic<uint64_t> FHealthChecks{0};
  std::atomic<uint64_t> FLeftOut{0};
  std::array<std::atomic<uint64_t>, kFirstByteBounds.size()> FFirstByte{};
  std::atomic<uint64_t> FFirstByteCount{0};
  std::atomic<uint64_t> FFirstByteMicros{0};
};

// The /metrics and /healthz listener: plain HTTP/1.1, one request a connection, a few
// connections at once, each with a deadline, so that a slow or hostile client of it costs
// nothing to the players.
class TMetricsListener {
 public:
  TMetricsListener(boost::asio::io_context &AIoc, const TServeMetrics &AMetrics);
  ~TMetricsListener();
  TMetricsListener(const TMetricsListener &) = delete;
  TMetricsListener &operator=(const TMetricsListener &) = delete;

  // AAddress is "HOST:PORT" (an IPv6 host in brackets); false with AError set when it cannot
  // listen there.
  bool Listen(const std::string &AAddress, std::string &AError);
  int Port() const;
  void Start();
  void Stop();

  struct TImpl;

 private:
  TImpl *FImpl;
};
