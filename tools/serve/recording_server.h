#pragma once
// The recording server of corvella-serve: serves the files of a folder to players over the
// download protocol, any number of connections at once on a few threads (one per core by
// default; one more only accepts), over plain WebSocket or over TLS.
//
// What one connection can cost the server is bounded, whatever its peer does:
// - memory: a block goes out in pieces of 16 KiB, each read from the file only when the one
//   before has gone to the socket, so at most one piece is held; no further command is read
//   while a reply waits to be sent, and texts the peer sent are cut before they are echoed or
//   logged;
// - time: a connection that has not finished its opening handshake within the handshake
//   time-out, whose send has not gone out within the write time-out, or that has had no request
//   under way for the idle time-out is closed;
// - slots: at most MaxPerAddress connections from one address (an IPv6 /64 counts as one);
// - log: a burst of lines per connection, then a few a second, the rest counted.
// Names are resolved beneath the root only (see TServedRoot).

#include <QString>

#include <cstdint>
#include <functional>
#include <memory>

struct TServeOptions {
  QString Root;
  QString Bind = "127.0.0.1";
  int Port = 8765;        // 0: any free port
  int64_t Rate = 0;       // bytes per second and connection, 0: unlimited
  bool Follow = false;    // keep sending a file while its recording grows
  int FollowIdle = 5000;  // ms without growth after which a followed file has ended
  // A player streams over three connections, so this serves a thousand players.
  int MaxConnections = 3000;
  // Enough for a few players behind one NAT; 0: no limit (behind a proxy that limits instead).
  int MaxPerAddress = 24;
  int HandshakeTimeout = 10000;  // ms from the TCP connection to the WebSocket being open
  int IdleTimeout = 300000;      // ms with no request under way; 0: never
  int WriteTimeout = 60000;      // ms one write (a reply, a 16 KiB piece of a block) may take
  int MaxChunk = 1024 * 1024;    // the largest block sent, whatever a player asks for
  int Threads = 0;               // serving threads; 0: one per core
  // What the kernel may hold unsent for a connection, in bytes (TCP_NOTSENT_LOWAT); 0: no
  // bound, so a peer that does not read ties up megabytes.
  int SendBuffer = 128 * 1024;
  // Both set: serve TLS (wss://) with this certificate chain and private key, PEM files.
  QString TlsCert;
  QString TlsKey;
  // "ADDR:PORT" of the /metrics and /healthz listener; empty: none.
  QString Metrics;
  int DrainTimeout = 60000;  // ms a drain (SIGUSR1) lets downloads under way go on
  bool JsonLog = false;      // log lines as JSON objects
  // Connections begin with a PROXY protocol header (v1 or v2) naming the client: the server is
  // behind a load balancer, and limits and logs go by the client's address.
  bool ProxyProtocol = false;
};

class TRecordingServer {
 public:
  using TLogEvent = std::function<void(const QString &ALine)>;

  // AOnLog is called on any of the serving threads, at once, and must not block (see TLogPipe).
  TRecordingServer(const TServeOptions &AOptions, TLogEvent AOnLog);
  ~TRecordingServer();

  TRecordingServer(const TRecordingServer &) = delete;
  TRecordingServer &operator=(const TRecordingServer &) = delete;

  // Checks the root, loads the TLS certificate and key, raises the open-files limit for
  // MaxConnections and starts listening; false with AError set when any of it fails.
  bool Listen(QString &AError);
  int Port() const;
  int MetricsPort() const;  // 0 without a metrics listener
  // What the log output dropped so far, for the metrics. Before Run.
  void SetLogDropped(std::function<uint64_t()> ACount);
  // Serves until Shutdown or, with AHandleSignals, SIGINT or SIGTERM; SIGHUP then reloads the
  // TLS certificate and key for the connections that follow, and SIGUSR1 drains (no new
  // connections, downloads under way finish within DrainTimeout) and ends. Under systemd it
  // says when it is ready and stopping, and beats the watchdog where one is set.
  void Run(bool AHandleSignals);
  // Closes every connection (a close frame where one is open) and ends Run. Any thread.
  void Shutdown();

  struct TImpl;  // the listening socket and the connections, in the .cpp

 private:
  std::unique_ptr<TImpl> FImpl;
};
