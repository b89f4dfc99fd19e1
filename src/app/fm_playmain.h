#pragma once
// TFM_PlayMain: the player's one window. It owns the recording reader, the play tick timer and
// one view per participant (a large main view and a column of thumbnails), opens recordings from
// its Open dialog, from files dropped on it or from the command line, and drives playback: each
// 1 ms tick takes the play time from the sound being heard (or the wall clock), hands the records
// that are due to their participants' views, recomposes every view after a seek and stops at the
// end. It can also play a recording that three download clients fetch from a recording server
// while it plays.
//
// The window draws its own title bar (moved by dragging the title) and sizing grip, and keeps
// itself above other windows.
//
// Threads: everything here runs on the window thread. The tick arrives from the timer's thread as
// an event the timer thread waits for, so ticks never overlap.

#include "app/recent_store.h"
#include "app/stream_dialog.h"
#include "common/play_state.h"
#include "playback/play_clock.h"
#include "playback/reader_clock_source.h"
#include "reader/cv_reader.h"
#include "reader/preview_composer.h"
#include "render/fr_player.h"
#include "stream/stream_client.h"
#include "threading/cv_mtimer.h"
#include "widgets/elided_label.h"
#include "widgets/frm_trackbar.h"

#include <QElapsedTimer>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>

class QAction;
class QDialog;
class QKeySequence;
class QActionGroup;
class TExportDialog;
class QFileDialog;
class TFadingNotice;
class TStartPage;
class TTrackPreview;
class QFrame;
class QLabel;
class QMouseEvent;
class QScrollArea;
class QSplitter;
class QTimer;
class QToolButton;
class QVBoxLayout;

// The window messages of the player, as QEvent types: the play tick (1127, from TCVMTimer) and
// the start-stream message posted when the window is shown (8027).
inline constexpr int kPlayTickMessage = int(kCVMTimerMessage);
inline constexpr int kStartStreamMessage = 8027;

// The views by nick: sorted without regard to case, as the lookup is.
struct TNickLess {
  bool operator()(const QString &A, const QString &B) const {
    return QString::compare(A, B, Qt::CaseInsensitive) < 0;
  }
};
using TScreenList = std::map<QString, TFR_Player *, TNickLess>;

class TFM_PlayMain : public QWidget {
  Q_OBJECT

 public:
  using TNotifyEvent = std::function<void(TFM_PlayMain *ASender)>;
  // The clock of the play tick: milliseconds since an arbitrary start, wrapping at 32 bits.
  using TTickCount = std::function<quint32()>;
  // A seek rebuilds each view from the images of this many milliseconds before the target.
  static constexpr int kRebuildLimitMs = 60000;
  // Left, Right and a notch of the wheel over the seek bar move the play position this far.
  static constexpr int kSeekStepMs = 5000;
  // In full screen the bars hide after this long without the pointer moving.
  static constexpr int kBarsHideMs = 2000;
  // Where the window goes in a screen's work area AWork: its size ASize, cut to fit the work area
  // kPlaceMargin in from each side; at ALast (where it was when it last closed) moved as little
  // as keeps it inside the work area, or without one centred.
  static QRect FitWindow(const QSize &ASize, const QRect &AWork,
                         std::optional<QPoint> ALast = std::nullopt);
  static constexpr int kPlaceMargin = 10;

  // Start-up: settings, reader, bars, timer, download clients; the window starts closed.
  explicit TFM_PlayMain(QWidget *AParent = nullptr);
  // Shutdown: the downloads stop, the recording closes, timer and reader go.
  ~TFM_PlayMain() override;

  // ---- streaming properties (set before the window is shown, or by choosing a stream) ----
  bool IsStream() const { return FIsStream; }
  void SetIsStream(bool AValue) { FIsStream = AValue; }
  // Stored without an extension ".screen", ".voice" or ".icm" (any case).
  QString StreamName() const { return FStreamName; }
  void SetStreamName(const QString &AValue);
  QString Host() const { return FHost; }
  void SetHost(const QString &AValue) { FHost = AValue; }
  int Port() const { return FPort; }
  void SetPort(int AValue) { FPort = AValue; }
  QString Domain() const { return FDomain; }
  void SetDomain(const QString &AValue) { FDomain = AValue; }
  // Whether the stream comes over TLS, and how the server's certificate is checked.
  TTlsOptions Tls() const { return FTls; }
  void SetTls(const TTlsOptions &AValue) { FTls = AValue; }
  // Raised when the window is about to close.
  void SetOnBeforeClose(TNotifyEvent AEvent) { FOnBeforeClose = std::move(AEvent); }

