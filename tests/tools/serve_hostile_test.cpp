// corvella-serve against clients that do not play by the rules: one that never reads while it
// sends failing commands, a flood from one address, connections that never finish their
// handshake, stay idle or stop reading mid-block, a log nobody drains, a process out of file
// descriptors; and what a well-meaning client may do: send its first command with the
// handshake, find the served folder replaced, connect over TLS.
#include "support/raw_client.h"
#include "support/serve_process.h"

#include "recording_server.h"

#include <gtest/gtest.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <dirent.h>
#include <netinet/tcp.h>
#include <sys/inotify.h>

#include <cstdlib>
#include <optional>
#include <string>

using namespace servetest;
using namespace std::chrono_literals;
using testsupport::ReadAll;
using testsupport::RunTool;
using testsupport::TempFolder;
using testsupport::TRun;

namespace {

TRun Fetch(int APort, const QString &AStream, const QString &AOut) {
  return RunTool(
      "corvella-fetch",
      {"--host", "127.0.0.1", "--port", QString::number(APort), "--stream", AStream, "--out", AOut},
      60000);
}

// The reply a failed request gets: its ERR and MSG, or nothing.
std::optional<TReply> NextReply(TRawClient &AClient) {
  const auto message = AClient.ReadMessage();
  if (!message || message->Opcode != 1) return std::nullopt;
  return ParseReply(QString::fromLatin1(message->Payload));
}

// AddressSanitizer holds freed memory back (256 MiB by default) to catch its later use, so the
// resident memory of a server that answers many commands would count what it freed. While one of
// these lives, programs started get a hold-back of 1 MiB; the environment variable means nothing
// to a build without the sanitizer.
class TSmallFreedMemoryHoldBack {
 public:
  TSmallFreedMemoryHoldBack() {
    const char *options = std::getenv("ASAN_OPTIONS");
    if (options) FBefore = options;
    ::setenv("ASAN_OPTIONS",
             ((FBefore ? *FBefore + ":" : std::string()) + "quarantine_size_mb=1").c_str(), 1);
  }
  ~TSmallFreedMemoryHoldBack() {
    if (FBefore)
      ::setenv("ASAN_OPTIONS", FBefore->c_str(), 1);
    else
      ::unsetenv("ASAN_OPTIONS");
  }

