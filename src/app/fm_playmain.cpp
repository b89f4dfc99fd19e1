// The window itself: start-up and shutdown, its controls and their layout, opening recordings,
// the views' places, the volume, moving and sizing the frameless window.
#include "app/fm_playmain.h"

#include "app/app_icons.h"
#include "app/player_state.h"
#include "app/start_page.h"
#include "app/stream_dialog.h"
#include "common/cv_log.h"
#include "config/config.h"
#include "voice/time_stretcher.h"
#include "widgets/elided_label.h"
#include "widgets/fading_notice.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QCloseEvent>
#include <QCursor>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QFrame>
#include <QHeaderView>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSettings>
#include <QSplitter>
#include <QTimer>
#include <QToolButton>
#include <QTreeView>
#include <QVBoxLayout>
#include <QWindow>

#include <algorithm>
#include <cmath>
#include <chrono>

namespace {

// Colours and sizes of the window's design.
const QColor kWindowColor(0x1E, 0x1E, 0x1E);
const QColor kPanelColor(0x3A, 0x37, 0x4D);
constexpr int kTitleHeight = 23;
constexpr int kControlHeight = 36;
constexpr int kThumbWidth = 185;
constexpr QSize kDesignSize(971, 491);
// Rows above and below the seek and volume tracks that take the mouse as the tracks do.
constexpr int kBarHitMargin = 2;
// The volume bar's groove, darker than its level.
const QColor kVolumeGroove(0x60, 0x60, 0x60);
// Properties of a thumbnail: the height the column gave it, and whether the user dragged it to
// another one (which it keeps until the column itself is resized).
const char *const kColumnHeight = "CorvellaColumnHeight";
const char *const kUserSized = "CorvellaUserSized";

// The listed speed nearest to ASpeed.
double NearestSpeed(double ASpeed) {
  double best = 1.0;
  for (double s : TTimeStretcher::kSpeeds)
    if (std::abs(s - ASpeed) < std::abs(best - ASpeed)) best = s;
  return best;
}

// "1.25×": the speed as people say it.
QString SpeedText(double ASpeed) { return QString::number(ASpeed, 'g', 3) + QChar(0x00D7); }

QFrame *Panel(QWidget *AParent, const QColor &AColor) {
  auto *panel = new QFrame(AParent);
  panel->setAutoFillBackground(true);
  QPalette p = panel->palette();
  p.setColor(QPalette::Window, AColor);
  panel->setPalette(p);
  return panel;
}

template <class TLabel = QLabel>
TLabel *WhiteLabel(QWidget *AParent, int APixelSize, const QString &AText) {
  auto *label = new TLabel(AText, AParent);
  QFont f = label->font();
  f.setPixelSize(APixelSize);
  label->setFont(f);
  QPalette p = label->palette();
  p.setColor(QPalette::WindowText, Qt::white);
  label->setPalette(p);
  return label;
}

}  // namespace

TFM_PlayMain::TFM_PlayMain(QWidget *AParent)
    : QWidget(AParent, Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint) {
  setObjectName("FM_PlayMain");
  FTickCount = [] {
    return quint32(std::chrono::duration_cast<std::chrono::milliseconds>(
                       std::chrono::steady_clock::now().time_since_epoch())
                       .count());
  };
  TConfig::LoadFromFile();
  FPlayerIndex = 0;

  FStreamIndex = std::make_unique<TStreamClient2>();
  FStreamScreen = std::make_unique<TStreamClient2>();
  FStreamVoice = std::make_unique<TStreamClient2>();
  for (TStreamClient2 *client : {FStreamIndex.get(), FStreamScreen.get(), FStreamVoice.get()}) {
    client->SetOnStreamDownload(
        [this](TStreamClient2 *ASender, qint64 APosition, qint64 ASize, const char *AData) {
          StreamDownload(ASender, APosition, ASize, AData);
        });
    client->SetOnStreamEof([this](TStreamClient2 *ASender) { StreamEof(ASender); });
    client->SetOnStreamError(
        [this](TStreamClient2 *ASender, TTransferError AError, const QString &AMessage) {
          StreamError(ASender, AError, AMessage);
        });
    client->SetOnStateChange([this](TStreamClient2 *ASender) { StreamStateChange(ASender); });
    client->SetOnResumePosition(
        [this](TStreamClient2 *ASender) { return StreamResumePosition(ASender); });
    client->SetReconnect(true);
  }

  FStreamProbe = std::make_unique<TStreamClient2>();
  FStreamProbe->SetOnStateChange([this](TStreamClient2 *) { ProbeStateChange(); });

  FReader = std::make_unique<TCVReader>();
  FReader->SetDownloadPath(TConfig::DownloadPath());
  FReader->SetOnReadHeader([this](TCVReader *ASender) { ReaderReadHeader(ASender); });
  FClockSource = std::make_unique<TReaderClockSource>(FReader.get());
  FClock = std::make_unique<TPlayClock>(FClockSource.get());
  FClock->SetOnSound([this](TPlayClock *, bool AAvailable) { ShowSoundAvailable(AAvailable); });

  CreateControls();
  CreateActions();
  CreateExportControls();
  CreateFindControls();
  CreateMenu();

  C_Track->SetOnMoveTrack(
      [this](TFRM_TrackBar *ASender, int32_t AValue) { C_TrackMoveTrack(ASender, AValue); });
  C_Track->SetEnableAll(false);
  C_Track->SetMaxValue(100);
  C_Track->SetPlayValue(0);
  C_Track->SetReadValue(0);
  C_Track->SetIsTimeHint(true);
  // A notch of the wheel over the seek bar is a press of Left or Right.
  C_Track->SetOnWheelTrack(
      [this](TFRM_TrackBar *, int ANotches) { SeekBy(ANotches * kSeekStepMs); });

  C_Volume->SetOnMoveTrack(
      [this](TFRM_TrackBar *ASender, int32_t AValue) { C_VolumeMoveTrack(ASender, AValue); });
  C_Volume->SetEnableAll(true);
  C_Volume->SetMaxValue(100);
  C_Volume->SetReadValue(100);
  // The level is the light part left of the grip, on a darker groove (the read strip, always
  // full, is the groove's colour).
  C_Volume->InitTrack(kVolumeGroove, kVolumeGroove, QColor(0xC0, 0xC0, 0xC0),
                      QColor(0xFF, 0xFF, 0x00), 100);
  C_Volume->SetIsValueHint(true);
  C_Volume->SetValueHintFormat(tr("%1 %"));
  C_Volume->SetPlayValue(60);

  FScreenTimer = std::make_unique<TCVMTimer>();
  FScreenTimer->SetForm(this);
  FScreenTimer->SetMessageID(kPlayTickMessage);

  FTrackPosition = -1;
  FPlayState = psClose;
  ApplyPlayState();
  FCheckStream = 0;
  FClock->SetSpeed(NearestSpeed(RememberedSpeed()), Now());
  ShowSpeed();
  setAcceptDrops(true);
}

