// Playback: the play tick, play, pause, stop and seek, the play states and the views' lifetimes.
#include "app/fm_playmain.h"
#include "app/stream_dialog.h"

#include "common/cv_log.h"
#include "widgets/fading_notice.h"
#include "widgets/time_text.h"

#include <QCoreApplication>
#include <QLabel>
#include <QTimer>
#include <QToolButton>

#include <algorithm>
#include <exception>

namespace {

// A record is due when its tick is no more than this after the play time.
constexpr quint32 kDueMs = 5;

int32_t ToBarValue(quint32 AValue) { return int32_t(std::min<quint32>(AValue, INT32_MAX)); }

// A member list for the title: its separator is a control character that a label cannot show.
QString MembersText(const TMemberItem &AMembers) { return AMembers.MemberList().join(", "); }

}  // namespace

quint32 TFM_PlayMain::Now() const { return FTickCount(); }

// ---- the play tick ----

void TFM_PlayMain::WMPlayTick() {
  // A growing index (a stream, a meeting still being recorded) is parsed as it arrives, in
  // every state.
  if (FReader->FrameContinue()) {
    FReader->ReadFrameContinue();
    C_Track->SetMaxValue(ToBarValue(FReader->PlayLength()));
  }
  // A streamed seek waits for its data.
  if (FReader->IsStream() && FCheckStream == 1) return;
  if (FPlayState == psStop) {
    FReader->FirstScreen();
    return;
  }
  if (FPlayState != psPlay) return;
  // A streamed voice still downloading waits for its data rather than end early.
  FClock->SetVoiceComplete(!FReader->IsStream() || FStreamVoice->Ended());
  // A pending seek rebuilds the views at its target, moves the clock and the voice there, and
  // hands out no record in this tick.
  const bool seekTick = FTrackPosition >= 0;
  if (seekTick) {
    const quint32 target = quint32(FTrackPosition);
    FTrackPosition = -1;
    ApplySeek(target);
  } else {
    FPlayTime = FClock->Tick(Now());
  }
  C_Track->SetPlayValue(ToBarValue(FPlayTime));
  if (FReader->IsStream()) {
    C_Track->SetReadValue(ToBarValue(FReader->ReadTime()));
    if (!seekTick && StreamFallsBehind()) {
      WaitForDownload();
      return;
    }
  }
  UpdatePlayTime();
  ShowScreenDamage();
  // The end; a recording still growing (streamed) ends only once its index has ended.
  if (FClock->AtEnd() && (!FReader->IsStream() || StreamEnded())) {
    StopPlay();
    return;
  }
  if (seekTick) return;
  // At most one record per tick, once it is due.
  if (FReader->PlayTime() > FPlayTime + kDueMs) return;
  std::unique_ptr<TFrameItem> frame = FReader->ReadFrame();
  if (!frame) {
    // A streamed record waits for its image to arrive. A local file will never hold more than
    // it does: its record is passed over rather than holding the whole recording up for ever
    // (the reader logs the failure, once).
    if (FReader->IsLocal() && FReader->Frame()) FReader->NextFrame();
    return;
  }
  RouteFrame(std::move(frame));
  FReader->NextFrame();
}

void TFM_PlayMain::RouteFrame(std::unique_ptr<TFrameItem> AFrame) {
  const auto member = [this](const QString &ANick) {
    return FCurrentMember && FCurrentMember->Contains(ANick);
  };
  if (auto *control = dynamic_cast<TControlItem *>(AFrame.get())) {
    if (!member(control->NickName())) return;
    if (TFR_Player *player = PlayerOfNick(control->NickName())) player->FramePut(std::move(AFrame));
  } else if (dynamic_cast<TMemberItem *>(AFrame.get())) {
    auto *list = static_cast<TMemberItem *>(AFrame.release());
    SetCurrentMember(list, true);
    C_Title->setText(MembersText(*list));
    RemoveAbsentPlayers(list);
  } else if (auto *screen = dynamic_cast<TScreenItem *>(AFrame.get())) {
    if (screen->IsFace()) return;
    if (FReader->ScreenVersion() > 3 && !member(screen->NickName())) return;
    if (TFR_Player *player = PlayerOfNick(screen->NickName())) player->FramePut(std::move(AFrame));
  }
  // Whatever was not handed on is freed here.
}

QStringList TFM_PlayMain::RebuildNicks(const TMemberItem *AMembers) {
  QStringList nicks;
  if (AMembers)
    for (const QString &nick : AMembers->MemberList())
      if (!nick.isEmpty()) nicks << nick;
  return nicks;
}

void TFM_PlayMain::ShowScreenDamage() {
  const quint32 from = FReader->ScreenDamageTime();
  // Another notice showing (where play resumed, a speed) is read first.
  if (FDamageShown || FPlayTime < from || FNotice->Showing()) return;
  FDamageShown = true;
  // The pictures stand still from here on while the sound plays: say why, for longer than a
  // passing notice.
  FNotice->ShowNotice(
      tr("Pictures from %1 on cannot be read: the screen file is damaged or incomplete")
          .arg(TimeText(from)),
      3 * TFadingNotice::kShowMs);
}

