// Finding one's way in a meeting: the picture of a moment while hovering the seek bar, marks
// where participants join or leave (and the keys that jump to them), going on where a recording
// was left, the start page of recordings opened before, and saving the main view's picture.
#include "app/fm_playmain.h"

#include "app/recent_store.h"
#include "app/start_page.h"
#include "common/cv_log.h"
#include "config/config.h"
#include "reader/member_marks.h"
#include "reader/preview_composer.h"
#include "widgets/fading_notice.h"
#include "widgets/time_text.h"
#include "widgets/track_preview.h"

#include <QAction>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QImageWriter>
#include <QLayout>
#include <QListView>
#include <QSaveFile>
#include <QSplitter>
#include <QTimer>

#include <algorithm>

namespace {

const QColor kJoinColor(0x5E, 0xE0, 0x7A);
const QColor kLeaveColor(0x4F, 0xC3, 0xF7);
// The start page's pictures of first screens.
constexpr QSize kThumbnailSize(320, 180);
// While playing, where it is goes to the recent list this often (a crash loses no more).
constexpr int kRememberEveryMs = 30000;
// Page Up from just after a mark goes to the mark before it, not back to this one.
constexpr qint64 kMarkBackMs = 1500;
// A PNG of a screen is written fast rather than small: the window waits for it.
constexpr int kPngQuality = 80;

// Everyone who shared a screen, for recordings that carry no member lists.
QStringList ScreenSenders(const TFrameList &AList) {
  QStringList nicks;
  for (const auto &item : AList) {
    const auto *screen = dynamic_cast<const TScreenItem *>(item.get());
    if (screen && !screen->IsFace() && !screen->NickName().isEmpty() &&
        !nicks.contains(screen->NickName(), Qt::CaseInsensitive))
      nicks << screen->NickName();
  }
  return nicks;
}

// AFolder/ABase.png, or with "-2", "-3", ... when that is taken: a saved picture never replaces
// another.
QString FreeName(const QString &AFolder, const QString &ABase) {
  QString name = QDir(AFolder).filePath(ABase + ".png");
  for (int n = 2; QFileInfo::exists(name); ++n)
    name = QDir(AFolder).filePath(QString("%1-%2.png").arg(ABase).arg(n));
  return name;
}

bool WritePng(const QImage &AImage, const QString &AFileName) {
  QSaveFile file(AFileName);
  if (!file.open(QIODevice::WriteOnly)) return false;
  QImageWriter writer(&file, "png");
  writer.setQuality(kPngQuality);
  return writer.write(AImage) && file.commit();
}

}  // namespace

void TFM_PlayMain::CreateFindControls() {
  FRecent = std::make_unique<TRecentStore>();
  FPreview = std::make_unique<TPreviewComposer>();
  FPreview->SetOnPreview([this](TPreviewComposer *, const TPreviewComposer::TPreview &APreview) {
    PreviewReady(APreview.Time, APreview.Picture);
  });
  FPreview->SetOnThumbnail([this](TPreviewComposer *, const QString &, bool ASaved) {
    if (ASaved && !FStartPage->isHidden()) FStartPage->Refresh();
  });

  FTrackPreview = new TTrackPreview(C_Track);
  FTrackPreview->SetOnHoverTrack([this](TTrackPreview *, int32_t AValue) { TrackHover(AValue); });
  FTrackPreview->SetOnHoverEnd([this](TTrackPreview *) { FPreviewWanted = -1; });

  FStartPage = new TStartPage(FRecent.get(), C_PlayMain);
  FStartPage->SetOnOpen([this](TStartPage *, const QString &AFile) { OpenRecent(AFile); });
  FStartPage->hide();
  C_PlayMain->layout()->addWidget(FStartPage);
  FNotice = new TFadingNotice(C_PlayMain);
  // Over the main view: short news of what a key did (the speed), and while play waits for a
  // download, how far it has come.
  FOsd = new TFadingNotice(C_MainView);
  FOsd->setObjectName("Osd");
  FLoading = new TFadingNotice(C_MainView, TFadingNotice::plCentre);
  FLoading->setObjectName("LoadingNotice");

  FRememberTimer = new QTimer(this);
  FRememberTimer->setInterval(kRememberEveryMs);
  connect(FRememberTimer, &QTimer::timeout, this, [this] {
    if (FPlayState == psPlay) RememberPosition();
  });
  FRememberTimer->start();
  // A stream's member lists arrive while it plays.
  FMarksTimer = new QTimer(this);
  FMarksTimer->setInterval(1000);
  connect(FMarksTimer, &QTimer::timeout, this, [this] {
    if (!FReader->IsStream()) return;
    UpdateMemberMarks();
    FTrackPreview->UpdateMarks();
  });
  FMarksTimer->start();

  FAskSaveFile = [this](const QString &ASuggested) {
    return QFileDialog::getSaveFileName(this, tr("Save the picture"), ASuggested,
                                        tr("PNG image (*.png)"));
  };

  AddKey(Qt::Key_PageDown, tr("To the next moment someone joined or left"),
         [this] { SeekToMark(1); });
  AddKey(Qt::Key_PageUp, tr("To the moment before"), [this] { SeekToMark(-1); });
  C_SaveAction = AddKey(QKeySequence(Qt::CTRL | Qt::Key_S), tr("Save the picture"),
                        [this] { SavePicture(); });
}