TFM_PlayMain::~TFM_PlayMain() {
  setAcceptDrops(false);
  EndFinding();
  for (TStreamClient2 *client : {FStreamIndex.get(), FStreamScreen.get(), FStreamVoice.get()}) {
    if (client->Streaming()) client->StopStream();
    client->Stop();
  }
  FStreamProbe->Stop();
  FStreamProbe.reset();
  FStreamIndex.reset();
  FStreamScreen.reset();
  FStreamVoice.reset();
  if (FPlayState != psClose) CloseRecording();
  CloseAllViews();
  FScreenTimer.reset();
  FReader.reset();
}

void TFM_PlayMain::CreateControls() {
  setAutoFillBackground(true);
  QPalette pal = palette();
  pal.setColor(QPalette::Window, kWindowColor);
  setPalette(pal);
  QFont font = this->font();
  font.setFamily("Tahoma");
  font.setPixelSize(11);
  setFont(font);
  UpdateWindowTitle();
  setWindowIcon(AppIcon());
  resize(kDesignSize);
  setMinimumSize(480, 260);

  auto *outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(0);

  // Title bar: stream choice, title (moves the window), close.
  C_TitlePanel = Panel(this, kPanelColor);
  C_TitlePanel->setFixedHeight(kTitleHeight);
  auto *titleBox = C_TitleBox = new QWidget(this);
  auto *titleOuter = new QVBoxLayout(titleBox);
  titleOuter->setContentsMargins(1, 1, 1, 1);
  titleOuter->addWidget(C_TitlePanel);
  outer->addWidget(titleBox);
  auto *title = new QHBoxLayout(C_TitlePanel);
  title->setContentsMargins(1, 1, 1, 1);
  title->setSpacing(3);
  C_FileSelect = IconButton(C_TitlePanel, "stream", QSize(22, 21), tr("Play a stream…"));
  connect(C_FileSelect, &QToolButton::clicked, this, [this] { C_FileSelectClick(); });
  title->addWidget(C_FileSelect);
  // A long member list is cut with an ellipsis before the close button, whole as a tooltip.
  C_Title = WhiteLabel<TElidedLabel>(C_TitlePanel, 13, tr("Play"));
  C_Title->setObjectName("C_Title");
  C_Title->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  C_Title->setMinimumWidth(10);
  C_Title->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  C_Title->installEventFilter(this);
  title->addWidget(C_Title, 1);
  // Beside the title rather than in it: the title changes with the participants meanwhile.
  C_StreamState = WhiteLabel(C_TitlePanel, 12, QString());
  C_StreamState->setObjectName("C_StreamState");
  C_StreamState->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  {
    QPalette p = C_StreamState->palette();
    p.setColor(QPalette::WindowText, QColor(0xFF, 0xD0, 0x40));
    C_StreamState->setPalette(p);
  }
  C_StreamState->hide();
  title->addWidget(C_StreamState);
  C_Close = IconButton(C_TitlePanel, "close", QSize(20, 16), tr("Close"));
  connect(C_Close, &QToolButton::clicked, this, [this] { C_CloseClick(); });
  title->addWidget(C_Close);

  // Main area: the thumbnail column, a splitter and the main view.
  C_PlayMain = new QWidget(this);
  auto *main = new QHBoxLayout(C_PlayMain);
  main->setContentsMargins(1, 0, 1, 0);
  main->setSpacing(0);
  Splitter1 = new QSplitter(Qt::Horizontal, C_PlayMain);
  Splitter1->setHandleWidth(3);
  Splitter1->setChildrenCollapsible(false);
  Splitter1->setStyleSheet(
      QString("QSplitter::handle { background: %1; }").arg(kPanelColor.name()));
  C_ThumbView = new QScrollArea(Splitter1);
  C_ThumbView->setObjectName("C_ThumbView");
  C_ThumbView->setFrameShape(QFrame::NoFrame);
  C_ThumbView->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  C_ThumbView->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  C_ThumbView->setWidgetResizable(false);
  C_ThumbView->setMinimumWidth(80);
  C_ThumbContent = new QWidget;
  // The column is as dark as the window around it, also where no thumbnail is.
  for (QWidget *w :
       {static_cast<QWidget *>(C_ThumbView), C_ThumbView->viewport(), C_ThumbContent}) {
    QPalette dark = w->palette();
    dark.setColor(QPalette::Window, kWindowColor);
    dark.setColor(QPalette::Base, kWindowColor);
    w->setPalette(dark);
    w->setAutoFillBackground(true);
  }
  C_ThumbContent->setObjectName("C_ThumbContent");
  C_ThumbLayout = new QVBoxLayout(C_ThumbContent);
  C_ThumbLayout->setContentsMargins(0, 0, 0, 0);
  C_ThumbLayout->setSpacing(0);
  C_ThumbLayout->setAlignment(Qt::AlignTop);
  C_ThumbView->setWidget(C_ThumbContent);
  C_ThumbView->installEventFilter(this);
  C_MainView = new QWidget(Splitter1);
  C_MainView->setObjectName("C_MainView");
  auto *mainLayout = new QVBoxLayout(C_MainView);
  mainLayout->setContentsMargins(0, 0, 0, 0);
  Splitter1->addWidget(C_ThumbView);
  Splitter1->addWidget(C_MainView);
  Splitter1->setStretchFactor(0, 0);
  Splitter1->setStretchFactor(1, 1);
  Splitter1->setSizes({kThumbWidth, kDesignSize.width() - kThumbWidth});
  main->addWidget(Splitter1);
  outer->addWidget(C_PlayMain, 1);

  // Control bar: the four buttons, then seek bar, volume and time.
  C_PlayControl = Panel(this, kWindowColor);
  C_PlayControl->setFixedHeight(kControlHeight);
  outer->addWidget(C_PlayControl);
  auto *control = new QHBoxLayout(C_PlayControl);
  control->setContentsMargins(1, 1, 0, 1);
  control->setSpacing(1);
  QFrame *buttons = Panel(C_PlayControl, kPanelColor);
  buttons->setFixedWidth(115);
  control->addWidget(buttons);
  C_Play = IconButton(buttons, "play", QSize(24, 24), tr("Play (Space)"));
  C_Pause = IconButton(buttons, "pause", QSize(24, 24), tr("Pause (Space)"));
  C_Stop = IconButton(buttons, "stop", QSize(24, 24), tr("Stop"));
  C_Open = IconButton(buttons, "open", QSize(24, 24), tr("Open a recording (Ctrl+O)"));
  int x = 3;
  for (QToolButton *b : {C_Play, C_Pause, C_Stop, C_Open}) {
    b->move(x, 5);
    x += 27;
  }
  connect(C_Play, &QToolButton::clicked, this, [this] { C_PlayClick(); });
  connect(C_Pause, &QToolButton::clicked, this, [this] { C_PauseClick(); });
  connect(C_Stop, &QToolButton::clicked, this, [this] { C_StopClick(); });
  connect(C_Open, &QToolButton::clicked, this, [this] { C_OpenClick(); });

  QFrame *state = Panel(C_PlayControl, kPanelColor);
  control->addWidget(state, 1);
  auto *stateLayout = new QVBoxLayout(state);
  stateLayout->setContentsMargins(1, 1, 1, 0);
  stateLayout->setSpacing(0);
  auto *slider = new QWidget(state);
  auto *sliderLayout = new QHBoxLayout(slider);
  // The bars reach kBarHitMargin px above and below the tracks they draw: those rows take the
  // mouse too.
  sliderLayout->setContentsMargins(4, 4 - kBarHitMargin, 0, 2 - kBarHitMargin);
  sliderLayout->setSpacing(0);
  C_Track = new TFRM_TrackBar(slider);
  C_Track->setObjectName("C_Track");
  C_Track->SetHitMargin(kBarHitMargin);
  sliderLayout->addWidget(C_Track, 1);
  sliderLayout->addSpacing(10);
  auto *volumePanel = new QWidget(slider);
  volumePanel->setFixedWidth(157);
  auto *volumeLayout = new QHBoxLayout(volumePanel);
  volumeLayout->setContentsMargins(0, 0, 0, 0);
  volumeLayout->setSpacing(0);
  auto *volumeButton = new QWidget(volumePanel);
  volumeButton->setFixedSize(16, 16);
  C_VolumeOn = IconButton(volumeButton, "volume_on", QSize(16, 16), tr("Sound off (M)"));
  C_VolumeOff = IconButton(volumeButton, "volume_off", QSize(16, 16), tr("Sound on (M)"));
  C_VolumeOff->hide();
  connect(C_VolumeOn, &QToolButton::clicked, this, [this] { C_VolumeOnClick(C_VolumeOn); });
  connect(C_VolumeOff, &QToolButton::clicked, this, [this] { C_VolumeOnClick(C_VolumeOff); });
  volumeLayout->addWidget(volumeButton);
  auto *volumeTrack = new QWidget(volumePanel);
  auto *volumeTrackLayout = new QHBoxLayout(volumeTrack);
  volumeTrackLayout->setContentsMargins(6, 2, 6, 2);
  C_Volume = new TFRM_TrackBar(volumeTrack);
  C_Volume->setObjectName("C_Volume");
  C_Volume->SetHitMargin(kBarHitMargin);
  volumeTrackLayout->addWidget(C_Volume);
  volumeLayout->addWidget(volumeTrack, 1);
  sliderLayout->addWidget(volumePanel);
  slider->setFixedHeight(18);
  stateLayout->addWidget(slider);

  auto *timeRow = new QHBoxLayout;
  timeRow->setContentsMargins(4, 0, 0, 0);
  C_PlayTime = WhiteLabel(state, 12, "00:00:00/00:00:00");
  C_PlayTime->setObjectName("C_PlayTime");
  C_PlayTime->setFixedHeight(15);
  C_PlayTime->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  timeRow->addWidget(C_PlayTime, 1);
  // The speed, in words when it is not 1x; a click lists the speeds.
  C_Speed = new QToolButton(state);
  C_Speed->setObjectName("C_Speed");
  C_Speed->setFocusPolicy(Qt::NoFocus);
  C_Speed->setFixedHeight(15);
  C_Speed->setMinimumWidth(34);
  C_Speed->setPopupMode(QToolButton::InstantPopup);
  C_Speed->setToolTip(tr("Playback speed ([ slower, ] faster, Backspace normal)"));
  QFont speedFont = C_Speed->font();
  speedFont.setPixelSize(12);
  speedFont.setBold(true);
  C_Speed->setFont(speedFont);
  auto *speedMenu = new QMenu(C_Speed);
  FSpeedActions = new QActionGroup(speedMenu);
  for (double speed : TTimeStretcher::kSpeeds) {
    QAction *action = speedMenu->addAction(speed == 1.0 ? tr("%1 (normal)").arg(SpeedText(speed))
                                                        : SpeedText(speed));
    action->setCheckable(true);
    action->setData(speed);
    FSpeedActions->addAction(action);
    connect(action, &QAction::triggered, this, [this, speed] { SetSpeed(speed); });
  }
  C_Speed->setMenu(speedMenu);
  timeRow->addWidget(C_Speed, 0, Qt::AlignVCenter);
  C_Resize = new QLabel(state);
  C_Resize->setPixmap(IconPixmap("grip", QSize(16, 16), devicePixelRatioF()));
  C_Resize->setFixedSize(16, 16);
  C_Resize->setCursor(Qt::SizeFDiagCursor);
  C_Resize->installEventFilter(this);
  timeRow->addWidget(C_Resize, 0, Qt::AlignBottom | Qt::AlignRight);
  stateLayout->addLayout(timeRow);

  C_ScrollTimer = new QTimer(this);
  C_ScrollTimer->setObjectName("C_ScrollTimer");
  C_ScrollTimer->setInterval(100);
  connect(C_ScrollTimer, &QTimer::timeout, this, [this] { C_ScrollTimerTimer(); });
  StreamCheckTimer = new QTimer(this);
  StreamCheckTimer->setInterval(10000);
  connect(StreamCheckTimer, &QTimer::timeout, this, [this] { StreamCheckTimerTimer(); });
  FStreamSeekTimer = new QTimer(this);
  FStreamSeekTimer->setSingleShot(true);
  // In full screen, whether the pointer has rested long enough to hide the bars.
  FIdleTimer = new QTimer(this);
  FIdleTimer->setInterval(200);
  connect(FIdleTimer, &QTimer::timeout, this, [this] { IdleCheck(); });
}