void TFM_PlayMain::ApplySeek(quint32 ATarget) {
  FDamageShown = false;
  const int seekIndex = FReader->FrameOfPlayTime(ATarget + kDueMs);
  FPlayTime = ATarget;
  // A target whose screen record is the current one already shows its picture.
  if (seekIndex < 0 || seekIndex != FReader->FrameLastIndex()) RebuildViews(seekIndex);
  // After the rebuild, so that the sound at the target starts with its picture.
  FClock->Seek(ATarget, Now());
}

void TFM_PlayMain::RebuildViews(int ASeekIndex) {
  if (ASeekIndex < 0) {
    // No picture yet at the target: no view shows one, and the records from the start are
    // handed out again as their time comes (the member lists and cursors before the target at
    // once, one per tick).
    CloseAllViews();
    FReader->FirstScreen();
    SetCurrentMember(nullptr, false);
    return;
  }
  QList<TFR_Player *> rebuilt;
  BeginUpdateViews();
  try {
    FReader->MoveFrame(ASeekIndex);
    SetCurrentMember(FReader->GetSSMembers(FPlayTime), false);
    if (FCurrentMember) C_Title->setText(MembersText(*FCurrentMember));
    RemoveAbsentPlayers(FCurrentMember);
    ClearViews();
    if (FCurrentMember) {
      const QStringList nicks = RebuildNicks(FCurrentMember);
      // Every participant's screen is composed at once, one per thread.
      auto screens = FReader->MakeFullScreens(nicks, ASeekIndex, -1, kRebuildLimitMs);
      for (qsizetype i = 0; i < nicks.size(); ++i) {
        const auto &screen = screens[size_t(i)];
        if (!screen) continue;
        if (TFR_Player *player = PlayerOfNick(nicks[i])) {
          player->AssignFullScreen(screen.get());
          rebuilt << player;
        }
      }
    }
  } catch (const std::exception &e) {
    WriteLogFmt("[PLAY] Rebuild at frame %d: %s", {ASeekIndex, e.what()}, 0);
  }
  EndUpdateViews();
  // A rebuilt view shows its new picture now, not only with its participant's next record
  // (which a still screen may not send for minutes, and a paused one never).
  for (TFR_Player *player : rebuilt)
    QCoreApplication::postEvent(player, new QEvent(QEvent::Type(kShowFrameMessage)));
}

// ---- play, pause, stop, seek ----

void TFM_PlayMain::C_PlayClick() {
  if (FPlayState == psPause) {
    // From where play was paused, or where a seek made while paused moved it.
    FClock->Resume();
  } else if (FPlayState == psOpen || FPlayState == psStop) {
    // A stream whose copies no longer hold its start (a jump to the end moved them on) fetches
    // the start again and plays once it has arrived.
    if (FReader->IsStream() && FReader->IsOpen() && FCheckStream == 0 && !StreamHolds(0)) {
      StreamSeek(0);
      return;
    }
    StopPlay();
    FClock->Start(0);
  }
  if (FReader->IsStream() && FReader->IsOpen()) ResumeDownloads();
  // Sound switched off stays off: the volume of record applies only when it is on.
  FReader->SetVoiceVolume(C_VolumeOn->isVisibleTo(this) ? C_Volume->PlayValue() : 0);
  SetPlayState(psPlay);
  FScreenTimer->StartTimer(1, true);
  ApplyResume();
}

void TFM_PlayMain::C_PauseClick() {
  if (FReader->IsStream()) {
    for (TStreamClient2 *client : {FStreamIndex.get(), FStreamScreen.get(), FStreamVoice.get()})
      if (client->Streaming()) client->StopStream();
  }
  PausePlay();
}

void TFM_PlayMain::PausePlay() {
  FScreenTimer->StopTimer();
  FClock->Pause();
  SetPlayState(psPause);
}

void TFM_PlayMain::C_StopClick() {
  if (FReader->IsStream() && FReader->IsOpen()) {
    StopStreams();
    CloseRecording();
    return;
  }
  StopPlay();
}

void TFM_PlayMain::C_TrackMoveTrack(TFRM_TrackBar *, int32_t AValue) { SeekTo(AValue); }

void TFM_PlayMain::SeekTo(int32_t AValue) {
  if (FPlayState != psPlay && FPlayState != psPause && FPlayState != psOpen) return;
  const int32_t value = std::clamp<int32_t>(AValue, 0, C_Track->MaxValue());
  // A stream whose copies lack the target waits for it; the last target wins.
  if (FReader->IsStream() && StreamSeekTo(value)) return;
  if (FPlayState == psPause) {
    // Paused, the seek is made at once and play stays paused: the views, the seek bar, the
    // time and the voice all show the target, and Play goes on from there.
    ApplySeek(quint32(value));
    C_Track->SetPlayValue(value);
    UpdatePlayTime();
    return;
  }
  FTrackPosition = value;
}

