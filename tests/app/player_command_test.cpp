// The player's command line and the remembered streams.
#include "app/player_command.h"
#include "app/stream_dialog.h"

#include "support/test_support.h"

#include <gtest/gtest.h>

using testsupport::TempFolder;
using testsupport::WriteAll;

namespace {

TEST(PlayerCommand, ReadsFilesStreamsAndLinksAndRefusesTheRest) {
  TempFolder dir;
  const QString ca = dir.file("ca.pem");
  WriteAll(ca, "-----BEGIN CERTIFICATE-----\n");
  struct TCase {
    QStringList Args;
    QString File;
    bool IsStream;
    TStreamChoice Stream;
    const char *Error;  // part of the one-line error; nullptr when the command is fine
  };
  const TCase cases[] = {
      {{}, "", false, {}, nullptr},
      {{"/x/m.ICM"}, "/x/m.ICM", false, {}, nullptr},
      {{"--stream", "rooms/m1.icm", "--host", "h", "--port", "9000", "--domain", "d"},
       "",
       true,
       {"h", 9000, "d", "rooms/m1.icm"},
       nullptr},
      {{"corvella://rec.example:8080/rooms/m%201?domain=corp"},
       "",
       true,
       {"rec.example", 8080, "corp", "rooms/m 1"},
       nullptr},
      {{"--stream", "m", "--host", "h", "--port", "443", "--tls", "--ca-file", ca},
       "",
       true,
       {"h", 443, "", "m", true},
       nullptr},
      {{"CORVELLAS://rec.example:8443/rooms/m?domain=corp", "--insecure"},
       "",
       true,
       {"rec.example", 8443, "corp", "rooms/m", true},
       nullptr},
      {{"--ca-file", ca, "--insecure"}, "", false, {}, nullptr},  // for streams chosen later
      {{"--stream", "m", "--host", "h"}, "", false, {}, "--stream needs --host and --port"},
      {{"--tls", "--host", "h", "--port", "1"}, "", false, {}, "--stream needs"},
      {{"--stream", "m", "--host", "h", "--port", "1", "--insecure"}, "", false, {}, "for TLS"},
      {{"corvella://h:1/m", "--ca-file", ca}, "", false, {}, "for TLS streams"},
      {{"corvellas://h:1/m", "--tls"}, "", false, {}, "exclude"},
      {{"corvellas://h:1/m", "--ca-file", dir.file("none.pem")}, "", false, {}, "cannot be read"},
      {{"--stream", "m", "--host", "h", "--port", "0"}, "", false, {}, "--port"},
      {{"--stream", "m", "--host", "h", "--port", "http"}, "", false, {}, "--port"},
      {{"a.icm", "b.icm"}, "", false, {}, "at most one"},
      {{"a.icm", "--stream", "m", "--host", "h", "--port", "1"}, "", false, {}, "exclude"},
      {{"corvella://h/m"}, "", false, {}, "no port"},
      {{"corvella://h:80/"}, "", false, {}, "no stream"},
      {{"--bogus"}, "", false, {}, "bogus"},
  };
  for (const TCase &c : cases) {
    SCOPED_TRACE(c.Args.join(' ').toStdString());
    const TPlayerCommand cmd = ParsePlayerCommand(QStringList{"corvella-player"} + c.Args);
    if (c.Error) {
      EXPECT_TRUE(cmd.Error.contains(c.Error)) << cmd.Error.toStdString();
      EXPECT_FALSE(cmd.Error.contains('\n'));
      continue;
    }
    EXPECT_TRUE(cmd.Error.isEmpty()) << cmd.Error.toStdString();
    EXPECT_EQ(cmd.File, c.File);
    EXPECT_EQ(cmd.IsStream, c.IsStream);
    EXPECT_EQ(cmd.Insecure, c.Args.contains("--insecure"));
    EXPECT_EQ(cmd.CaFile, c.Args.contains("--ca-file") ? ca : QString());
    if (c.IsStream) {
      EXPECT_TRUE(cmd.Stream == c.Stream) << cmd.Stream.StreamName.toStdString();
    }
  }
  EXPECT_TRUE(ParsePlayerCommand({"p", "--help"}).Help);
  EXPECT_TRUE(ParsePlayerCommand({"p", "--version"}).Version);
  EXPECT_TRUE(PlayerHelpText().startsWith("Usage: corvella-player [options]"));
  EXPECT_TRUE(PlayerHelpText().contains("--stream"));
  EXPECT_TRUE(PlayerHelpText().contains("corvellas://"));
}

TEST(PlayerCommand, TakesOneOfTheSpeedsOffered) {
  const std::pair<const char *, double> cases[] = {
      {"2", 2},     {"1.5x", 1.5}, {"0.5", 0.5}, {"3.0", 3},   {"0.75X", 0.75},
      {"4", 0},     {"0.25", 0},   {"1.1", 0},   {"fast", 0},  {"", 0},
  };
  for (const auto &[text, speed] : cases) {
    SCOPED_TRACE(text);
    const TPlayerCommand cmd = ParsePlayerCommand({"corvella-player", "--speed", text, "m.icm"});
    EXPECT_EQ(cmd.Speed, speed);
    if (speed == 0) {
      EXPECT_TRUE(cmd.Error.startsWith("--speed: expected 0.5, 0.75")) << cmd.Error.toStdString();
    } else {
      EXPECT_TRUE(cmd.Error.isEmpty());
      EXPECT_EQ(cmd.File, "m.icm");
    }
  }
  EXPECT_EQ(ParsePlayerCommand({"corvella-player", "m.icm"}).Speed, 0);
  EXPECT_TRUE(PlayerHelpText().contains("--speed <X>"));
}

TEST(StreamHistory, NewestFirstOnceEachAndBounded) {
  TempFolder dir;
  const QString file = dir.file("sub/streams.json");
  EXPECT_TRUE(LoadStreamHistory(file).isEmpty());
  // The same stream over TLS is another choice, remembered as such.
  const TStreamChoice a{"h", 1, "d", "a"}, b{"h", 1, "d", "b"}, bTls{"h", 1, "d", "b", true};
  ASSERT_TRUE(RememberStream(a, file));
  ASSERT_TRUE(RememberStream(bTls, file));
  ASSERT_TRUE(RememberStream(b, file));
  ASSERT_TRUE(RememberStream(a, file));
  EXPECT_EQ(LoadStreamHistory(file), (QList<TStreamChoice>{a, b, bTls}));
  for (int i = 0; i < kMaxStreamHistory + 5; ++i)
    RememberStream({"h", 2, "", QString("s%1").arg(i)}, file);
  const QList<TStreamChoice> list = LoadStreamHistory(file);
  ASSERT_EQ(list.size(), kMaxStreamHistory);
  EXPECT_EQ(list.front().StreamName, QString("s%1").arg(kMaxStreamHistory + 4));

  // A damaged file is no history, and the next choice replaces it.
  WriteAll(file, "{ not json");
  EXPECT_TRUE(LoadStreamHistory(file).isEmpty());
  ASSERT_TRUE(RememberStream(a, file));
  EXPECT_EQ(LoadStreamHistory(file), QList<TStreamChoice>{a});
}

}  // namespace