QToolButton *TFM_PlayMain::IconButton(QWidget *AParent, const QString &AIcon, const QSize &ASize,
                                      const QString &ATip) {
  auto *b = new QToolButton(AParent);
  b->setObjectName("C_" + AIcon);
  b->setAutoRaise(true);
  b->setFocusPolicy(Qt::NoFocus);  // Space belongs to play/pause, not to the focused button
  b->setFixedSize(ASize);
  b->setIconSize(ASize);
  b->setIcon(FlatIcon(AIcon, ASize));
  b->setToolTip(ATip);
  b->setStyleSheet("QToolButton { border: none; background: transparent; padding: 0; }");
  return b;
}

void TFM_PlayMain::CreateActions() {
  const auto space = [this] {
    if (FPlayState == psPlay)
      C_PauseClick();
    else if (FPlayState == psOpen || FPlayState == psPause || FPlayState == psStop)
      C_PlayClick();
  };
  AddKey(Qt::Key_Space, tr("Play or pause"), space);
  AddKey(Qt::Key_Left, tr("Back 5 seconds"), [this] { SeekBy(-kSeekStepMs); });
  AddKey(Qt::Key_Right, tr("Forward 5 seconds"), [this] { SeekBy(kSeekStepMs); });
  AddKey(Qt::Key_Home, tr("To the start"), [this] { SeekTo(0); });
  AddKey(Qt::Key_BracketLeft, tr("Slower"), [this] { StepSpeed(-1); });
  AddKey(Qt::Key_BracketRight, tr("Faster"), [this] { StepSpeed(1); });
  AddKey(Qt::Key_Backspace, tr("Normal speed"), [this] { SetSpeed(1.0); });
  AddKey(Qt::Key_Up, tr("Louder"), [this] {
    if (C_Volume->isEnabled()) C_VolumeMoveTrack(C_Volume, C_Volume->PlayValue() + 5);
  });
  AddKey(Qt::Key_Down, tr("Quieter"), [this] {
    if (C_Volume->isEnabled()) C_VolumeMoveTrack(C_Volume, C_Volume->PlayValue() - 5);
  });
  AddKey(Qt::Key_M, tr("Sound off or on"),
         [this] { C_VolumeOnClick(C_VolumeOn->isVisible() ? C_VolumeOn : C_VolumeOff); });
  AddKey(Qt::Key_F, tr("Full screen (also F11, or a double-click on the picture)"),
         [this] { ToggleFullScreen(); });
  AddKey(Qt::Key_F11, QString(), [this] { ToggleFullScreen(); });
  AddKey(Qt::Key_Escape, tr("Leave full screen"), [this] {
    if (isFullScreen()) showNormal();
  });
  AddKey(QKeySequence::Open, tr("Open a recording"), [this] { C_OpenClick(); });
  AddKey(QKeySequence(Qt::CTRL | Qt::Key_Q), tr("Quit"), [this] { C_CloseClick(); });
}