qint64 TFM_PlayMain::SeekOrigin() const {
  // Quick presses add up: they count from the target still pending, not from the picture.
  if (FStreamSeekTarget >= 0) return FStreamSeekTarget;
  if (FReader->IsStream() && FCheckStream == 1) return FTrackPositionStream;
  if (FTrackPosition >= 0) return FTrackPosition;
  return FPlayTime;
}

void TFM_PlayMain::SeekBy(int AMs) {
  SeekTo(int32_t(std::clamp<qint64>(SeekOrigin() + AMs, 0, INT32_MAX)));
}

void TFM_PlayMain::StopPlay() {
  RememberPosition();
  FScreenTimer->StopTimer();
  // The clock stops the voice and goes back to 0.
  ResetPlayTime();
  CloseAllViews();
  SetPlayState(psStop);
  FReader->FirstScreen();
}

void TFM_PlayMain::CloseRecording() {
  StopPlay();
  SetCurrentMember(nullptr, false);
  FReader->Close();
  SetPlayState(psClose);
}

void TFM_PlayMain::ResetPlayTime() {
  FClock->Stop();
  FPlayTime = 0;
}

void TFM_PlayMain::ReaderReadHeader(TCVReader *ASender) {
  C_Title->setText(
      FormatLogText(tr("[%s] [Start: %s]"), {ASender->RoomName(), ASender->CreateTime()}));
  UpdateWindowTitle();
  // The server has sent the stream's index: it exists and opens, so the stream dialog offers
  // it again. One refused or not found never gets this far.
  if (ASender->IsStream()) RememberStream({FHost, FPort, FDomain, FStreamName, FTls.Enabled});
}

// ---- states ----

void TFM_PlayMain::SetPlayState(TCVPlayState AState) {
  if (AState == FPlayState) return;
  FPlayState = AState;
  FTrackPosition = -1;
  ApplyPlayState();
}

void TFM_PlayMain::ApplyPlayState() {
  const auto buttons = [this](bool APlay, bool APause, bool AStop) {
    C_Play->setEnabled(APlay);
    C_Pause->setEnabled(APause);
    C_Stop->setEnabled(AStop);
  };
  UpdateWindowTitle();
  switch (FPlayState) {
    case psOpen:
      buttons(true, false, false);
      C_Track->SetEnableAll(true);
      C_Track->SetPlayValue(0);
      SetVolumeOn(true);
      break;
    case psPlay:
      buttons(false, true, true);
      C_Track->SetEnableAll(true);
      break;
    case psPause:
      buttons(true, false, true);
      break;
    case psStop:
      buttons(true, false, false);
      C_Track->SetPlayValue(0);
      C_Track->SetEnableAll(false);
      break;
    case psRecording:
      break;
    case psClose:
      buttons(false, false, false);
      C_Track->SetEnableAll(false);
      C_Track->SetMaxValue(100);
      C_Track->SetPlayValue(0);
      C_Track->SetReadValue(0);
      break;
  }
  if (FLoading) UpdateWaitSign();
  PlayStateChanged();
}

void TFM_PlayMain::UpdatePlayTime() {
  C_PlayTime->setText(TimeText(FPlayTime) + "/" + TimeText(FReader->PlayLength()));
}

// ---- member lists and views ----

void TFM_PlayMain::SetCurrentMember(TMemberItem *AMember, bool AOwned) {
  // The list in force may be the window's own (a record it was handed) or the reader's.
  std::unique_ptr<TMemberItem> previous = std::move(FOwnedMember);
  if (AOwned) FOwnedMember.reset(AMember);
  FCurrentMember = AMember;
}

void TFM_PlayMain::RemoveAbsentPlayers(const TMemberItem *AMember) {
  if (!AMember) {
    CloseAllViews();
    return;
  }
  QStringList gone;
  for (auto it = FScreenList.rbegin(); it != FScreenList.rend(); ++it)
    if (!AMember->Contains(it->first)) gone << it->first;
  for (const QString &nick : gone) RemovePlayer(FScreenList.find(nick));
}

void TFM_PlayMain::CloseAllViews() {
  while (!FScreenList.empty()) RemovePlayer(std::prev(FScreenList.end()));
}

void TFM_PlayMain::RemovePlayer(TScreenList::iterator AEntry) {
  TFR_Player *player = AEntry->second;
  FScreenList.erase(AEntry);
  player->Stop();
  delete player;
  C_ScrollTimer->start();
}

void TFM_PlayMain::BeginUpdateViews() {
  for (auto it = FScreenList.rbegin(); it != FScreenList.rend(); ++it) it->second->BeginUpdate();
}

void TFM_PlayMain::EndUpdateViews() {
  for (auto &entry : FScreenList) entry.second->EndUpdate();
}

void TFM_PlayMain::ClearViews() {
  for (auto it = FScreenList.rbegin(); it != FScreenList.rend(); ++it) it->second->FrameClear();
}
