// corvella-widgets, run as a user would.
#include "support/test_support.h"

#include <QImage>

#include <gtest/gtest.h>

namespace {

using testsupport::RunTool;

TEST(Gallery, HelpAndBadInput) {
  const auto help = RunTool("corvella-widgets", {"--help"});
  EXPECT_EQ(help.ExitCode, 0);
  EXPECT_TRUE(help.Out.contains("--screenshot")) << help.Out.constData();
  struct {
    QStringList Args;
    const char *Message;
  } cases[] = {
      {{"--frobnicate"}, "frobnicate"},
      {{"--at", "soon", "--screenshot", "x.png"}, "--at"},
      {{"a.icm", "b.icm", "--screenshot", "x.png"}, "at most one"},
      {{"/nonexistent/meeting.icm", "--screenshot", "x.png"}, "meeting"},
  };
  for (const auto &c : cases) {
    const auto run = RunTool("corvella-widgets", c.Args);
    EXPECT_NE(run.ExitCode, 0) << c.Args.join(' ').toStdString();
    EXPECT_TRUE(run.Err.startsWith("corvella-widgets: ")) << run.Err.constData();
    EXPECT_TRUE(run.Err.contains(c.Message)) << run.Err.constData();
  }
}

TEST(Gallery, ScreenshotOfTheDemoMeeting) {
  testsupport::TempFolder folder;
  const QString shot = folder.file("widgets.png");
  const auto run = RunTool("corvella-widgets", {"--screenshot", shot, "--at", "12"});
  ASSERT_EQ(run.ExitCode, 0) << run.Err.constData();
  const QImage image(shot);
  ASSERT_FALSE(image.isNull());
  EXPECT_GE(image.width(), 900);
  EXPECT_GE(image.height(), 600);
}

}  // namespace
