// Eight views fed a recording's records as fast as the window thread can read them, while views
// are stopped, restarted and destroyed at random moments. Nothing may hang or leak; the sanitizer
// builds check the threads' sharing.
#include "reader/cv_reader.h"
#include "recwriter/recording_writer.h"
#include "render/fr_player.h"
#include "support/test_support.h"

#include "view_test_support.h"

#include <QRandomGenerator>

#include <gtest/gtest.h>

#include <array>

namespace {

using namespace viewtest;

constexpr int kViews = 8;

QString Nick(int AIndex) { return QString("p%1").arg(AIndex); }

// Every participant: a full image every ten images, tiles in between, a cursor record after
// each image.
void WriteRecording(const QString &ABase) {
  TRecordingWriter rec;
  QList<QByteArray> fulls, tiles;
  for (int c = 0; c < 4; ++c) {
    const QColor colour = QColor::fromHsv(c * 90, 200, 220);
    fulls << Jpeg(Halves(240, 160, colour, colour.darker()));
    tiles << Jpeg(Solid(48, 32, colour.lighter()));
  }
  quint32 tick = 0;
  for (int image = 0; image < 40; ++image) {
    for (int p = 0; p < kViews; ++p) {
      const QByteArray nick = Nick(p).toLatin1();
      if (image % 10 == 0)
        rec.FullScreen(tick, nick, 240, 160, fulls[(image / 10 + p) % 4]);
      else
        rec.Tile(tick, nick, 240, 160, (image * 13) % 192, (image * 7) % 128, 48, 32,
                 tiles[(image + p) % 4]);
      rec.Index().Cursor(tick + 1, (image * 11) % 240, (image * 5) % 160, image % 23, nick);
      tick += 5;
    }
  }
  rec.Index().End(tick);
  rec.SetVoice(QByteArray());
  ASSERT_TRUE(rec.Save(ABase));
}

using ViewStressTest = ViewTest;

TEST_F(ViewStressTest, ViewsStoppedRestartedAndDestroyedWhileFlooded) {
  testsupport::TempFolder folder;
  const QString base = folder.file("stress");
  WriteRecording(base);
  TCVReader reader;
  ASSERT_TRUE(reader.OpenLocal(base + ".icm")) << reader.OpenError().toStdString();

  QWidget window;
  window.resize(800, 400);
  std::array<std::unique_ptr<TFR_Player>, kViews> views;
  const auto create = [&](int AIndex) {
    views[size_t(AIndex)] = std::make_unique<TFR_Player>(&window, Nick(AIndex));
    views[size_t(AIndex)]->setGeometry((AIndex % 4) * 200, (AIndex / 4) * 200, 200, 200);
    views[size_t(AIndex)]->show();
    views[size_t(AIndex)]->DirectResize();
    views[size_t(AIndex)]->Start();
  };
  for (int i = 0; i < kViews; ++i) create(i);
  window.show();

  QRandomGenerator random(20240611);
  quint64 applied = 0;
  int stops = 0, starts = 0, destroys = 0;
  ASSERT_TRUE(reader.FirstScreen());
  const auto until = std::chrono::steady_clock::now() + 4s;
  for (int fed = 0; std::chrono::steady_clock::now() < until; ++fed) {
    if (!reader.Frame()) reader.MoveFrame(0);
    std::unique_ptr<TFrameItem> record = reader.ReadFrame();
    reader.NextFrame();
    ASSERT_NE(record, nullptr);
    const int owner = record->NickName().mid(1).toInt();
    if (views[size_t(owner)]) views[size_t(owner)]->FramePut(std::move(record));
    // Serve the paint threads now and then, as a busy window thread does.
    if (fed % 4 == 0) QCoreApplication::processEvents();
    if (random.bounded(40) != 0) continue;
    const int v = int(random.bounded(kViews));
    TFR_Player *view = views[size_t(v)].get();
    switch (random.bounded(3)) {
      case 0:
        if (view) {
          view->Stop();
          ++stops;
        }
        break;
      case 1:
        if (view) {
          view->Start();
          ++starts;
        } else {
          create(v);
        }
        break;
      default:
        if (view) {
          applied += view->AppliedCount();
          views[size_t(v)].reset();
          ++destroys;
        }
        break;
    }
  }
  for (auto &view : views)
    if (view) {
      applied += view->AppliedCount();
      view.reset();
    }
  EXPECT_GT(stops, 5);
  EXPECT_GT(starts, 5);
  EXPECT_GT(destroys, 5);
  EXPECT_GT(applied, 50u);
}

}  // namespace