void TFM_PlayMain::EndFinding() {
  FTrackPreview->SetOnHoverTrack({});
  FTrackPreview->SetOnHoverEnd({});
  FTrackPreview->HidePreview();
  FPreview->SetOnPreview({});
  FPreview->SetOnThumbnail({});
  FStartPage->SetOnOpen({});
}

void TFM_PlayMain::PlayStateChanged() {
  if (!FStartPage) return;  // the window is still being built
  if (FPlayState == psOpen || FPlayState == psClose) {
    // Another recording, or none: nothing previewed or marked belongs to it.
    FPreview->Reset();
    FPreviewWanted = FPreviewShown = -1;
    FTrackPreview->ShowPicture(QImage());
    FMarkedLists = 0;
    FMarkTicks.clear();
    FTrackPreview->SetMarks({});
  }
  if (FPlayState == psClose) FOpenedIndex.clear();
  // A recording opened: the reason an earlier one did not is old news.
  if (FPlayState == psOpen) FStartPage->SetProblem({});
  const bool start = FPlayState == psClose;
  if (start && FStartPage->isHidden()) {
    FStartPage->Refresh();
    FStartPage->show();
    Splitter1->hide();
    FStartPage->List()->setFocus();
  } else if (!start && !FStartPage->isHidden()) {
    FStartPage->hide();
    Splitter1->show();
  }
  UpdateMemberMarks();
}

// ---- the preview over the seek bar ----

void TFM_PlayMain::TrackHover(int32_t AValue) {
  if (!FReader->IsOpen() || FPlayState == psClose) {
    FTrackPreview->HidePreview();
    return;
  }
  UpdateMemberMarks();
  const TFR_Player *main = MainPlayer();
  TPreviewComposer::TPreview preview;
  const auto state =
      FPreview->Request(*FReader, quint32(AValue), main ? main->NickName() : QString(),
                        FTrackPreview->PictureSize(), preview);
  FPreviewWanted = FPreview->BucketTime(*FReader, quint32(AValue));
  switch (state) {
    case TPreviewComposer::pvReady:
      FTrackPreview->SetNote({});
      FTrackPreview->ShowPicture(preview.Picture);
      FPreviewShown = preview.Time;
      break;
    case TPreviewComposer::pvComposing:
      // The last picture stays until this one is there.
      FTrackPreview->SetNote({});
      break;
    case TPreviewComposer::pvNone:
      FTrackPreview->ShowPicture(QImage());
      FPreviewShown = -1;
      FTrackPreview->SetNote(tr("No screen shared"));
      break;
    case TPreviewComposer::pvNotDownloaded:
      FTrackPreview->ShowPicture(QImage());
      FPreviewShown = -1;
      FTrackPreview->SetNote(tr("Not downloaded yet"));
      break;
    case TPreviewComposer::pvDamaged:
      FTrackPreview->ShowPicture(QImage());
      FPreviewShown = -1;
      FTrackPreview->SetNote(tr("Pictures from %1 on cannot be read")
                                 .arg(TimeText(FReader->ScreenDamageTime())));
      break;
  }
}

