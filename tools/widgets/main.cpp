// corvella-widgets: a gallery of the player's widgets for people to look at: participants' views
// playing a recording with their cursors, the seek and volume bars with the drag hint, and every
// cursor kind at full and half size. See --help.
#include "cursor_sheet.h"
#include "meeting_generator.h"

#include "common/version.h"
#include "reader/cv_reader.h"
#include "render/fr_player.h"
#include "widgets/frm_trackbar.h"
#include "widgets/time_text.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QElapsedTimer>
#include <QHBoxLayout>
#include <QLabel>
#include <QScreen>
#include <QTemporaryDir>
#include <QTimer>
#include <QVBoxLayout>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>

namespace {

const char *const kUsage =
    "Shows the player's widgets: every participant's view playing a recording (the first one\n"
    "large, the others as thumbnails; a view's title-bar button swaps it with the large one),\n"
    "the seek bar, the volume bar, a disabled bar, and the 23 cursor kinds at 100 % and 50 % on\n"
    "light and dark ground. Without FILE it plays a synthetic meeting written for the occasion.\n"
    "\n"
    "With --screenshot it feeds the records before the chosen time, waits until every view has\n"
    "shown them, opens the seek bar's drag hint, writes a PNG of the window and ends.\n"
    "\n"
    "Exit status: 0 done, 1 the recording does not open or the picture cannot be written,\n"
    "2 usage.";

constexpr int kThumbWidth = 185;

[[noreturn]] void Fail(int ACode, const QString &AMessage) {
  std::fprintf(stderr, "corvella-widgets: %s\n", qPrintable(AMessage));
  std::exit(ACode);
}

class TGallery : public QWidget {
 public:
  explicit TGallery(TCVReader &AReader) : FReader(AReader) {
    setWindowTitle(QStringLiteral("CorvellaPlayer widgets"));
    setAutoFillBackground(true);
    QPalette dark = palette();
    dark.setColor(QPalette::Window, QColor(0x1E, 0x1E, 0x1E));
    dark.setColor(QPalette::WindowText, Qt::white);
    setPalette(dark);

    FMainArea = new QWidget(this);
    FMainArea->setMinimumSize(640, 400);
    FThumbs = new QWidget(this);
    FThumbs->setFixedWidth(kThumbWidth);
    auto *views = new QHBoxLayout;
    views->setSpacing(4);
    views->addWidget(FMainArea, 1);
    views->addWidget(FThumbs);

    FTime = new QLabel(this);
    FTrack = new TFRM_TrackBar(this);
    FTrack->setFixedHeight(16);
    FTrack->SetIsTimeHint(true);
    FTrack->SetMaxValue(int32_t(FReader.PlayLength()));
    FTrack->SetOnMoveTrack([this](TFRM_TrackBar *, int32_t AValue) { Seek(quint32(AValue)); });
    FVolume = new TFRM_TrackBar(this);
    FVolume->setFixedSize(140, 16);
    FVolume->InitTrack(QColor(0xC0, 0xC0, 0xC0), QColor(0xC0, 0xC0, 0xC0), QColor(0xC0, 0xC0, 0xC0),
                       TFRM_TrackBar::kGrapColor, 100);
    FVolume->SetReadValue(100);
    FVolume->SetIsValueHint(true);
    FVolume->SetPlayValue(60);
    FVolume->SetOnMoveTrack(
        [](TFRM_TrackBar *ASender, int32_t AValue) { ASender->SetPlayValue(AValue); });
    auto *controls = new QHBoxLayout;
    controls->addWidget(FTime);
    controls->addWidget(FTrack, 1);
    controls->addWidget(new QLabel(QStringLiteral("Volume"), this));
    controls->addWidget(FVolume);

    auto *disabled = new TFRM_TrackBar(this);
    disabled->setFixedHeight(16);
    disabled->SetMaxValue(100);
    disabled->SetReadValue(70);
    disabled->SetPlayValue(40);
    disabled->SetEnableAll(false);
    auto *disabledRow = new QHBoxLayout;
    disabledRow->addWidget(new QLabel(QStringLiteral("Disabled bar"), this));
    disabledRow->addWidget(disabled, 1);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(6, 6, 6, 6);
    layout->addLayout(views, 1);
    layout->addLayout(controls);
    layout->addLayout(disabledRow);
    layout->addWidget(new TCursorSheet(this));
    resize(1000, 800);
  }

  ~TGallery() override {
    // Views first: their paint threads end before anything they use goes.
    for (auto &[nick, view] : FViews) delete view;
  }