QAction *TFM_PlayMain::AddKey(const QKeySequence &AKey, const QString &AWhat,
                              std::function<void()> ARun) {
  auto *action = new QAction(AWhat, this);
  action->setShortcut(AKey);
  action->setShortcutContext(Qt::WindowShortcut);
  connect(action, &QAction::triggered, this, std::move(ARun));
  addAction(action);
  // A key with no words of its own is another key for one listed.
  if (!AWhat.isEmpty()) FKeyList.append({AKey.toString(QKeySequence::NativeText), AWhat});
  return action;
}

// ---- streaming properties ----

void TFM_PlayMain::SetStreamName(const QString &AValue) {
  const int dot = int(AValue.lastIndexOf('.'));
  const QString ext = dot >= 0 ? AValue.mid(dot).toLower() : QString();
  FStreamName = ext == ".screen" || ext == ".voice" || ext == ".icm" ? AValue.left(dot) : AValue;
}

// ---- window lifecycle ----

void TFM_PlayMain::showEvent(QShowEvent *AEvent) {
  QWidget::showEvent(AEvent);
  if (AEvent->spontaneous()) return;
  PlaceWindow();
  QCoreApplication::postEvent(this, new QEvent(QEvent::Type(kStartStreamMessage)));
}

QRect TFM_PlayMain::FitWindow(const QSize &ASize, const QRect &AWork, std::optional<QPoint> ALast) {
  // The design size is in device-independent pixels: on a small screen, or at a large scale
  // factor (971 x 491 at 2x is wider than a 1920 px screen), it is cut to the work area less
  // kPlaceMargin on every side, so both ends of the window (the thumbnails, the close button)
  // stay on screen.
  const QSize room(std::max(1, AWork.width() - 2 * kPlaceMargin),
                   std::max(1, AWork.height() - 2 * kPlaceMargin));
  const QSize size = ASize.boundedTo(room);
  if (!ALast) {
    return QRect(QPoint(AWork.left() + (AWork.width() - size.width()) / 2,
                        AWork.top() + (AWork.height() - size.height()) / 2),
                 size);
  }
  // Where the user left it, moved back inside if it hangs off the work area (a screen that
  // became smaller, a panel that grew).
  QRect place(*ALast, size);
  if (place.right() > AWork.right()) place.moveRight(AWork.right());
  if (place.bottom() > AWork.bottom()) place.moveBottom(AWork.bottom());
  if (place.left() < AWork.left()) place.moveLeft(AWork.left());
  if (place.top() < AWork.top()) place.moveTop(AWork.top());
  return place;
}