  // ---- what a user does ----
  // Opens a local recording named by any of its three files; true when it is then open. A file
  // that cannot be opened leaves what was open playing and says why in the title bar and the
  // log (OpenError).
  bool OpenLocalFile(const QString &AFileName);
  // Why the last OpenLocalFile failed, one line naming the file; empty after a success.
  const QString &OpenError() const { return FOpenError; }
  void C_PlayClick();
  void C_PauseClick();
  void C_StopClick();
  void C_OpenClick();
  // Called with the Open dialog just before it shows (tests look at it and close it).
  void SetOnOpenDialog(std::function<void(QFileDialog *)> AEvent) {
    FOnOpenDialog = std::move(AEvent);
  }
  // The folder the Open dialog starts in (an existing one, see OpenDialogStartFolder).
  QString OpenDialogFolder() const;
  void C_CloseClick();
  void C_TrackMoveTrack(TFRM_TrackBar *ASender, int32_t AValue);
  void C_VolumeMoveTrack(TFRM_TrackBar *ASender, int32_t AValue);
  // A click on the shown volume image: sound off when it is the "on" image, else on.
  void C_VolumeOnClick(QObject *ASender);
  void C_FileSelectClick();
  // Plays the stream AChoice names. When something plays, its server is tried first: what plays
  // stops only once it answers, and a server that does not is reported in the title bar.
  void OpenStream(const TStreamChoice &AChoice);
  // Opens and plays the first existing index file of the names, in order; false when none.
  bool OpenDroppedFiles(const QStringList &AFileNames);
  // Moves the play position by AMs (from a pending seek target when there is one).
  void SeekBy(int AMs);
  // Where a relative move counts from: the target still pending, else the play time.
  qint64 SeekOrigin() const;
  void SeekTo(int32_t AValue);
  // Playback speed, one of TTimeStretcher::kSpeeds (another value is taken to the nearest). It
  // holds for every recording played until changed; ARemember keeps it for the next start of
  // the program as well.
  double Speed() const { return FClock->Speed(); }
  void SetSpeed(double ASpeed, bool ARemember = true);
  // ASteps speeds faster (negative: slower), stopping at the fastest and slowest.
  void StepSpeed(int ASteps);

  // ---- the play tick ----
  void WMPlayTick();
  void SetTickCount(TTickCount ATickCount) { FTickCount = std::move(ATickCount); }

  // ---- state, for the program, tools and tests ----
  TCVPlayState PlayState() const { return FPlayState; }
  quint32 CurrentPlayTime() const { return FPlayTime; }
  int32_t TrackPosition() const { return FTrackPosition; }
  int CheckStream() const { return FCheckStream; }
  // The stream check is polling for a target's data.
  bool StreamCheckActive() const;
  TCVReader *Reader() const { return FReader.get(); }
  TPlayClock *Clock() const { return FClock.get(); }
  // False while the recording's sound cannot be played (no sound output); the speaker button
  // then says so.
  bool SoundAvailable() const { return FClock->SoundAvailable(); }
  TCVMTimer *ScreenTimer() const { return FScreenTimer.get(); }
  const TScreenList &ScreenList() const { return FScreenList; }
  TMemberItem *CurrentMember() const { return FCurrentMember; }
  TFRM_TrackBar *Track() const { return C_Track; }
  TFRM_TrackBar *Volume() const { return C_Volume; }
  QLabel *PlayTimeLabel() const { return C_PlayTime; }
  TElidedLabel *TitleLabel() const { return C_Title; }
  // The title bar's note on the stream's connections ("reconnecting..."), hidden while fine.
  QLabel *StreamStateLabel() const { return C_StreamState; }
  QToolButton *PlayButton() const { return C_Play; }
  QToolButton *PauseButton() const { return C_Pause; }
  QToolButton *StopButton() const { return C_Stop; }
  QToolButton *SpeedButton() const { return C_Speed; }
  QWidget *VolumeOnImage() const;
  QWidget *VolumeOffImage() const;
  QWidget *MainView() const { return C_MainView; }
  // In full screen, the bars are hidden while the pointer rests.
  bool BarsHidden() const { return FBarsHidden; }
  QWidget *TitleBar() const;
  QWidget *ControlBar() const;
  QWidget *ThumbView() const;
  // The view in the main area, or none.
  TFR_Player *MainPlayer() const;
  // The views in the thumbnail column, top to bottom.
  QList<TFR_Player *> ThumbPlayers() const;
  TStreamClient2 *StreamIndex() const { return FStreamIndex.get(); }
  TStreamClient2 *StreamScreen() const { return FStreamScreen.get(); }
  TStreamClient2 *StreamVoice() const { return FStreamVoice.get(); }
  // The view of a participant, created when missing; none for an empty nick.
  TFR_Player *PlayerOfNick(const QString &ANick);
  // Export to video (the title bar's menu, Ctrl+E): shows the export dialog for the open
  // recording; the dialog, once made, stays (none before).
  void C_ExportClick();
  TExportDialog *ExportDialog() const;
  QToolButton *MenuButton() const { return C_Menu; }
  // The keys the window answers, as written in the list of keys, with what each does.
  const QList<QPair<QString, QString>> &KeyList() const { return FKeyList; }
  // The list of keys (F1, the menu), once shown; none before.
  QDialog *ShortcutsWindow() const { return C_Shortcuts; }