void TFM_PlayMain::PreviewReady(quint32 ATime, const QImage &APicture) {
  if (!FTrackPreview->Hovering()) return;
  if (APicture.isNull()) {
    if (qint64(ATime) == FPreviewWanted) {
      FTrackPreview->ShowPicture(QImage());
      FPreviewShown = -1;
    }
    return;
  }
  // The picture of where the pointer is; or, while that one is still being composed, the newest
  // there is, so a sweep over the bar shows where it passes.
  if (qint64(ATime) == FPreviewWanted || FPreviewShown != FPreviewWanted) {
    FTrackPreview->ShowPicture(APicture);
    FPreviewShown = ATime;
  }
}

// ---- who joined and left ----

void TFM_PlayMain::UpdateMemberMarks() {
  if (!FTrackPreview) return;
  const auto &lists = FReader->SSList();
  if (!FReader->IsOpen() || lists.empty()) {
    if (FMarkedLists != 0 || !FTrackPreview->Marks().isEmpty()) {
      FMarkedLists = 0;
      FMarkTicks.clear();
      FTrackPreview->SetMarks({});
    }
    return;
  }
  if (lists.size() == FMarkedLists) return;
  FMarkedLists = lists.size();
  QList<TTrackMark> marks;
  FMarkTicks.clear();
  for (const TMemberMark &mark : MemberMarks(lists)) {
    QStringList texts;
    for (const QString &nick : mark.Joined) texts << tr("%1 joined").arg(nick);
    for (const QString &nick : mark.Left) texts << tr("%1 left").arg(nick);
    const QColor color = mark.Left.isEmpty()     ? kJoinColor
                         : mark.Joined.isEmpty() ? kLeaveColor
                                                 : QColor(Qt::white);
    marks << TTrackMark{int32_t(std::min<quint32>(mark.Tick, INT32_MAX)), texts.join(", "), color};
    FMarkTicks << mark.Tick;
  }
  FTrackPreview->SetMarks(marks);
}

void TFM_PlayMain::SeekToMark(int ADirection) {
  if (FPlayState != psPlay && FPlayState != psPause && FPlayState != psOpen) return;
  UpdateMemberMarks();
  const qint64 from = SeekOrigin();
  qint64 target = -1;
  if (ADirection > 0) {
    for (quint32 tick : FMarkTicks)
      if (qint64(tick) > from) {
        target = tick;
        break;
      }
  } else {
    for (quint32 tick : FMarkTicks)
      if (qint64(tick) < from - kMarkBackMs) target = tick;
  }
  if (target >= 0) SeekTo(int32_t(std::min<qint64>(target, INT32_MAX)));
}

// ---- going on where a recording was left ----