void TFM_PlayMain::PlaceWindow() {
  // The last place's screen, while it is still there; else the one the window is on.
  const std::optional<QRect> last = LastWindowPlace();
  QScreen *screen = last ? QGuiApplication::screenAt(last->center()) : nullptr;
  if (!screen)
    screen = windowHandle() ? windowHandle()->screen() : QGuiApplication::primaryScreen();
  if (!screen) return;
  const QRect work = screen->availableGeometry();
  // A minimum larger than the room would keep the window from shrinking into it.
  setMinimumSize(FitWindow(minimumSize(), work).size());
  if (last) resize(last->size().expandedTo(minimumSize()));
  const QRect place = FitWindow(frameGeometry().size(), work,
                                last ? std::optional<QPoint>(last->topLeft()) : std::nullopt);
  resize(size() - (frameGeometry().size() - place.size()));
  move(place.topLeft());
}

void TFM_PlayMain::closeEvent(QCloseEvent *AEvent) {
  // Closing is never refused: the downloads stop before the recording closes, and so do
  // connections still being made.
  for (TStreamClient2 *client : {FStreamIndex.get(), FStreamScreen.get(), FStreamVoice.get()}) {
    if (client->Connected()) client->StopStream();
    client->Stop();
  }
  // The next start opens where this window is now (out of full screen).
  if (isVisible()) {
    RememberWindowPlace(isFullScreen() ? normalGeometry()
                                       : QRect(frameGeometry().topLeft(), size()));
    // Gone from the screen at once: closing the sound device below can take a second on a
    // sound server (SDL's PulseAudio thread ends only when the server next asks for sound).
    hide();
    QGuiApplication::sync();
  }
  FStreamProbe->Stop();
  FStreamStarting = false;
  UpdateStreamState();
  FStreamSeekTimer->stop();
  // The views' threads go before the sound device closes: closing it waits for the sound
  // server's next request, which comes late while those threads still take the processor.
  FScreenTimer->StopTimer();
  RememberPosition();
  CloseAllViews();
  CloseRecording();
  if (FOnBeforeClose) FOnBeforeClose(this);
  AEvent->accept();
}

bool TFM_PlayMain::event(QEvent *AEvent) {
  switch (int(AEvent->type())) {
    case kPlayTickMessage:
      WMPlayTick();
      return true;
    case kStartStreamMessage:
      StartStreaming();
      return true;
    default:
      return QWidget::event(AEvent);
  }
}

void TFM_PlayMain::C_CloseClick() { close(); }

void TFM_PlayMain::ToggleFullScreen() {
  if (isFullScreen())
    showNormal();
  else
    showFullScreen();
}

void TFM_PlayMain::changeEvent(QEvent *AEvent) {
  QWidget::changeEvent(AEvent);
  if (AEvent->type() != QEvent::WindowStateChange) return;
  // However full screen came or went (a key, a double-click, the desktop), the bars follow.
  ShowBars(true);
  if (isFullScreen()) {
    FIdlePointer = QCursor::pos();
    FIdleSince.start();
    FIdleTimer->start();
  } else {
    FIdleTimer->stop();
  }
}

void TFM_PlayMain::ShowBars(bool AShow) {
  FBarsHidden = !AShow;
  for (QWidget *bar : {C_TitleBox, static_cast<QWidget *>(C_ThumbView),
                       static_cast<QWidget *>(C_PlayControl)})
    bar->setVisible(AShow);
  // The pointer hides with them, as over a film; it comes back with them.
  if (AShow)
    C_MainView->unsetCursor();
  else
    C_MainView->setCursor(Qt::BlankCursor);
}

void TFM_PlayMain::IdleCheck() {
  if (!isFullScreen()) {
    FIdleTimer->stop();
    if (FBarsHidden) ShowBars(true);
    return;
  }
  const QPoint at = QCursor::pos();
  if (at != FIdlePointer) {
    FIdlePointer = at;
    FIdleSince.start();
    if (FBarsHidden) ShowBars(true);
    return;
  }
  if (FBarsHidden || FIdleSince.elapsed() < kBarsHideMs) return;
  // Not while the pointer rests on a bar, or a menu of the window is open.
  for (QWidget *bar : {C_TitleBox, static_cast<QWidget *>(C_PlayControl)})
    if (bar->rect().contains(bar->mapFromGlobal(at))) return;
  if (QApplication::activePopupWidget()) return;
  ShowBars(false);
}

void TFM_PlayMain::mouseDoubleClickEvent(QMouseEvent *AEvent) {
  // A double-click on the picture (it reaches the window through the views, which leave it).
  if (AEvent->button() == Qt::LeftButton &&
      C_MainView->rect().contains(C_MainView->mapFromGlobal(AEvent->globalPosition().toPoint()))) {
    ToggleFullScreen();
    return;
  }
  QWidget::mouseDoubleClickEvent(AEvent);
}

void TFM_PlayMain::UpdateWindowTitle() {
  // The taskbar and the window switcher tell meetings apart by their names; the caption bar
  // inside the window shows who takes part.
  QString name;
  if (FReader->IsOpen()) {
    if (FReader->IsReadHeader()) name = FReader->RoomName().trimmed();
    if (name.isEmpty())
      name = FReader->IsStream() ? StreamBaseName()
                                 : QFileInfo(FReader->IndexFile()).completeBaseName();
  }
  const QString product = tr("CorvellaPlayer");
  setWindowTitle(name.isEmpty() ? product : QString("%1 - %2").arg(name, product));
}

void TFM_PlayMain::ShowProblem(const QString &AText) {
  C_Title->setText(AText);
  WriteLog(AText, 0);
}

