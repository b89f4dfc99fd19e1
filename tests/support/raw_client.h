#pragma once
// A WebSocket client written byte by byte on a plain blocking socket, for tests that must do
// what a well-behaved client library never does: stop reading, send the first command in the
// same packet as the handshake, hold a connection open without a handshake, come from a chosen
// loopback address (all of 127.0.0.0/8 is this machine).

#include "stream/stream_protocol.h"

#include <QByteArray>
#include <QString>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <optional>
#include <random>

namespace servetest {

// One message from the server: its opcode (1 text, 2 binary, 8 close, 10 pong) and payload.
struct TFrame {
  int Opcode = 0;
  QByteArray Payload;
};

class TRawClient {
 public:
  // AReceiveBuffer > 0 sets a small receive buffer before connecting (a reader that falls
  // behind at once).
  TRawClient(int APort, const char *AFrom = "127.0.0.1", int AReceiveBuffer = 0) {
    FFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (AReceiveBuffer > 0)
      ::setsockopt(FFd, SOL_SOCKET, SO_RCVBUF, &AReceiveBuffer, sizeof AReceiveBuffer);
    sockaddr_in from{};
    from.sin_family = AF_INET;
    ::inet_pton(AF_INET, AFrom, &from.sin_addr);
    ::bind(FFd, reinterpret_cast<sockaddr *>(&from), sizeof from);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(uint16_t(APort));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    FConnected = ::connect(FFd, reinterpret_cast<sockaddr *>(&to), sizeof to) == 0;
  }
  ~TRawClient() { Close(); }
  TRawClient(const TRawClient &) = delete;
  TRawClient &operator=(const TRawClient &) = delete;

  bool Connected() const { return FConnected; }
  int Fd() const { return FFd; }
  void Close() {
    if (FFd >= 0) ::close(FFd);
    FFd = -1;
  }

  bool Send(const QByteArray &AData) {
    qsizetype done = 0;
    while (done < AData.size()) {
      const ssize_t n =
          ::send(FFd, AData.constData() + done, size_t(AData.size() - done), MSG_NOSIGNAL);
      if (n <= 0) return false;
      done += n;
    }
    return true;
  }

  static QByteArray UpgradeRequest(const char *AVersion = "8") {
    return QByteArray(
               "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\n"
               "Connection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
               "Sec-WebSocket-Version: ") +
           AVersion + "\r\n\r\n";
  }

  // Sends the opening handshake (and AThen in the same write) and reads the response's head;
  // true on "101". Bytes after the head stay for ReadFrame.
  bool Handshake(const QByteArray &AThen = {}) {
    if (!Send(UpgradeRequest() + AThen)) return false;
    return ReadHead().startsWith("HTTP/1.1 101");
  }
  // The status line and headers of an HTTP response, empty when none came.
  QByteArray ReadHead(std::chrono::milliseconds ATimeout = std::chrono::seconds(10)) {
    const auto until = std::chrono::steady_clock::now() + ATimeout;
    qsizetype end;
    while ((end = FIn.indexOf("\r\n\r\n")) < 0)
      if (!Fill(until)) return {};
    const QByteArray head = FIn.left(end + 4);
    FIn.remove(0, end + 4);
    return head;
  }
  // Whatever arrives until the server closes or ATimeout passes.
  QByteArray ReadRest(std::chrono::milliseconds ATimeout = std::chrono::seconds(10)) {
    const auto until = std::chrono::steady_clock::now() + ATimeout;
    while (Fill(until)) {
    }
    return std::exchange(FIn, QByteArray());
  }

  // A masked frame as a client must send it.
  static QByteArray Frame(int AOpcode, const QByteArray &APayload) {
    QByteArray f;
    f += char(0x80 | AOpcode);
    const qsizetype n = APayload.size();
    if (n < 126) {
      f += char(0x80 | n);
    } else if (n < 65536) {
      f += char(0x80 | 126);
      f += char(n >> 8);
      f += char(n & 0xFF);
    } else {
      f += char(0x80 | 127);
      for (int i = 7; i >= 0; --i) f += char((uint64_t(n) >> (8 * i)) & 0xFF);
    }
    static std::mt19937 random(7);
    const uint32_t key = random();
    const char mask[4] = {char(key), char(key >> 8), char(key >> 16), char(key >> 24)};
    f.append(mask, 4);
    for (qsizetype i = 0; i < n; ++i) f += char(APayload[i] ^ mask[i % 4]);
    return f;
  }
  static QByteArray Command(const QString &ACode, const QString &AParams = {}) {
    return Frame(1, BuildCommand(ACode, "test", AParams).toLatin1());
  }
  static QByteArray Start(const QString &AFile, qint64 APos = 0, int AChunk = 65536) {
    return Command(DT_START_STREAM, StartStreamParams(AFile, APos, AChunk));
  }

  // The next complete message (control frames included), nothing when none comes in time or the
  // connection ends.
  std::optional<TFrame> ReadFrame(std::chrono::milliseconds ATimeout = std::chrono::seconds(10)) {
    const auto until = std::chrono::steady_clock::now() + ATimeout;
    TFrame message;
    for (;;) {
      while (FIn.size() < 2)
        if (!Fill(until)) return std::nullopt;
      const bool fin = (FIn[0] & 0x80) != 0;
      const int opcode = FIn[0] & 0x0F;
      uint64_t n = uchar(FIn[1]) & 0x7F;
      qsizetype head = 2;
      if (n >= 126) {
        head = n == 126 ? 4 : 10;
        while (FIn.size() < head)
          if (!Fill(until)) return std::nullopt;
        n = 0;
        for (qsizetype i = 2; i < head; ++i) n = (n << 8) | uchar(FIn[i]);
      }
      while (uint64_t(FIn.size()) < head + n)
        if (!Fill(until)) return std::nullopt;
      const QByteArray payload = FIn.mid(head, qsizetype(n));
      FIn.remove(0, head + qsizetype(n));
      if (opcode >= 8) return TFrame{opcode, payload};
      if (opcode != 0) message.Opcode = opcode;
      message.Payload += payload;
      if (fin) return message;
    }
  }
  // The next text or binary message, skipping control frames.
  std::optional<TFrame> ReadMessage(std::chrono::milliseconds ATimeout = std::chrono::seconds(10)) {
    for (;;) {
      auto frame = ReadFrame(ATimeout);
      if (!frame || frame->Opcode == 1 || frame->Opcode == 2 || frame->Opcode == 8) return frame;
    }
  }

  // True when the server ends the connection (an end of stream or a reset) within ATimeout;
  // what arrives before is discarded.
  bool WaitClosed(std::chrono::milliseconds ATimeout = std::chrono::seconds(10)) {
    const auto until = std::chrono::steady_clock::now() + ATimeout;
    while (Fill(until)) FIn.clear();
    return FEnded;
  }

 private:
  // Reads what is there; false once the connection has ended or the time is over.
  bool Fill(std::chrono::steady_clock::time_point AUntil) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        AUntil - std::chrono::steady_clock::now());
    if (left.count() <= 0 || FEnded) return false;
    pollfd p{FFd, POLLIN, 0};
    if (::poll(&p, 1, int(left.count())) <= 0) return false;
    char buffer[65536];
    const ssize_t n = ::recv(FFd, buffer, sizeof buffer, 0);
    if (n <= 0) {
      FEnded = true;
      return false;
    }
    FIn.append(buffer, n);
    return true;
  }

  int FFd = -1;
  bool FConnected = false;
  bool FEnded = false;
  QByteArray FIn;
};

}  // namespace servetest