  // ---- finding one's way: preview, member marks, resume, start page, saving the picture ----
  // Page Down / Page Up: to the next / previous moment someone joined or left.
  void SeekToMark(int ADirection);
  // Ctrl+S: saves the main view's screen, at full resolution, as a PNG file beside the
  // recording (asking where when that folder cannot be written); the file saved, or empty.
  QString SavePicture();
  // How SavePicture asks where to save: the suggested file in, the chosen one out (empty: none).
  using TAskSaveFile = std::function<QString(const QString &ASuggested)>;
  void SetAskSaveFile(TAskSaveFile AAsk) { FAskSaveFile = std::move(AAsk); }
  TTrackPreview *TrackPreview() const { return FTrackPreview; }
  TPreviewComposer *Preview() const { return FPreview.get(); }
  TStartPage *StartPage() const { return FStartPage; }
  TFadingNotice *Notice() const { return FNotice; }
  // Over the main view: a few words for a second or two after a key changed something (the
  // speed), as media players show them. ShowOsd(text) is for any such news.
  TFadingNotice *Osd() const { return FOsd; }
  void ShowOsd(const QString &AText, int AShowMs = kOsdShowMs);
  static constexpr int kOsdShowMs = 1500;
  // "Loading... 63 %" while play waits for a download (with a busy pointer), hidden otherwise.
  TFadingNotice *LoadingNotice() const { return FLoading; }
  // How much of what the wait needs has arrived, 0-99; -1 when play is not waiting.
  int StreamWaitPercent();
  TRecentStore *Recent() const { return FRecent.get(); }

 protected:
  bool event(QEvent *AEvent) override;
  void showEvent(QShowEvent *AEvent) override;
  void closeEvent(QCloseEvent *AEvent) override;
  void dragEnterEvent(QDragEnterEvent *AEvent) override;
  void dropEvent(QDropEvent *AEvent) override;
  bool eventFilter(QObject *AWatched, QEvent *AEvent) override;
  void changeEvent(QEvent *AEvent) override;
  void mouseDoubleClickEvent(QMouseEvent *AEvent) override;

 private:
  // ---- building the window ----
  void CreateControls();
  void CreateActions();
  void CreateExportControls();
  // The title bar's menu (after the other controls, whose actions it holds).
  void CreateMenu();
  // A window key AKey that runs ARun; AWhat says what it does in the list of keys (empty: not
  // listed, another key for one that is).
  QAction *AddKey(const QKeySequence &AKey, const QString &AWhat, std::function<void()> ARun);
  void ShowShortcuts();
  // Sizes Qt's own Open dialog so its columns show whole.
  void FitOpenDialog(QFileDialog *ADialog);
  void ShowAbout();
  QToolButton *IconButton(QWidget *AParent, const QString &AIcon, const QSize &ASize,
                          const QString &ATip);