// ---- opening ----

bool TFM_PlayMain::OpenLocalFile(const QString &AFileName) {
  FOpenError.clear();
  // What plays is stopped only for a recording that opens: a file that is no recording (a
  // slip in the Open dialog, a stray drop) must not cost the meeting being watched. A reader of
  // its own reads the new file whole first; it opens no sound output.
  if (FReader->IsOpen()) {
    TCVReader probe;
    if (!probe.OpenLocal(AFileName)) {
      ReportOpenError(AFileName, probe.OpenError());
      return false;
    }
  }
  C_Title->clear();
  C_StopClick();
  SetCurrentMember(nullptr, false);
  if (!FReader->OpenLocal(AFileName)) {
    // Nothing is open now: Play and the seek bar go off rather than look ready.
    CloseRecording();
    ReportOpenError(AFileName, FReader->OpenError());
    return false;
  }
  // However it was opened (dialog, drop, command line), the next Open dialog starts there.
  RememberOpenFolder(QFileInfo(AFileName).absolutePath());
  SetPlayState(psOpen);
  FReader->FirstScreen();
  C_Track->SetPlayValue(0);
  C_Track->SetMaxValue(int32_t(std::min<quint32>(FReader->PlayLength(), INT32_MAX)));
  UpdatePlayTime();
  RecordingOpened();
  FDamageShown = false;
  if (FReader->VoiceMissing()) FNotice->ShowNotice(tr("No sound file"));
  return FPlayState == psOpen;
}

void TFM_PlayMain::ReportOpenError(const QString &AFileName, const QString &AReason) {
  FOpenError = AReason;
  // The reason may name another file of the set (a missing .screen), so the title says which
  // one the user chose.
  C_Title->setText(tr("Cannot open %1 (%2)").arg(QFileInfo(AFileName).fileName(), AReason));
  // With nothing playing, the start page is what the user looks at.
  if (FPlayState == psClose && FStartPage) FStartPage->SetProblem(C_Title->text());
  WriteLogFmt("[OPEN] %s",
              {AReason.startsWith(AFileName) ? AReason : AFileName + " (" + AReason + ")"}, 0);
}

QString TFM_PlayMain::OpenDialogFolder() const {
  // Before the settings are read the movie folder is not set: the data folder's "record".
  return OpenDialogStartFolder(TConfig::MovieSavePath.isEmpty() ? TConfig::RecordPath()
                                                                : TConfig::MovieSavePath);
}

void TFM_PlayMain::C_OpenClick() {
  QFileDialog dialog(this, tr("Open a recording"), OpenDialogFolder(),
                     tr("Corvella Movie File (*.icm)"));
  dialog.setObjectName("OpenDialog");
  dialog.setFileMode(QFileDialog::ExistingFile);
  dialog.setViewMode(QFileDialog::Detail);
  FitOpenDialog(&dialog);
  if (FOnOpenDialog) FOnOpenDialog(&dialog);
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return;
  if (OpenLocalFile(dialog.selectedFiles().constFirst())) C_PlayClick();
}

void TFM_PlayMain::FitOpenDialog(QFileDialog *ADialog) {
  // Qt's own dialog opens too small for its columns ("22...iB"): wide enough for a long name
  // beside size, type and date, within the screen.
  const QScreen *screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
  QSize size(900, 560);
  if (screen) size = size.boundedTo(screen->availableGeometry().size() * 9 / 10);
  ADialog->resize(size);
  if (auto *tree = ADialog->findChild<QTreeView *>("treeView")) {
    QHeaderView *header = tree->header();
    header->setStretchLastSection(false);
    header->setSectionResizeMode(0, QHeaderView::Stretch);
    for (int column = 1; column < header->count(); ++column)
      header->setSectionResizeMode(column, QHeaderView::ResizeToContents);
  }
}

bool TFM_PlayMain::OpenDroppedFiles(const QStringList &AFileNames) {
  for (const QString &name : AFileNames) {
    const QFileInfo info(name);
    if (info.isFile() && info.suffix().toUpper() == "ICM") {
      if (OpenLocalFile(name)) C_PlayClick();
      return true;
    }
  }
  return false;
}

void TFM_PlayMain::dragEnterEvent(QDragEnterEvent *AEvent) {
  if (AEvent->mimeData()->hasUrls()) AEvent->acceptProposedAction();
}

void TFM_PlayMain::dropEvent(QDropEvent *AEvent) {
  QStringList names;
  for (const QUrl &url : AEvent->mimeData()->urls())
    if (url.isLocalFile()) names << url.toLocalFile();
  if (OpenDroppedFiles(names)) AEvent->acceptProposedAction();
}

// ---- views: where they live ----

TFR_Player *TFM_PlayMain::PlayerOfNick(const QString &ANick) {
  if (ANick.trimmed().isEmpty()) return nullptr;
  const auto found = FScreenList.find(ANick);
  if (found != FScreenList.end()) return found->second;
  auto *player = new TFR_Player(this, ANick);
  ++FPlayerIndex;
  player->setObjectName(QString("FR_Player%1").arg(FPlayerIndex));
  player->SetOnChangeParent([this](TFR_Player *ASender) { PlayerChangeParent(ASender); });
  FScreenList.emplace(ANick, player);
  if (MainPlayer())
    AddThumbPlayer(player);
  else
    SetMainPlayer(player);
  player->Start();
  return player;
}

TFR_Player *TFM_PlayMain::MainPlayer() const {
  for (QObject *child : C_MainView->children())
    if (auto *player = qobject_cast<TFR_Player *>(child)) return player;
  return nullptr;
}

QList<TFR_Player *> TFM_PlayMain::ThumbPlayers() const {
  QList<TFR_Player *> players;
  for (int i = 0; i < C_ThumbLayout->count(); ++i)
    if (auto *player = qobject_cast<TFR_Player *>(C_ThumbLayout->itemAt(i)->widget()))
      players << player;
  return players;
}

QWidget *TFM_PlayMain::ThumbView() const { return C_ThumbView; }

QWidget *TFM_PlayMain::VolumeOnImage() const { return C_VolumeOn; }

