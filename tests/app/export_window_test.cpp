// The window's export: the dialog's fields read as corvella-export reads its options, an export
// on the worker thread while the window goes on playing, and Cancel or closing the window
// leaving no file behind.
#include "app_test_support.h"

#include "../export/export_test_support.h"
#include "app/export_dialog.h"

#include <QComboBox>
#include <QJsonArray>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>

using namespace apptest;
using namespace exporttest;

namespace {

class ExportWindow : public WindowTest {
 protected:
  // The demo recording (one participant, 320x180 screens) of ASeconds, opened and playing.
  QString OpenDemo(int ASeconds) {
    const QString rec = MakeDemo(FDir.path(), "demo",
                                 {"--participants", "1", "--duration", QString::number(ASeconds),
                                  "--size", "320x180"});
    EXPECT_FALSE(rec.isEmpty());
    OpenAndPlay(rec);
    return rec;
  }
  // Ctrl+E, as the user presses it.
  TExportDialog *PressCtrlE() {
    if (!FWindow->isVisible()) {
      FWindow->show();
      EXPECT_TRUE(QTest::qWaitForWindowExposed(FWindow.get()));
    }
    QTest::keyClick(FWindow.get(), Qt::Key_E, Qt::ControlModifier);
    return FWindow->ExportDialog();
  }
  void Fill(TExportDialog &ADialog, const QString &AFile, const QString &ASize,
            const QString &AFrom, const QString &ATo) {
    ADialog.FileEdit()->setText(AFile);
    ADialog.SizeBox()->setEditText(ASize);
    ADialog.FromEdit()->setText(AFrom);
    ADialog.ToEdit()->setText(ATo);
  }
};

TEST_F(ExportWindow, ExportsAPartWhileTheRecordingGoesOnPlaying) {
  const QString rec = OpenDemo(4);
  TExportDialog *dialog = PressCtrlE();
  ASSERT_NE(dialog, nullptr);
  EXPECT_TRUE(dialog->isVisible());
  // Proposed beside the recording, named after it.
  EXPECT_EQ(dialog->FileEdit()->text(), FDir.file("demo.mp4"));
  EXPECT_EQ(dialog->ToEdit()->placeholderText(), "0:04");

  const QString out = FDir.file("part.webm");
  Fill(*dialog, out, "320x180", "1", "0:02.5");
  dialog->LayoutBox()->setCurrentIndex(dialog->LayoutBox()->findData(int(vtMain)));
  int progressEvents = 0;
  int lastPermille = -1;
  bool monotonic = true;
  QObject::connect(dialog->Progress(), &QProgressBar::valueChanged, [&](int AValue) {
    ++progressEvents;
    monotonic = monotonic && AValue >= lastPermille;
    lastPermille = AValue;
  });
  ASSERT_TRUE(dialog->StartExport(false)) << dialog->StatusLabel()->text().toStdString();
  EXPECT_FALSE(dialog->FileEdit()->isEnabled());
  EXPECT_EQ(dialog->CloseButton()->text(), "Cancel");

  // The window's clock runs on while the export works.
  const int before = FWindow->Reader()->FrameIndex();
  quint32 at = 0;
  ASSERT_TRUE(PumpUntil(
      [&] {
        at += 5;
        TickAt(at);
        return !dialog->Running();
      },
      60000));
  EXPECT_GT(FWindow->Reader()->FrameIndex(), before);
  EXPECT_EQ(FWindow->PlayState(), psPlay);

  EXPECT_TRUE(dialog->StatusLabel()->text().startsWith("Exported 0:01.500 to"))
      << dialog->StatusLabel()->text().toStdString();
  EXPECT_EQ(dialog->Progress()->value(), 1000);
  EXPECT_GT(progressEvents, 0);
  EXPECT_TRUE(monotonic);
  EXPECT_TRUE(dialog->FileEdit()->isEnabled());
  EXPECT_EQ(dialog->CloseButton()->text(), "Close");
  const QJsonObject probe = Probe(out);
  const QJsonObject video = StreamOf(probe, "video");
  EXPECT_EQ(video.value("codec_name").toString(), "vp9");
  EXPECT_EQ(video.value("width").toInt(), 320);
  EXPECT_NEAR(probe.value("format").toObject().value("duration").toString().toDouble(), 1.5, 0.1);
}

TEST_F(ExportWindow, CancelAndClosingTheWindowLeaveNoFileBehind) {
  OpenDemo(30);
  const QStringList recording = FolderEntries(FDir.path());
  TExportDialog *dialog = PressCtrlE();
  ASSERT_NE(dialog, nullptr);
  // Large and slow enough to be cancelled on the way.
  Fill(*dialog, FDir.file("cancelled.mp4"), "1920x1080", "", "");
  ASSERT_TRUE(dialog->StartExport(false));
  ASSERT_TRUE(PumpUntil([&] { return dialog->Progress()->value() > 0 || !dialog->Running(); }));
  ASSERT_TRUE(dialog->Running()) << "finished before it could be cancelled";
  QTest::mouseClick(dialog->CloseButton(), Qt::LeftButton);
  ASSERT_TRUE(PumpUntil([&] { return !dialog->Running(); }));
  EXPECT_EQ(dialog->Job()->Status(), esCancelled);
  EXPECT_EQ(dialog->StatusLabel()->text(), "Cancelled; no file was written.");
  EXPECT_EQ(FolderEntries(FDir.path()), recording);

  // Closing the window in the middle of an export.
  ASSERT_TRUE(dialog->StartExport(false));
  ASSERT_TRUE(PumpUntil([&] { return dialog->Progress()->value() > 0; }));
  FWindow.reset();
  EXPECT_EQ(FolderEntries(FDir.path()), recording);
}

TEST_F(ExportWindow, FieldsThatCannotBeExportedAreNamedAndNothingStarts) {
  // Nothing open: Ctrl+E says so in the title bar.
  EXPECT_EQ(PressCtrlE(), nullptr);
  EXPECT_EQ(FWindow->TitleLabel()->text(), "Open a recording to export it");

  OpenDemo(2);
  TExportDialog *dialog = PressCtrlE();
  ASSERT_NE(dialog, nullptr);
  const struct {
    QString File, Size, From, To, Says;
  } cases[] = {
      {"a.mp4", "1281x720", "", "", "Size:"},
      {"a.mp4", "big", "", "", "Size:"},
      {"a.mp4", "640x360", "ten", "", "Part:"},
      {"a.mp4", "640x360", "", "1:75", "Part:"},
      {"a.avi", "640x360", "", "", "unknown kind of video file"},
      {"", "640x360", "", "", "no output file"},
      {"a.mp4", "640x360", "0:02", "0:01", "Cannot export:"},
      {"missing/a.mp4", "640x360", "", "", "Cannot export:"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(QString("%1 %2 %3 %4").arg(c.File, c.Size, c.From, c.To).toStdString());
    Fill(*dialog, c.File.isEmpty() ? "" : FDir.file(c.File), c.Size, c.From, c.To);
    const bool started = dialog->StartExport(false);
    if (started) PumpUntil([&] { return !dialog->Running(); });
    EXPECT_TRUE(dialog->StatusLabel()->text().contains(c.Says))
        << dialog->StatusLabel()->text().toStdString();
  }
  EXPECT_FALSE(QFileInfo::exists(FDir.file("a.mp4")));
}

}  // namespace