  // ---- playback (the controller) ----
  quint32 Now() const;
  void RouteFrame(std::unique_ptr<TFrameItem> AFrame);
  // Moves play to ATarget: every view shows what is there at that time, the clock and the voice
  // go there. Playing or paused.
  void ApplySeek(quint32 ATarget);
  // Once play reaches the first picture of a damaged screen file that cannot be read, a notice
  // says so (again after each seek).
  void ShowScreenDamage();
  // The views as of ASeekIndex, the last screen record before the target; before the first
  // screen record (-1) there is nothing to show yet and play starts over from the first record.
  void RebuildViews(int ASeekIndex);
  // The participants whose screens a seek rebuilds: the member list's nicks, empty ones left out.
  static QStringList RebuildNicks(const TMemberItem *AMembers);
  void ReaderReadHeader(TCVReader *ASender);
  void SetPlayState(TCVPlayState AState);
  // The buttons, bars and sound of the current state.
  void ApplyPlayState();
  void PausePlay();
  void StopPlay();
  void CloseRecording();
  void ResetPlayTime();
  void UpdatePlayTime();
  void SetCurrentMember(TMemberItem *AMember, bool AOwned);
  void RemoveAbsentPlayers(const TMemberItem *AMember);
  void CloseAllViews();
  void RemovePlayer(TScreenList::iterator AEntry);
  void BeginUpdateViews();
  void EndUpdateViews();
  void ClearViews();

  // ---- views and window ----
  void SetMainPlayer(TFR_Player *APlayer);
  // Puts APlayer at the bottom of the column, laid out at once; with none, re-arms the scroll
  // timer, which lays the column out 100 ms after the last change.
  void AddThumbPlayer(TFR_Player *APlayer);
  // Sizes the column's content and decides its scroll bar. Thumbnails get the height the
  // column's width gives them, except those the user sized by their grip; AFitAll forgets that.
  void LayoutThumbs(bool AFitAll);
  void PlayerChangeParent(TFR_Player *ASender);
  void ThumbResize(TFR_Player *ASender);
  void C_ScrollTimerTimer();
  void SetVolumeOn(bool AOn);
  // The speed button's text and the menu's check mark for the current speed.
  void ShowSpeed();
  // The speaker button's quiet mark for a recording whose sound cannot be played.
  void ShowSoundAvailable(bool AAvailable);
  // Fits and places the window on its screen's work area (FitWindow).
  void PlaceWindow();
  void ToggleFullScreen();
  // Full screen: the title bar, thumbnails and controls, shown or hidden (with the pointer).
  void ShowBars(bool AShow);
  // In full screen, every 200 ms: the bars hide after kBarsHideMs without pointer movement and
  // come back when it moves.
  void IdleCheck();
  // A line for the title bar that says what went wrong (a stream that cannot connect).
  void ShowProblem(const QString &AText);
  // The window's own title: the recording's (room) name, else its file's or stream's base name.
  void UpdateWindowTitle();
  // A recording that cannot be opened: the reason in the title bar and the log.
  void ReportOpenError(const QString &AFileName, const QString &AReason);

  // ---- finding one's way (fm_playmain_find.cpp) ----
  void CreateFindControls();
  // The window goes: nothing it shows calls back into it any more.
  void EndFinding();
  // The play state changed: the start page when nothing is open, the marks of what is.
  void PlayStateChanged();
  void TrackHover(int32_t AValue);
  void PreviewReady(quint32 ATime, const QImage &APicture);
  void UpdateMemberMarks();
  // A local recording has opened: it goes first in the recent list, its first screen is
  // pictured for the start page, and where it was left is where Play goes on.
  void RecordingOpened();
  // Before a local recording stops or closes: where it was left (nothing when it ended).
  void RememberPosition();
  // After Play from the start: goes on where the recording was left, with a notice.
  void ApplyResume();
  void OpenRecent(const QString &AIndexFile);