QWidget *TFM_PlayMain::VolumeOffImage() const { return C_VolumeOff; }

void TFM_PlayMain::SetMainPlayer(TFR_Player *APlayer) {
  if (!APlayer) return;
  TFR_Player *previous = MainPlayer();
  if (previous == APlayer) return;
  APlayer->SetOnResize({});
  APlayer->SetIsMax(true);
  APlayer->SetIsSizeNS(false);
  // A thumbnail's height was fixed for the column; the main area sizes it.
  APlayer->setMinimumHeight(0);
  APlayer->setMaximumHeight(QWIDGETSIZE_MAX);
  C_MainView->layout()->addWidget(APlayer);
  APlayer->show();
  // The column lost the view, or gets the previous main view: its scroll range changes now.
  if (previous)
    AddThumbPlayer(previous);
  else
    LayoutThumbs(false);
  // The layout would place the view only once the event loop runs again, and the view would
  // then lay its screen out for the new size only after its resize delay: place it now.
  C_MainView->layout()->activate();
  APlayer->DirectResize();
}

void TFM_PlayMain::AddThumbPlayer(TFR_Player *APlayer) {
  if (!APlayer) {
    C_ScrollTimer->start();
    return;
  }
  APlayer->SetIsSizeNS(true);
  APlayer->SetIsMax(false);
  // Added last, so it lands below the thumbnails already there.
  C_ThumbLayout->addWidget(APlayer);
  APlayer->show();
  APlayer->setProperty(kUserSized, false);
  LayoutThumbs(false);
  APlayer->SetOnResize([this](TFR_Player *ASender) { ThumbResize(ASender); });
  APlayer->DirectResize();
}

