#pragma once
// The recording server of corvella-serve: serves the files of a folder to players over the
// download protocol, any number of connections at once on one thread.
//
// Each connection holds at most one block in memory: the next block is read from the file only
// when the previous one has gone to the socket, so a slow player slows its own download and
// nothing else. Names are resolved inside the root only; a name that leaves it (through "..",
// an absolute path or a symbolic link) is refused as not found.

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
  int MaxConnections = 300;
  int MaxChunk = 1024 * 1024;  // the largest block sent, whatever a player asks for
};

class TRecordingServer {
 public:
  using TLogEvent = std::function<void(const QString &ALine)>;

  TRecordingServer(const TServeOptions &AOptions, TLogEvent AOnLog);
  ~TRecordingServer();

  TRecordingServer(const TRecordingServer &) = delete;
  TRecordingServer &operator=(const TRecordingServer &) = delete;

  // Opens the root and starts listening; false with AError set when either fails.
  bool Listen(QString &AError);
  int Port() const;
  // Serves until Shutdown or, with AHandleSignals, SIGINT or SIGTERM.
  void Run(bool AHandleSignals);
  // Closes every connection (a close frame where one is open) and ends Run. Any thread.
  void Shutdown();

  struct TImpl;  // the listening socket and the connections, in the .cpp

 private:
  std::unique_ptr<TImpl> FImpl;
};