  // ---- streamed playback ----
  void StartStreaming();
  // The stream's name without the folders it lies in on the server.
  QString StreamBaseName() const;
  // The clients connect one after another, each once the one before is up; then the downloads
  // start.
  void StartStreamClient(TStreamClient2 *AClient);
  void StreamStateChange(TStreamClient2 *ASender);
  // A client gave up: the stream stops, and the title bar and the log say why.
  void StreamFailed(TStreamClient2 *ASender);
  // A stream of which nothing has arrived fails: it closes and the start page says why.
  void CloseStreamUnplayed(const QString &AReason);
  void UpdateStreamState();
  // Where a client's local copy ends (where its download goes on).
  qint64 StreamCopyEnd(TStreamClient2 *AClient) const;
  // Where a download goes on over a new connection: the end of its local copy.
  qint64 StreamResumePosition(TStreamClient2 *AClient);
  // Play after Pause: the downloads Pause stopped go on where their copies end.
  void ResumeDownloads();
  void StreamDownload(TStreamClient2 *ASender, qint64 APosition, qint64 ASize, const char *AData);
  void StreamError(TStreamClient2 *ASender, TTransferError AError, const QString &AMessage);
  void StreamEof(TStreamClient2 *ASender);
  void StartStreamCheck(int32_t APlayTime, int AInterval);
  void EndStreamCheck();
  void StreamCheckTimerTimer();
  // The one test of whether play may go on at ATarget after waiting for the download: enough
  // beyond it has arrived, or all that is left of a recording that has ended.
  bool StreamReadyFor(quint32 ATarget);
  // ATarget can be played from the copies as they are now (a seek needs no download).
  bool StreamHolds(quint32 ATarget);
  // Where the screen and voice downloads start over for a seek to ATarget.
  void StreamRestartPositions(quint32 ATarget, qint64 &AScreenPos, qint64 &AVoicePos) const;
  // The downloads as last started bring ATarget's data (it lies at or after where they began).
  bool StreamCovers(quint32 ATarget) const;
  // A seek in a stream: true when it is handled here (it waits for data, or a wait under way
  // takes the new target); false when the copies hold the target and it is made as locally.
  bool StreamSeekTo(int32_t AValue);
  // The steps of a seek beyond the downloaded part, kept in order by a timer chain so that the
  // two waits do not block the window.
  void StreamSeek(int32_t AValue);
  void StreamSeekRestart();
  void StreamSeekCheck();
  void StopStreams();
  // A stream chosen in the dialog: what was open closes and the stream starts.
  void ApplyStreamChoice(const TStreamChoice &AChoice);
  // The connection tried before a stream replaces what plays answered or failed.
  void ProbeStateChange();
  // The streamed recording can grow no more: its index ended or arrived whole.
  bool StreamEnded() const;
  // Play has got ahead of the screen's download (at speed, or on a slow connection).
  bool StreamFallsBehind() const;
  // Pauses play until the download has brought three seconds beyond where it stands.
  void WaitForDownload();
  // The time StreamReadyFor waits to have arrived for ATarget.
  quint32 StreamNeededTime(quint32 ATarget) const;
  // Shows or hides the loading notice and busy pointer for whether play waits now.
  void UpdateWaitSign();

  // ---- fields (the controller's, then the streaming ones) ----
  int32_t FPlayerIndex = 0;
  std::unique_ptr<TStreamClient2> FStreamIndex;
  std::unique_ptr<TStreamClient2> FStreamScreen;
  std::unique_ptr<TStreamClient2> FStreamVoice;
  // The server of a stream chosen while something plays, tried before what plays stops.
  std::unique_ptr<TStreamClient2> FStreamProbe;
  TStreamChoice FProbeChoice;
  std::unique_ptr<TCVReader> FReader;
  // The play clock over the reader's voice (after the reader, so it goes first).
  std::unique_ptr<TReaderClockSource> FClockSource;
  std::unique_ptr<TPlayClock> FClock;
  // The member list in force; owned by the window when FOwnsMember, else by the reader.
  TMemberItem *FCurrentMember = nullptr;
  std::unique_ptr<TMemberItem> FOwnedMember;
  std::unique_ptr<TCVMTimer> FScreenTimer;
  TCVPlayState FPlayState = psClose;
  int32_t FTrackPosition = -1;
  // The time shown: the clock's at the last tick or seek.
  quint32 FPlayTime = 0;
  TScreenList FScreenList;
  int FCheckStream = 0;
  QString FDomain;
  int FPort = 0;
  QString FHost;
  QString FStreamName;
  int32_t FTrackPositionStream = 0;
  qint64 FChangeVoicePos = 0;
  qint64 FChangeScreenPos = 0;
  bool FIsStream = false;
  TTlsOptions FTls;
  // The clients are connecting, before the downloads start.
  bool FStreamStarting = false;
  // The target of a streamed seek whose steps are under way, -1 when none.
  int32_t FStreamSeekTarget = -1;
  // The seek's downloads have been restarted (for FStreamSeekTarget as it was then).
  bool FStreamSeekRestarted = false;
  // The index download reached the end of the server's file.
  bool FIndexComplete = false;
  TNotifyEvent FOnBeforeClose;
  TTickCount FTickCount;
  // The notice that the screen file is damaged has been shown since the last open or seek.
  bool FDamageShown = false;