void TFM_PlayMain::RecordingOpened() {
  FResumeAt = -1;
  FOpenedIndex = QFileInfo(FReader->IndexFile()).absoluteFilePath();
  if (!TRecentStore::Identify(FOpenedIndex, FOpenedSize, FOpenedModified)) {
    FOpenedIndex.clear();
    return;
  }
  const std::optional<TRecentRecording> before = FRecent->Find(FOpenedIndex);
  const bool same = before && before->Size == FOpenedSize && before->Modified == FOpenedModified;
  TRecentRecording entry;
  entry.IndexFile = FOpenedIndex;
  entry.Size = FOpenedSize;
  entry.Modified = FOpenedModified;
  entry.Opened = QDateTime::currentDateTimeUtc();
  entry.Position = same ? before->Position : 0;
  entry.Name = FReader->RoomName().isEmpty() ? FReader->Caption() : FReader->RoomName();
  entry.CreateTime = FReader->CreateTime();
  entry.Length = FReader->PlayLength();
  entry.Participants = EveryMember(FReader->SSList());
  if (entry.Participants.isEmpty()) entry.Participants = ScreenSenders(FReader->FrameList());
  FRecent->Remember(entry);
  if (TConfig::ResumePlayback && same) {
    const quint32 at = ResumePosition(entry.Position, entry.Length);
    if (at > 0) FResumeAt = int32_t(std::min<quint32>(at, INT32_MAX));
  }
  const QString thumbnail = FRecent->ThumbnailFile(entry);
  if (!QFileInfo::exists(thumbnail))
    FPreview->RequestFirstScreen(*FReader, kThumbnailSize, thumbnail);
  UpdateMemberMarks();
}

void TFM_PlayMain::RememberPosition() {
  if (!FRecent || FOpenedIndex.isEmpty() || !FReader->IsOpen() || !FReader->IsLocal()) return;
  if (FPlayState != psPlay && FPlayState != psPause) return;
  const quint32 at = FTrackPosition >= 0 ? quint32(FTrackPosition) : FPlayTime;
  // Watched to its end, it starts from the start next time.
  FRecent->SetPosition(FOpenedIndex, FOpenedSize, FOpenedModified,
                       at >= FReader->PlayLength() ? 0 : at);
}

void TFM_PlayMain::ApplyResume() {
  const int32_t at = FResumeAt;
  FResumeAt = -1;
  if (at <= 0 || !FReader->IsLocal() ||
      QFileInfo(FReader->IndexFile()).absoluteFilePath() != FOpenedIndex)
    return;
  SeekTo(at);
  FNotice->ShowNotice(tr("Resumed at %1 - Home to start over").arg(TimeText(at)));
}

// ---- the start page ----

void TFM_PlayMain::OpenRecent(const QString &AIndexFile) {
  if (OpenLocalFile(AIndexFile)) C_PlayClick();
}

// ---- saving the picture ----

QString TFM_PlayMain::SavePicture() {
  const TFR_Player *main = MainPlayer();
  const QImage screen = main && FReader->IsOpen() ? main->ComposedScreen() : QImage();
  if (screen.isNull() || screen.width() <= 0 || screen.height() <= 0) {
    FNotice->ShowNotice(tr("No picture to save"));
    return {};
  }
  const quint32 s = FPlayTime / 1000;
  const QString base = QString("%1-%2h%3m%4s")
                           .arg(FReader->Caption())
                           .arg(s / 3600, 2, 10, QChar('0'))
                           .arg(s / 60 % 60, 2, 10, QChar('0'))
                           .arg(s % 60, 2, 10, QChar('0'));
  QString target;
  // Beside the recording; a stream's files are hidden copies in the data folder, not the
  // user's, so there it asks.
  if (FReader->IsLocal()) {
    target = FreeName(QFileInfo(FReader->IndexFile()).absolutePath(), base);
    if (!WritePng(screen, target)) target.clear();
  }
  if (target.isEmpty()) {
    // The dialog starts in the folder of the setting for saved images.
    const QString folder =
        TConfig::ImageSavePath.isEmpty() ? TConfig::CapturePath() : TConfig::ImageSavePath;
    QDir().mkpath(folder);
    target = FAskSaveFile ? FAskSaveFile(FreeName(folder, base)) : QString();
    if (target.isEmpty()) return {};
    if (QFileInfo(target).suffix().isEmpty()) target += ".png";
    if (!WritePng(screen, target)) {
      FNotice->ShowNotice(tr("Cannot save %1").arg(target));
      WriteLogFmt("[SAVE] Cannot write %s", {target}, 0);
      return {};
    }
  }
  FNotice->ShowNotice(tr("Saved %1").arg(QFileInfo(target).fileName()));
  WriteLogFmt("[SAVE] %s", {target}, 3);
  return target;
}
