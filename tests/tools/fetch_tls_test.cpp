// corvella-fetch over TLS, the real program against a test server with a certificate made on the
// spot: a download from a server whose certificate verifies, one refused with the reason, one
// that takes any certificate on request, and the options that belong to --tls.
#include "stream/test_server.h"
#include "support/serve_process.h"

#include <gtest/gtest.h>

using namespace servetest;
using testsupport::ReadAll;
using testsupport::RunTool;
using testsupport::TempFolder;
using testsupport::TRun;

namespace {

TEST(FetchTls, DownloadsOnlyFromACertificateThatVerifiesForTheHost) {
  TempFolder dir;
  const TRecordingBytes rec = WriteRecording(dir.file("root"), "rooms/m");
  const QString ca = dir.file("ca.pem");
  streamtest::TTlsFileServer server(dir.file("root").toStdString(), ca.toStdString());
  const auto args = [&](const QString &AOut) {
    return QStringList{"--host", "localhost", "--port", QString::number(server.Port()),
                       "--stream", "rooms/m", "--out", dir.file(AOut), "-q", "--tls"};
  };

  TRun run = RunTool("corvella-fetch", args("a") << "--ca-file" << ca);
  ASSERT_EQ(run.ExitCode, 0) << run.Err.toStdString();
  EXPECT_TRUE(ReadAll(dir.file("a/m.icm")) == rec.Icm);
  EXPECT_TRUE(ReadAll(dir.file("a/m.screen")) == rec.Screen);
  EXPECT_TRUE(ReadAll(dir.file("a/m.voice")) == rec.Voice);
  EXPECT_EQ(server.Names.Get(),
            (std::vector<std::string>{"localhost", "localhost", "localhost"}));

  run = RunTool("corvella-fetch", args("b"));
  EXPECT_EQ(run.ExitCode, 1);
  EXPECT_EQ(run.Err.trimmed(),
            "corvella-fetch: cannot connect to localhost:" + QByteArray::number(server.Port()) +
                ": the server's certificate is not accepted: unable to get local issuer "
                "certificate");

  run = RunTool("corvella-fetch", args("c") << "--insecure");
  EXPECT_EQ(run.ExitCode, 0) << run.Err.toStdString();
  EXPECT_TRUE(ReadAll(dir.file("c/m.screen")) == rec.Screen);
}

TEST(FetchTls, CertificateOptionsGoWithTls) {
  TempFolder dir;
  const QStringList base{"--host", "h", "--port", "1", "--stream", "m", "--out", dir.file("o")};
  struct Case {
    QStringList Args;
    const char *Error;
  } const cases[] = {
      {{"--insecure"}, "--ca-file and --insecure go with --tls"},
      {{"--ca-file", dir.file("ca.pem")}, "--ca-file and --insecure go with --tls"},
      {{"--tls", "--ca-file", dir.file("none.pem")}, "cannot be read"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.Args.join(' ').toStdString());
    const TRun run = RunTool("corvella-fetch", base + c.Args);
    EXPECT_EQ(run.ExitCode, 2);
    EXPECT_TRUE(run.Err.contains(c.Error)) << run.Err.toStdString();
  }
  EXPECT_TRUE(RunTool("corvella-fetch", {"--help"}).Out.contains("--ca-file"));
}

}  // namespace