  // ---- controls (owned through Qt's parent chain) ----
  QWidget *C_TitleBox = nullptr;
  QFrame *C_TitlePanel = nullptr;
  QToolButton *C_FileSelect = nullptr;
  TElidedLabel *C_Title = nullptr;
  QLabel *C_StreamState = nullptr;
  QToolButton *C_Close = nullptr;
  QToolButton *C_Menu = nullptr;
  QAction *C_ExportAction = nullptr;
  QAction *C_SaveAction = nullptr;
  QAction *C_ShortcutsAction = nullptr;
  QDialog *C_Shortcuts = nullptr;
  // Every key the window answers and what it does, in the order they were made.
  QList<QPair<QString, QString>> FKeyList;
  TExportDialog *C_ExportDialog = nullptr;
  QWidget *C_PlayMain = nullptr;
  QSplitter *Splitter1 = nullptr;
  QScrollArea *C_ThumbView = nullptr;
  QWidget *C_ThumbContent = nullptr;
  QVBoxLayout *C_ThumbLayout = nullptr;
  QWidget *C_MainView = nullptr;
  QFrame *C_PlayControl = nullptr;
  QToolButton *C_Play = nullptr;
  QToolButton *C_Pause = nullptr;
  QToolButton *C_Stop = nullptr;
  QToolButton *C_Open = nullptr;
  TFRM_TrackBar *C_Track = nullptr;
  QToolButton *C_VolumeOn = nullptr;
  QToolButton *C_VolumeOff = nullptr;
  TFRM_TrackBar *C_Volume = nullptr;
  QLabel *C_PlayTime = nullptr;
  QToolButton *C_Speed = nullptr;
  QActionGroup *FSpeedActions = nullptr;
  QLabel *C_Resize = nullptr;
  QTimer *C_ScrollTimer = nullptr;
  QTimer *StreamCheckTimer = nullptr;
  QTimer *FStreamSeekTimer = nullptr;
  QString FOpenError;
  // Dragging the window by its title when the desktop cannot move it.
  QPoint FDragOffset;
  bool FDragging = false;
  // The title was pressed at FTitlePressAt; a move from there starts moving the window.
  bool FTitlePressed = false;
  QPoint FTitlePressAt;
  // Full screen's hiding of the bars.
  QTimer *FIdleTimer = nullptr;
  QPoint FIdlePointer;
  QElapsedTimer FIdleSince;
  bool FBarsHidden = false;

  // ---- finding one's way ----
  std::unique_ptr<TPreviewComposer> FPreview;
  TTrackPreview *FTrackPreview = nullptr;
  // The bucket the pointer is over and the one whose picture shows.
  qint64 FPreviewWanted = -1;
  qint64 FPreviewShown = -1;
  std::unique_ptr<TRecentStore> FRecent;
  TStartPage *FStartPage = nullptr;
  TFadingNotice *FNotice = nullptr;
  TFadingNotice *FOsd = nullptr;
  TFadingNotice *FLoading = nullptr;
  // Where the copies ended when the wait began, for its percentage.
  qint64 FWaitScreenFrom = 0;
  qint64 FWaitVoiceFrom = 0;
  bool FWaitShown = false;
  // The member lists the marks were made from.
  size_t FMarkedLists = 0;
  QList<quint32> FMarkTicks;
  // The local recording open: its index and that file's size and time when it opened.
  QString FOpenedIndex;
  qint64 FOpenedSize = 0;
  qint64 FOpenedModified = 0;
  // Where Play goes on for the recording just opened; -1: from the start.
  int32_t FResumeAt = -1;
  QTimer *FRememberTimer = nullptr;
  QTimer *FMarksTimer = nullptr;
  TAskSaveFile FAskSaveFile;
  std::function<void(QFileDialog *)> FOnOpenDialog;
};