  // Composes every participant's screen as of AAt; ALive plays on from there.
  void PlayFrom(quint32 AAt, bool ALive) {
    FClock.start();
    Seek(AAt);
    if (ALive) {
      connect(&FTick, &QTimer::timeout, this, [this] { Tick(); });
      FTick.start(5);
    }
  }

  // Every view has shown all it was given.
  bool Settled() const {
    for (const auto &[nick, view] : FViews)
      if (view->QueueGap() > 0) return false;
    return true;
  }

  // Opens the seek bar's drag hint over its grip, as a drag would.
  void ShowTrackHint() {
    const QPoint grip = FTrack->TrackGrap()->mapToGlobal(QPoint(FTrack->GrapWidth() / 2, -26));
    FTrack->TrackHintWnd()->ActivateHint(QRect(grip + QPoint(10, 0), QSize()),
                                         TimeText(FTrack->PlayValue()));
  }

 private:
  TFR_Player *PlayerOfNick(const QString &ANick) {
    if (ANick.trimmed().isEmpty()) return nullptr;
    if (auto it = FViews.find(ANick); it != FViews.end()) return it->second;
    auto *view = new TFR_Player(FMainArea, ANick);
    view->SetOnChangeParent([this](TFR_Player *ASender) { SwapWithMain(ASender); });
    FViews[ANick] = view;
    if (!FMain) {
      FMain = view;
    } else {
      view->setParent(FThumbs);
      FThumbList.push_back(view);
    }
    view->show();
    view->Start();
    Arrange();
    return view;
  }

  void SwapWithMain(TFR_Player *AView) {
    if (AView == FMain) return;
    std::replace(FThumbList.begin(), FThumbList.end(), AView, FMain);
    FMain->setParent(FThumbs);
    FMain->show();
    AView->setParent(FMainArea);
    AView->show();
    FMain = AView;
    Arrange();
  }

  void Arrange() {
    if (FMain) {
      FMain->SetIsMax(true);
      FMain->SetIsSizeNS(false);
      FMain->setGeometry(FMainArea->rect());
      FMain->DirectResize();
    }
    int top = 0;
    for (TFR_Player *view : FThumbList) {
      view->SetIsMax(false);
      view->SetIsSizeNS(true);
      view->setGeometry(0, top, kThumbWidth,
                        kThumbWidth * 3 / 4 + view->TitlePanel()->height() + 2);
      view->DirectResize();
      top += view->height() + 10;
    }
  }

  void resizeEvent(QResizeEvent *AEvent) override {
    QWidget::resizeEvent(AEvent);
    QTimer::singleShot(0, this, [this] { Arrange(); });
  }

  // Recomposes every view as of play time AAt, as the player does after a seek, and hands each
  // its last screen and cursor records before AAt, so that it lays the screen out and shows the
  // mouse without a backlog to work through.
  void Seek(quint32 AAt) {
    const int index = FReader.FrameOfPlayTime(AAt);
    const TFrameList &frames = FReader.FrameList();
    std::map<QString, int> lastScreen, lastCursor;
    for (int i = 0; i <= index; ++i) {
      const TFrameItem *item = frames[size_t(i)].get();
      if (dynamic_cast<const TScreenItem *>(item)) {
        PlayerOfNick(item->NickName());
        lastScreen[item->NickName()] = i;
      } else if (dynamic_cast<const TControlItem *>(item)) {
        lastCursor[item->NickName()] = i;
      }
    }
    for (const auto &[nick, view] : FViews) {
      view->BeginUpdate();
      view->FrameClear();
      if (index >= 0) {
        std::unique_ptr<QImage> full = FReader.MakeFullScreen(nick, index, -1, 60000);
        view->AssignFullScreen(full.get());
      }
      view->EndUpdate();
      for (const auto *last : {&lastScreen, &lastCursor}) {
        if (auto it = last->find(nick); it != last->end() && FReader.MoveFrame(it->second))
          view->FramePut(FReader.ReadFrame());
      }
    }
    FReader.MoveFrame(index + 1);
    FStart = AAt;
    FClock.restart();
    Show(AAt);
  }

  void Show(quint32 AAt) {
    FTrack->SetPlayValue(int32_t(AAt));
    FTime->setText(TimeText(AAt) + "/" + TimeText(FReader.PlayLength()));
  }

  void FeedUntil(quint32 AAt) {
    while (FReader.Frame() && FReader.PlayTime() <= AAt) {
      std::unique_ptr<TFrameItem> record = FReader.ReadFrame();
      FReader.NextFrame();
      if (!record || dynamic_cast<TMemberItem *>(record.get())) continue;
      if (TFR_Player *view = PlayerOfNick(record->NickName())) view->FramePut(std::move(record));
    }
    Show(AAt);
  }