 private:
  std::optional<std::string> FBefore;
};

TEST(ServeHostileTest, ANeverReadingClientSendingFailingCommandsKeepsTheServerSmall) {
  TempFolder dir;
  const TRecordingBytes rec = WriteRecording(dir.file("root"), "m");
  TServe serve = [&] {
    TSmallFreedMemoryHoldBack holdBack;
    return TServe(dir.file("root"), {"--write-timeout", "1500"});
  }();
  ASSERT_GT(serve.Port(), 0) << serve.Err().toStdString();
  const qint64 before = serve.Resident().first;

  // Each command names a missing file with a long name, so each reply would echo it.
  TRawClient attacker(serve.Port(), "127.0.0.1", 4096);
  ASSERT_TRUE(attacker.Handshake());
  const QByteArray command = TRawClient::Start(QString(4000, 'n') + ".icm");
  ::fcntl(attacker.Fd(), F_SETFL, O_NONBLOCK);
  qint64 sent = 0;
  qsizetype offset = 0;  // into the command being sent: a send may take only part of it
  auto lastProgress = std::chrono::steady_clock::now();
  const auto until = lastProgress + 4s;
  while (std::chrono::steady_clock::now() < until &&
         std::chrono::steady_clock::now() - lastProgress < 1s) {
    const ssize_t n = ::send(attacker.Fd(), command.constData() + offset,
                             size_t(command.size() - offset), MSG_NOSIGNAL);
    if (n > 0) {
      sent += n;
      offset = (offset + n) % command.size();
      lastProgress = std::chrono::steady_clock::now();
    } else if (n < 0 && errno != EAGAIN) {
      break;  // closed by the server
    } else {
      std::this_thread::sleep_for(1ms);
    }
  }
  const auto [rss, peak] = serve.Resident();
  RecordProperty("attack_bytes_sent", QByteArray::number(sent).constData());
  RecordProperty("server_peak_growth_kib", QByteArray::number((peak - before) / 1024).constData());
  EXPECT_LT(peak - before, 24 << 20) << "sent " << sent << " bytes of commands; resident "
                                     << rss / 1024 << " KiB, peak " << peak / 1024 << " KiB";

  // Others are served meanwhile, and the stalled attacker is dropped.
  const TRun run = Fetch(serve.Port(), "m", dir.file("out"));
  EXPECT_EQ(run.ExitCode, 0) << run.Err.toStdString();
  EXPECT_TRUE(ReadAll(dir.file("out/m.screen")) == rec.Screen);
  // Where the server kept up with the attack (a slow build sends fewer commands than the
  // sockets' buffers hold), the attacker asks for a file larger than they can grow to, still
  // without reading, so that the server's send stalls in any case. Commands already queued are
  // answered first.
  QFile big(dir.file("root/big.screen"));
  ASSERT_TRUE(big.open(QIODevice::WriteOnly) && big.resize(qint64(64) << 20));
  big.close();
  QByteArray rest =
      (offset > 0 ? command.mid(offset) : QByteArray()) + TRawClient::Start("big.screen");
  EXPECT_TRUE(Eventually(
      [&] {
        if (!rest.isEmpty()) {
          const ssize_t n =
              ::send(attacker.Fd(), rest.constData(), size_t(rest.size()), MSG_NOSIGNAL);
          if (n > 0) rest.remove(0, n);
        }
        return serve.Log().contains("a send took longer than 1500 ms");
      },
      60s))
      << serve.Log().left(3000).toStdString();
  // Its commands and replies are cut in the log, and only a burst of them is logged.
  EXPECT_LT(serve.Log().size(), 32 * 1024) << serve.Log().left(3000).toStdString();
  EXPECT_TRUE(serve.Log().contains("nnn...(3804 more characters)"))
      << serve.Log().left(2000).toStdString();
}

TEST(ServeHostileTest, AnAddressOverItsLimitIsRefusedWhileAnotherGetsIn) {
  TempFolder dir;
  WriteRecording(dir.file("root"), "m");
  TServe serve(dir.file("root"), {"--max-per-address", "3"});
  ASSERT_GT(serve.Port(), 0) << serve.Err().toStdString();
  // Three bare TCP connections take the address's slots; they need not even shake hands.
  std::vector<std::unique_ptr<TRawClient>> held;
  for (int i = 0; i < 3; ++i)
    held.push_back(std::make_unique<TRawClient>(serve.Port(), "127.0.0.2"));
  TRawClient fourth(serve.Port(), "127.0.0.2");
  EXPECT_TRUE(fourth.WaitClosed(5s)) << "the fourth connection from the address is refused";
  // The log is written by a thread of its own, maybe after the refusal has arrived.
  EXPECT_TRUE(Eventually([&] {
    return serve.Log().contains("connections from this address already");
  })) << serve.Log().toStdString();

  TRawClient other(serve.Port(), "127.0.0.3");
  ASSERT_TRUE(other.Handshake());
  ASSERT_TRUE(other.Send(TRawClient::Start("m.icm")));
  const auto block = other.ReadMessage();
  ASSERT_TRUE(block);
  EXPECT_EQ(block->Opcode, 2);
  EXPECT_TRUE(block->Payload.startsWith("0\x01")) << block->Payload.left(20).toStdString();

  // A slot given back is taken again.
  held.front().reset();
  EXPECT_TRUE(Eventually([&] {
    TRawClient again(serve.Port(), "127.0.0.2");
    return again.Handshake();
  }));
}

TEST(ServeHostileTest, HandshakesStalledSendsAndIdleConnectionsAreClosedInTime) {
  TempFolder dir;
  WriteRecording(dir.file("root"), "m", 4000000);
  testsupport::WriteAll(dir.file("root/tiny.icm"), "0123456789");
  TServe serve(dir.file("root"),
               {"--handshake-timeout", "300", "--idle-timeout", "600", "--write-timeout", "400"});
  ASSERT_GT(serve.Port(), 0) << serve.Err().toStdString();

  // Says nothing at all; sends its request one byte every 50 ms (each byte is progress, but the
  // handshake as a whole is late).
  TRawClient silent(serve.Port());
  TRawClient slow(serve.Port());
  std::thread dribble([&] {
    for (const char c : TRawClient::UpgradeRequest()) {
      if (!slow.Send(QByteArray(1, c))) break;
      std::this_thread::sleep_for(50ms);
    }
  });
  EXPECT_TRUE(silent.WaitClosed(5s));
  EXPECT_TRUE(slow.WaitClosed(5s));
  dribble.join();
  EXPECT_TRUE(Eventually([&] { return serve.Log().count("no handshake within 300 ms, closed") == 2; }))
      << serve.Log().toStdString();

  // Done with its request, it only sends pings: idle. Another, which takes a block every 20 ms
  // (4 MB in more than a second), is busy the whole time and keeps its connection.
  TRawClient idle(serve.Port());
  ASSERT_TRUE(idle.Handshake());
  ASSERT_TRUE(idle.Send(TRawClient::Start("tiny.icm")));
  TRawClient busy(serve.Port());
  ASSERT_TRUE(busy.Handshake());
  ASSERT_TRUE(busy.Send(TRawClient::Start("m.screen")));
  std::atomic<bool> busyDone{false};
  std::atomic<qint64> busyGot{0};
  std::thread reader([&] {
    qint64 got = 0;
    while (const auto m = busy.ReadMessage(5s)) {
      if (const auto header = ParseDataHeader(m->Payload); m->Opcode == 2 && header)
        got += header->Size;
      if (m->Opcode != 2) break;  // the end notice, or a close
      std::this_thread::sleep_for(20ms);
    }
    busyDone = got == 4000000;
    busyGot = got;
  });
  const auto start = std::chrono::steady_clock::now();
  bool closed = false;
  while (!closed && std::chrono::steady_clock::now() - start < 5s) {
    idle.Send(TRawClient::Frame(9, "ping"));
    const auto frame = idle.ReadFrame(100ms);
    closed = frame && frame->Opcode == 8;
  }
  EXPECT_TRUE(closed) << "an idle connection gets a close frame";
  reader.join();
  EXPECT_TRUE(busyDone) << "the busy one got " << busyGot << " bytes\n" << serve.Log().toStdString();
  EXPECT_TRUE(serve.Log().contains("no request for 600 ms, closed")) << serve.Log().toStdString();

  // Asks for 1 MiB blocks and reads nothing: the send stalls and the connection goes.
  TRawClient stalled(serve.Port(), "127.0.0.1", 4096);
  ASSERT_TRUE(stalled.Handshake());
  ASSERT_TRUE(stalled.Send(TRawClient::Start("m.screen", 0, 1 << 20)));
  EXPECT_TRUE(Eventually([&] { return serve.Log().contains("a send took longer than 400 ms"); }))
      << serve.Log().toStdString();
  EXPECT_TRUE(stalled.WaitClosed(10s));
}

TEST(ServeHostileTest, APipelinedFirstCommandIsAnswered) {
  TempFolder dir;
  const TRecordingBytes rec = WriteRecording(dir.file("root"), "m");
  TServe serve(dir.file("root"));
  ASSERT_GT(serve.Port(), 0) << serve.Err().toStdString();
  TRawClient client(serve.Port());
  ASSERT_TRUE(client.Handshake(TRawClient::Start("m.icm", 0, 100000)));
  const auto block = client.ReadMessage(5s);
  ASSERT_TRUE(block) << serve.Log().toStdString();
  EXPECT_EQ(block->Opcode, 2);
  EXPECT_TRUE(block->Payload ==
              "0\x01"
              "40000\x01" +
                  rec.Icm);
}

TEST(ServeHostileTest, AReplacedRootIsFollowedAndNothingOutsideIsOpened) {
  TempFolder dir;
  const TRecordingBytes first = WriteRecording(dir.file("root"), "m");
  TServe serve(dir.file("root"));
  ASSERT_GT(serve.Port(), 0) << serve.Err().toStdString();
  ASSERT_EQ(Fetch(serve.Port(), "m", dir.file("a")).ExitCode, 0);
  EXPECT_TRUE(ReadAll(dir.file("a/m.screen")) == first.Screen);

  // Moved away: nothing is served, and the server says why.
  ASSERT_TRUE(QDir().rename(dir.file("root"), dir.file("old")));
  const TRun missing = Fetch(serve.Port(), "m", dir.file("b"));
  EXPECT_EQ(missing.ExitCode, 1);
  EXPECT_TRUE(missing.Err.contains("not found (the served folder is missing)"))
      << missing.Err.toStdString();
  // Replaced by another folder: that one is served.
  const TRecordingBytes second = WriteRecording(dir.file("root"), "m", 123456);
  const TRun replaced = Fetch(serve.Port(), "m", dir.file("c"));
  EXPECT_EQ(replaced.ExitCode, 0) << replaced.Err.toStdString();
  EXPECT_TRUE(ReadAll(dir.file("c/m.screen")) == second.Screen);

  // Links out of the folder are refused before the file they point to is opened; a link that
  // stays inside is served.
  QDir().mkpath(dir.file("outside"));
  testsupport::WriteAll(dir.file("outside/secret.icm"), "secret");
  QFile::link("../outside/secret.icm", dir.file("root/relative.icm"));
  QFile::link(dir.file("outside/secret.icm"), dir.file("root/absolute.icm"));
  QFile::link("m.icm", dir.file("root/alias.icm"));
  const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(::inotify_add_watch(watch, dir.fileStd("outside").c_str(), IN_OPEN), 0);
  TRawClient client(serve.Port());
  ASSERT_TRUE(client.Handshake());
  for (const char *name : {"relative.icm", "absolute.icm"}) {
    ASSERT_TRUE(client.Send(TRawClient::Start(name)));
    const auto reply = NextReply(client);
    ASSERT_TRUE(reply) << name;
    EXPECT_EQ(FieldValue(reply->Params, "ERR"), "1");
    EXPECT_EQ(FieldValue(reply->Params, "MSG"),
              QString(name) + ": refused, the name leaves the served folder");
  }
  ASSERT_TRUE(client.Send(TRawClient::Start("alias.icm", 0, 100000)));
  const auto block = client.ReadMessage();
  ASSERT_TRUE(block);
  EXPECT_TRUE(block->Payload ==
              "0\x01"
              "40000\x01" +
                  second.Icm);
  char events[4096];
  const ssize_t n = ::read(watch, events, sizeof events);
  ::close(watch);
  if (serve.Log().contains("openat2 is not available"))
    GTEST_SKIP() << "this kernel has no openat2: files outside are opened, then refused";
  EXPECT_LE(n, 0) << "a file outside the served folder was opened";
}

// A certificate for 127.0.0.1, made with the openssl program.
bool MakeCertificate(const TempFolder &ADir) {
  const TRun run = testsupport::RunProgram(
      "openssl",
      {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
       "-days", "2", "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1", "-keyout",
       ADir.file("key.pem"), "-out", ADir.file("cert.pem")});
  return run.ExitCode == 0;
}

TEST(ServeHostileTest, TlsIsServedAndAPlainClientIsRefusedOnTheTlsPort) {
  namespace net = boost::asio;
  namespace ssl = boost::asio::ssl;
  namespace websocket = boost::beast::websocket;
  TempFolder dir;
  const TRecordingBytes rec = WriteRecording(dir.file("root"), "m");
  ASSERT_TRUE(MakeCertificate(dir));
  TServe serve(dir.file("root"),
               {"--tls-cert", dir.file("cert.pem"), "--tls-key", dir.file("key.pem")});
  ASSERT_GT(serve.Port(), 0) << serve.Err().toStdString();
  EXPECT_TRUE(serve.Log().contains("over TLS")) << serve.Log().toStdString();

  // A client that trusts the certificate and checks the address it names.
  net::io_context ioc;
  ssl::context context(ssl::context::tls_client);
  context.load_verify_file(dir.fileStd("cert.pem"));
  context.set_verify_mode(ssl::verify_peer);
  websocket::stream<ssl::stream<net::ip::tcp::socket>> ws(ioc, context);
  ws.next_layer().set_verify_callback(ssl::host_name_verification("127.0.0.1"));
  ws.next_layer().next_layer().connect(
      {net::ip::make_address("127.0.0.1"), static_cast<unsigned short>(serve.Port())});
  ws.next_layer().handshake(ssl::stream_base::client);
  ws.set_option(websocket::stream_base::decorator([](websocket::request_type &ARequest) {
    ARequest.set(boost::beast::http::field::sec_websocket_version, "8");
  }));
  ws.handshake("127.0.0.1", "/");
  ws.text(true);
  ws.write(
      net::buffer(BuildCommand(DT_START_STREAM, "test", StartStreamParams("m.screen", 0, 65536))
                      .toStdString()));
  QByteArray got;
  for (;;) {
    boost::beast::flat_buffer message;
    ws.read(message);
    const QByteArray bytes(static_cast<const char *>(message.cdata().data()),
                           qsizetype(message.size()));
    if (ws.got_text()) {
      EXPECT_TRUE(bytes.startsWith("3105")) << bytes.toStdString();
      break;
    }
    const auto header = ParseDataHeader(bytes);
    ASSERT_TRUE(header);
    EXPECT_EQ(header->Position, got.size());
    got += bytes.mid(header->DataOffset);
  }
  EXPECT_TRUE(got == rec.Screen);
  ws.close(websocket::close_code::normal);

  // A plain WebSocket client is told, in plain text, that this port speaks TLS.
  TRawClient plain(serve.Port());
  ASSERT_TRUE(plain.Send(TRawClient::UpgradeRequest()));
  const QByteArray answer = plain.ReadRest(5s);
  EXPECT_TRUE(answer.startsWith("HTTP/1.1 400 ")) << answer.toStdString();
  EXPECT_TRUE(answer.contains("speaks TLS only")) << answer.toStdString();

  // TLS files that do not do.
  const struct {
    QStringList Args;
    int Exit;
    const char *Message;
  } cases[] = {
      {{"--tls-cert", dir.file("cert.pem")}, 2, "--tls-cert and --tls-key go together"},
      {{"--tls-cert", dir.file("none.pem"), "--tls-key", dir.file("key.pem")},
       1,
       "none.pem: not a usable TLS certificate"},
      {{"--tls-cert", dir.file("cert.pem"), "--tls-key", dir.file("cert.pem")},
       1,
       "cert.pem: not a usable TLS private key"},
  };
  for (const auto &c : cases) {
    const TRun run =
        RunTool("corvella-serve", QStringList{"--root", dir.path(), "--port", "0"} + c.Args, 20000);
    EXPECT_EQ(run.ExitCode, c.Exit) << c.Message;
    EXPECT_TRUE(run.Err.contains(c.Message)) << run.Err.toStdString();
  }
}

TEST(ServeHostileTest, ALogNobodyReadsNeverStopsServing) {
  TempFolder dir;
  const TRecordingBytes rec = WriteRecording(dir.file("root"), "m");
  int out[2];
  ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
  TServe serve(dir.file("root"), {}, TServeSetup{0, out[1]});
  ::close(out[1]);
  // Only the first line is read, for the port; then nobody reads.
  QByteArray head;
  char c;
  while (!head.endsWith('\n') && ::read(out[0], &c, 1) == 1) head += c;
  serve.SetPort(TServe::PortIn(head));
  ASSERT_GT(serve.Port(), 0) << head.toStdString();

  // Many connections, each logging its share of long lines: far more than a pipe holds, and
  // more than the server keeps waiting for it.
  const QByteArray burst = [] {
    QByteArray b;
    for (int i = 0; i < 20; ++i) b += TRawClient::Start(QString(190, 'x') + QString::number(i));
    return b;
  }();
  for (int i = 0; i < 300; ++i) {
    TRawClient client(serve.Port());
    ASSERT_TRUE(client.Handshake(burst)) << i;
    for (int r = 0; r < 20; ++r) ASSERT_TRUE(NextReply(client)) << i << " " << r;
  }
  const TRun run = Fetch(serve.Port(), "m", dir.file("out"));
  EXPECT_EQ(run.ExitCode, 0) << run.Err.toStdString();
  EXPECT_TRUE(ReadAll(dir.file("out/m.screen")) == rec.Screen);

  // What was kept comes out once the pipe is read, with a count of what was dropped.
  ::fcntl(out[0], F_SETFL, O_NONBLOCK);
  QByteArray log;
  const auto until = std::chrono::steady_clock::now() + 10s;
  while (!log.contains("log lines dropped") && std::chrono::steady_clock::now() < until) {
    char buffer[65536];
    const ssize_t n = ::read(out[0], buffer, sizeof buffer);
    if (n > 0)
      log.append(buffer, n);
    else
      std::this_thread::sleep_for(10ms);
  }
  ::close(out[0]);
  EXPECT_TRUE(log.contains("log lines dropped: the log output did not keep up"))
      << log.size() << " bytes read";
  serve.Signal(SIGTERM);
  EXPECT_EQ(serve.Wait(10s), 0) << serve.Err().toStdString();
}

TEST(ServeHostileTest, AFailedAcceptBacksOffAndLogsOnce) {
  TempFolder dir;
  WriteRecording(dir.file("root"), "m");
  TServe serve(dir.file("root"), {}, TServeSetup{40, -1});
  ASSERT_GT(serve.Port(), 0) << serve.Err().toStdString() << serve.Log().toStdString();
  EXPECT_TRUE(serve.Log().contains("warning: open files are limited to 40"))
      << serve.Log().toStdString();
  // UndefinedBehaviorSanitizer checks an object's type, the first time it meets the type, by
  // reading the object through a pipe: in a server out of descriptors it cannot, and takes the
  // error code of the first client that hangs up before its handshake for a bad object. One such
  // client while descriptors are free lets the check happen then.
  {
    TRawClient early(serve.Port());
    early.Send("x");
  }
  ASSERT_TRUE(Eventually([&] { return serve.Log().contains("bad request: "); }))
      << serve.Log().toStdString();

  // More connections than descriptors: the kernel queues the rest, the server cannot take them.
  std::vector<std::unique_ptr<TRawClient>> flood;
  for (int i = 0; i < 60; ++i)
    flood.push_back(std::make_unique<TRawClient>(
        serve.Port(), QString("127.0.5.%1").arg(i + 1).toLatin1().constData()));
  ASSERT_TRUE(Eventually([&] { return serve.Log().contains("accept failed"); }))
      << serve.Log().toStdString();
  std::this_thread::sleep_for(1s);  // a spinning server would log thousands of lines meanwhile
  EXPECT_EQ(serve.Log().count("accept failed"), 1) << serve.Log().right(2000).toStdString();

  // The queued connections, closed now, are taken and let go one by one first: slow in a
  // sanitizer build.
  flood.clear();
  EXPECT_TRUE(Eventually(
      [&] {
        TRawClient client(serve.Port());
        return client.Handshake();
      },
      60s));
  EXPECT_TRUE(Eventually([&] { return serve.Log().contains("accepting again after"); }))
      << serve.Log().right(2000).toStdString();
}

// The server inside this process, so that the test can look at its end of a connection.
TEST(ServeHostileTest, RepliesAreNotHeldBackForFullerPacketsAndUnsentDataIsCapped) {
  TempFolder dir;
  WriteRecording(dir.file("root"), "m");
  TServeOptions options;
  options.Root = dir.path();
  options.Port = 0;
  TRecordingServer server(options, {});
  QString error;
  ASSERT_TRUE(server.Listen(error)) << error.toStdString();
  const int port = server.Port();
  std::thread serving([&] { server.Run(false); });
  {
    TRawClient client(port);
    ASSERT_TRUE(client.Handshake());
    sockaddr_storage mine{};
    socklen_t length = sizeof mine;
    ::getsockname(client.Fd(), reinterpret_cast<sockaddr *>(&mine), &length);
    int found = 0, noDelay = 0, unsent = 0;
    DIR *fds = ::opendir("/proc/self/fd");
    while (dirent *e = ::readdir(fds)) {
      const int fd = std::atoi(e->d_name);
      sockaddr_storage peer{};
      socklen_t n = sizeof peer;
      if (fd <= 2 || fd == client.Fd() ||
          ::getpeername(fd, reinterpret_cast<sockaddr *>(&peer), &n) != 0 || n != length ||
          std::memcmp(&peer, &mine, n) != 0)
        continue;
      ++found;
      socklen_t size = sizeof noDelay;
      ::getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &noDelay, &size);
      size = sizeof unsent;
      ::getsockopt(fd, IPPROTO_TCP, TCP_NOTSENT_LOWAT, &unsent, &size);
    }
    ::closedir(fds);
    EXPECT_EQ(found, 1) << "the server's end of the connection";
    EXPECT_EQ(noDelay, 1);
    // What waits unsent is bounded, not left to grow to megabytes.
    EXPECT_EQ(unsent, options.SendBuffer);
  }
  server.Shutdown();
  serving.join();
}

}  // namespace