// The column is laid out in one pass for its size. Whether the scroll bar shows is decided
// from the height the thumbnails take beside it: showing it narrows the thumbnails and so
// shortens them, and deciding from their height without it would hide it again at some column
// heights, and show it again, without end.
void TFM_PlayMain::LayoutThumbs(bool AFitAll) {
  const QList<TFR_Player *> thumbs = ThumbPlayers();
  if (AFitAll)
    for (TFR_Player *player : thumbs) player->setProperty(kUserSized, false);
  const QSize area = C_ThumbView->contentsRect().size();
  const int barWidth = C_ThumbView->verticalScrollBar()->sizeHint().width();
  // A thumbnail is 4:3 below its title, unless the user dragged its grip to another height.
  const auto heightAt = [](TFR_Player *APlayer, int AWidth) {
    return APlayer->property(kUserSized).toBool()
               ? APlayer->minimumHeight()
               : AWidth * 3 / 4 + APlayer->TitlePanel()->height();
  };
  const auto total = [&](int AWidth) {
    int sum = 0;
    for (TFR_Player *player : thumbs) sum += heightAt(player, AWidth);
    return sum;
  };
  const int narrow = std::max(0, area.width() - barWidth);
  const bool bar = total(narrow) > area.height();
  // Without the bar the thumbnails are as wide as the column, unless they would then just not
  // fit: they stay as narrow as beside the bar, and every one is seen whole.
  const int width = bar || total(area.width()) > area.height() ? narrow : area.width();
  for (TFR_Player *player : thumbs) {
    const int height = heightAt(player, width);
    // Known before the resize it causes reaches ThumbResize.
    player->setProperty(kColumnHeight, height);
    player->setFixedHeight(height);
  }
  C_ThumbView->setVerticalScrollBarPolicy(bar ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
  C_ThumbContent->resize(width, total(width));
  C_ThumbLayout->activate();
}

void TFM_PlayMain::PlayerChangeParent(TFR_Player *ASender) {
  if (ASender == MainPlayer())
    AddThumbPlayer(ASender);
  else
    SetMainPlayer(ASender);
}

void TFM_PlayMain::ThumbResize(TFR_Player *ASender) {
  // A height the column did not give it comes from the user's drag of its grip; it keeps it.
  if (ASender->minimumHeight() != ASender->property(kColumnHeight).toInt())
    ASender->setProperty(kUserSized, true);
  AddThumbPlayer(nullptr);
}

void TFM_PlayMain::C_ScrollTimerTimer() {
  C_ScrollTimer->stop();
  // The column scrolls over the sum of its thumbnails' heights.
  LayoutThumbs(false);
}

// ---- volume ----

void TFM_PlayMain::C_VolumeOnClick(QObject *ASender) { SetVolumeOn(ASender != C_VolumeOn); }

void TFM_PlayMain::SetVolumeOn(bool AOn) {
  C_VolumeOn->setVisible(AOn);
  C_VolumeOff->setVisible(!AOn);
  C_Volume->SetEnableAll(AOn);
  FReader->SetVoiceMute(!AOn);
  FReader->SetVoiceVolume(AOn ? C_Volume->PlayValue() : 0);
}

// ---- speed ----

void TFM_PlayMain::SetSpeed(double ASpeed, bool ARemember) {
  const double speed = NearestSpeed(ASpeed);
  if (speed != FClock->Speed()) {
    FClock->SetSpeed(speed, Now());
    WriteLogFmt("[PLAY] Speed %s", {SpeedText(speed)}, 1);
  }
  if (ARemember) RememberSpeed(speed);
  ShowSpeed();
  // The user changed it (a key, the menu): said on the picture too, where the eyes are. Also
  // at the fastest or slowest, where a key changes nothing: the notice says why.
  if (ARemember && FOsd) ShowOsd(SpeedText(speed));
}

void TFM_PlayMain::ShowOsd(const QString &AText, int AShowMs) { FOsd->ShowNotice(AText, AShowMs); }

void TFM_PlayMain::StepSpeed(int ASteps) {
  const auto &speeds = TTimeStretcher::kSpeeds;
  const auto at = std::find(speeds.begin(), speeds.end(), NearestSpeed(FClock->Speed()));
  const int index = std::clamp(int(at - speeds.begin()) + ASteps, 0, int(speeds.size()) - 1);
  SetSpeed(speeds[size_t(index)]);
}

void TFM_PlayMain::ShowSpeed() {
  const double speed = FClock->Speed();
  C_Speed->setText(SpeedText(speed));
  // Dim at 1x, where it only offers the menu; bright when the meeting plays at another speed.
  C_Speed->setStyleSheet(QString("QToolButton { color: %1; border: none; background: transparent;"
                                 " padding: 0 3px; } QToolButton::menu-indicator { image: none; }")
                             .arg(speed == 1.0 ? "#9A98A8" : "#FFD24A"));
  for (QAction *action : FSpeedActions->actions())
    action->setChecked(action->data().toDouble() == speed);
}

void TFM_PlayMain::ShowSoundAvailable(bool AAvailable) {
  // Quiet: play goes on without sound, and the button still switches sound off and on.
  const QSize size(16, 16);
  C_VolumeOn->setIcon(AAvailable ? FlatIcon("volume_on", size)
                                 : MarkedIcon("volume_on", size, QColor(0xE8, 0xA0, 0x30)));
  C_VolumeOn->setToolTip(AAvailable ? tr("Sound off (M)")
                                    : tr("No sound output: playing without sound. Sound off (M)"));
}

void TFM_PlayMain::C_VolumeMoveTrack(TFRM_TrackBar *, int32_t AValue) {
  const int32_t value = std::clamp<int32_t>(AValue, 0, C_Volume->MaxValue());
  FReader->SetVoiceVolume(value);
  C_Volume->SetPlayValue(value);
}

// ---- moving and sizing the window, the thumbnail column's width ----

bool TFM_PlayMain::eventFilter(QObject *AWatched, QEvent *AEvent) {
  // The column's own size, not its viewport's, which the scroll bar changes.
  if (AWatched == C_ThumbView && AEvent->type() == QEvent::Resize) LayoutThumbs(true);
  auto *mouse = dynamic_cast<QMouseEvent *>(AEvent);
  if (mouse && (AWatched == C_Title || AWatched == C_Resize)) {
    switch (AEvent->type()) {
      case QEvent::MouseButtonPress:
        if (mouse->button() != Qt::LeftButton) return true;
        if (isFullScreen()) return true;
        if (AWatched == C_Title) {
          // The move starts once the mouse has moved with the button held: a desktop that moves
          // the window takes the mouse from then on, and would take the second click of a
          // double-click too.
          FTitlePressed = true;
          FTitlePressAt = mouse->globalPosition().toPoint();
        } else if (windowHandle()) {
          windowHandle()->startSystemResize(Qt::BottomEdge | Qt::RightEdge);
        }
        return true;
      case QEvent::MouseMove:
        if (FTitlePressed && !FDragging && (mouse->buttons() & Qt::LeftButton) &&
            (mouse->globalPosition().toPoint() - FTitlePressAt).manhattanLength() >=
                QApplication::startDragDistance()) {
          FTitlePressed = false;
          // The desktop moves the window while the button is held; where it cannot (no window
          // manager), the window follows the mouse itself.
          if (windowHandle() && windowHandle()->startSystemMove()) return true;
          FDragging = true;
          FDragOffset = FTitlePressAt - frameGeometry().topLeft();
        }
        if (FDragging) move(mouse->globalPosition().toPoint() - FDragOffset);
        return FDragging;
      case QEvent::MouseButtonRelease:
        FDragging = false;
        FTitlePressed = false;
        return false;
      case QEvent::MouseButtonDblClick:
        if (AWatched == C_Title && mouse->button() == Qt::LeftButton) ToggleFullScreen();
        return true;
      default:
        break;
    }
  }
  return QWidget::eventFilter(AWatched, AEvent);
}

// ---- choosing a stream ----

void TFM_PlayMain::C_FileSelectClick() {
  TStreamChoice choice;
  if (ChooseStream(this, choice)) OpenStream(choice);
}

void TFM_PlayMain::OpenStream(const TStreamChoice &AChoice) {
  const TStreamChoice &choice = AChoice;
  if (FPlayState == psClose) {
    ApplyStreamChoice(choice);
    return;
  }
  // What plays stops only for a server that answers: a stream that cannot connect (a wrong
  // port, TLS against a plain server) must not cost the meeting being watched. A connection of
  // its own is made first; the stream's clients are still the playing stream's.
  FProbeChoice = choice;
  FStreamProbe->Stop();
  FStreamProbe->SetDomain(choice.Domain);
  TTlsOptions tls = FTls;
  tls.Enabled = choice.Tls;
  FStreamProbe->SetTls(tls);
  FNotice->ShowNotice(tr("Connecting to %1:%2…").arg(choice.Host).arg(choice.Port));
  if (!FStreamProbe->Start(choice.Host, choice.Port)) ProbeStateChange();
}

void TFM_PlayMain::ProbeStateChange() {
  switch (FStreamProbe->State()) {
    case scConnected:
      FStreamProbe->Stop();
      FNotice->HideNotice();
      ApplyStreamChoice(FProbeChoice);
      break;
    case scFailed: {
      const QString reason = FStreamProbe->LastError();
      FStreamProbe->Stop();
      FNotice->HideNotice();
      const QString text = tr("Cannot connect to the recording server %1:%2 (%3)")
                               .arg(FProbeChoice.Host)
                               .arg(FProbeChoice.Port)
                               .arg(reason);
      ShowProblem(text);
      if (FPlayState == psClose) FStartPage->SetProblem(text);
      break;
    }
    default:
      break;
  }
}

void TFM_PlayMain::ApplyStreamChoice(const TStreamChoice &AChoice) {
  if (FPlayState != psClose) {
    StopStreams();
    CloseRecording();
  }
  SetHost(AChoice.Host);
  SetPort(AChoice.Port);
  SetDomain(AChoice.Domain);
  // The certificate checks stay as the command line set them.
  FTls.Enabled = AChoice.Tls;
  SetStreamName(AChoice.StreamName);
  SetIsStream(true);
  QCoreApplication::postEvent(this, new QEvent(QEvent::Type(kStartStreamMessage)));
}

QWidget *TFM_PlayMain::TitleBar() const { return C_TitleBox; }

QWidget *TFM_PlayMain::ControlBar() const { return C_PlayControl; }