  void Tick() {
    const quint32 now = FStart + quint32(FClock.elapsed());
    if (now >= FReader.PlayLength()) {
      Seek(0);
      return;
    }
    FeedUntil(now);
  }

  TCVReader &FReader;
  QWidget *FMainArea;
  QWidget *FThumbs;
  QLabel *FTime;
  TFRM_TrackBar *FTrack;
  TFRM_TrackBar *FVolume;
  std::map<QString, TFR_Player *> FViews;
  TFR_Player *FMain = nullptr;
  std::vector<TFR_Player *> FThumbList;
  QTimer FTick;
  QElapsedTimer FClock;
  quint32 FStart = 0;
};

}  // namespace

int main(int argc, char **argv) {
  // A screenshot needs no desktop: without one it is drawn off screen.
  bool screenshot = false;
  for (int i = 1; i < argc; ++i) screenshot |= QByteArray(argv[i]).startsWith("--screenshot");
  if (screenshot && qEnvironmentVariableIsEmpty("DISPLAY") &&
      qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") &&
      qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
    qputenv("QT_QPA_PLATFORM", "offscreen");

  // The platform's remarks and the views' log lines would only bury the tool's own messages.
  qInstallMessageHandler([](QtMsgType AType, const QMessageLogContext &, const QString &AText) {
    if (AType == QtCriticalMsg || AType == QtFatalMsg)
      std::fprintf(stderr, "%s\n", qPrintable(AText));
  });
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("corvella-widgets"));
  QApplication::setApplicationVersion(kCorvellaVersion);

  QCommandLineParser parser;
  parser.setApplicationDescription(QString::fromLatin1(kUsage));
  const QCommandLineOption help({"h", "help"}, "Show this help and exit.");
  parser.addOption(help);
  const QCommandLineOption version = parser.addVersionOption();
  parser.addOptions({
      {"at", "Play time in seconds to start at (default 25).", "seconds"},
      {"screenshot", "Write a PNG of the gallery at that time to FILE and end.", "FILE"},
  });
  parser.addPositionalArgument("FILE", "A recording (BASE.icm, .screen or .voice); optional.");
  if (!parser.parse(QCoreApplication::arguments())) Fail(2, parser.errorText());
  if (parser.isSet(version)) parser.showVersion();
  if (parser.isSet(help)) {
    std::printf("%s", qPrintable(parser.helpText()));
    return 0;
  }
  const QStringList files = parser.positionalArguments();
  if (files.size() > 1) Fail(2, "expected at most one recording file (see --help)");
  double at = 25;
  if (parser.isSet("at")) {
    bool ok = false;
    at = parser.value("at").toDouble(&ok);
    if (!ok || !(at >= 0 && at <= 86400))
      Fail(2, QString("--at: expected seconds from 0 to 86400, got '%1'").arg(parser.value("at")));
  }

  QTemporaryDir demoFolder;
  QString fileName;
  if (files.isEmpty()) {
    TMeetingOptions options;
    options.OutputBase = demoFolder.filePath(QStringLiteral("demo"));
    options.Participants = 3;
    options.MobileIndex = 3;
    options.DurationMs = 60000;
    options.Room = QStringLiteral("Widget gallery");
    TMeetingSummary summary;
    QString error;
    if (!demoFolder.isValid() || !WriteMeeting(options, summary, error))
      Fail(1, QString("the demo recording cannot be written: %1").arg(error));
    fileName = options.OutputBase + ".icm";
  } else {
    fileName = files.first();
  }

  TCVReader reader;
  if (!reader.OpenLocal(fileName)) Fail(1, reader.OpenError());
  const quint32 start = std::min(quint32(at * 1000), reader.PlayLength());

  TGallery gallery(reader);
  gallery.show();
  gallery.PlayFrom(start, !parser.isSet("screenshot"));
  if (!parser.isSet("screenshot")) return app.exec();

  // Wait until every view has applied what it was given and painted it.
  QElapsedTimer waited;
  waited.start();
  while (!gallery.Settled() && waited.elapsed() < 20000)
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  gallery.ShowTrackHint();
  QElapsedTimer settle;
  settle.start();
  while (settle.elapsed() < 300) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  const QRect place = gallery.frameGeometry();
  QImage shot = gallery.screen()
                    ->grabWindow(0, place.x(), place.y(), place.width(), place.height())
                    .toImage();
  if (shot.isNull() || !shot.save(parser.value("screenshot"), "PNG"))
    Fail(1, QString("%1: cannot be written").arg(parser.value("screenshot")));
  return 0;
}
