// Streamed playback: starting a stream, handing downloaded blocks to the reader, waiting for
// data after a seek beyond the downloaded part, and restarting the screen and voice downloads.
#include "app/fm_playmain.h"
#include "app/start_page.h"

#include "common/cv_log.h"
#include "widgets/fading_notice.h"

#include <QLabel>
#include <QTimer>

#include <algorithm>

namespace {

constexpr int kChunk = 65536;
// The wait between the steps of a streamed seek, and the stream check's polling interval.
constexpr int kStreamStepMs = 100;
// Play goes on once this much beyond the target has arrived.
constexpr quint32 kStreamAheadMs = 3000;

}  // namespace

void TFM_PlayMain::StartStreaming() {
  if (!FIsStream || FStreamName.isEmpty()) return;
  // What an earlier stream's clients still do would land in this stream's copies.
  for (TStreamClient2 *client : {FStreamIndex.get(), FStreamScreen.get(), FStreamVoice.get()})
    client->Stop();
  // The local copies are named after the stream's own name, without the folders it lies in on
  // the server.
  const QString localName = StreamBaseName();
  C_Title->clear();
  SetCurrentMember(nullptr, false);
  FIndexComplete = false;
  FChangeScreenPos = 0;
  FChangeVoicePos = 0;
  FStreamSeekTarget = -1;
  FStreamSeekRestarted = false;
  if (FReader->OpenStream(localName)) {
    SetPlayState(psOpen);
    FReader->FirstScreen();
    C_Track->SetPlayValue(0);
    C_Track->SetMaxValue(int32_t(std::min<quint32>(FReader->PlayLength(), INT32_MAX)));
    UpdatePlayTime();
  } else {
    WriteLogFmt("[STREAM] %s", {FReader->OpenError()}, 0);
  }
  for (TStreamClient2 *client : {FStreamIndex.get(), FStreamScreen.get(), FStreamVoice.get()}) {
    client->SetDomain(FDomain);
    client->SetTls(FTls);
  }
  if (FTls.Enabled && FTls.Insecure)
    WriteLogFmt("[STREAM] %s:%d: the server's certificate is not checked", {FHost, FPort}, 0);
  FStreamStarting = true;
  StartStreamClient(FStreamIndex.get());
  UpdateWaitSign();
}

void TFM_PlayMain::StartStreamClient(TStreamClient2 *AClient) {
  // The outcome arrives as a state change; a client with nothing to connect to fails at once.
  if (!AClient->Start(FHost, FPort)) StreamFailed(AClient);
  UpdateStreamState();
}

void TFM_PlayMain::StreamStateChange(TStreamClient2 *ASender) {
  if (FReader->IsOpen() && FReader->IsLocal()) {
    // The user has gone on to a recording of their own: the stream is over, quietly.
    FStreamStarting = false;
    for (TStreamClient2 *client : {FStreamIndex.get(), FStreamScreen.get(), FStreamVoice.get()})
      client->Stop();
    UpdateStreamState();
    return;
  }
  switch (ASender->State()) {
    case scConnected:
      if (FStreamStarting) {
        if (ASender == FStreamIndex.get()) {
          StartStreamClient(FStreamScreen.get());
        } else if (ASender == FStreamScreen.get()) {
          StartStreamClient(FStreamVoice.get());
        } else {
          FStreamStarting = false;
          FStreamIndex->StartStream(FStreamName + ".icm", 0, kChunk);
          FStreamScreen->StartStream(FStreamName + ".screen", 0, kChunk);
          FStreamVoice->StartStream(FStreamName + ".voice", 0, kChunk);
          StartStreamCheck(0, kStreamStepMs);
        }
      }
      break;
    case scRetryWait:
      WriteLogFmt("[STREAM] The connection for %s is lost (%s); trying again in %d s",
                  {ASender->FileName(), ASender->LastError(), ASender->RetryDelay() / 1000}, 0);
      break;
    case scFailed:
      StreamFailed(ASender);
      break;
    default:
      break;
  }
  UpdateStreamState();
}

void TFM_PlayMain::StreamFailed(TStreamClient2 *ASender) {
  const QString text =
      FStreamStarting
          ? tr("Cannot connect to the recording server %1:%2 (%3)")
                .arg(FHost)
                .arg(FPort)
                .arg(ASender->LastError())
          : tr("The stream has stopped: %1").arg(ASender->LastError());
  // Nothing of the stream has arrived: there is no recording to play, and a window that looks
  // ready to play one would only stand there.
  const bool nothing = FStreamStarting || !FReader->IsOpen() || FReader->IndexSize() <= 0;
  FStreamStarting = false;
  // Once: the others stop too, so nothing goes on half.
  for (TStreamClient2 *client : {FStreamIndex.get(), FStreamScreen.get(), FStreamVoice.get()}) {
    if (client->Connected()) client->StopStream();
    client->Stop();
  }
  if (nothing && (FReader->IsStream() || !FReader->IsOpen())) CloseStreamUnplayed(text);
  UpdateWaitSign();
  ShowProblem(text);
}

void TFM_PlayMain::CloseStreamUnplayed(const QString &AReason) {
  StopStreams();
  EndStreamCheck();
  FCheckStream = 0;
  if (FPlayState != psClose) CloseRecording();
  FStartPage->SetProblem(AReason);
}

void TFM_PlayMain::UpdateStreamState() {
  QString reason;
  bool reconnecting = false;
  for (TStreamClient2 *client : {FStreamIndex.get(), FStreamScreen.get(), FStreamVoice.get()}) {
    if (!client->Reconnecting()) continue;
    reconnecting = true;
    if (!client->LastError().isEmpty()) reason = client->LastError();
  }
  C_StreamState->setText(reconnecting ? tr("reconnecting...") : QString());
  C_StreamState->setToolTip(
      reconnecting ? tr("The connection to the recording server is lost (%1)").arg(reason)
                   : QString());
  C_StreamState->setVisible(reconnecting);
}

qint64 TFM_PlayMain::StreamCopyEnd(TStreamClient2 *AClient) const {
  qint64 position = 0;
  if (AClient == FStreamIndex.get())
    position = FReader->IndexSize();
  else if (AClient == FStreamScreen.get())
    position = FReader->ScreenSize();
  else
    position = FReader->VoiceSize();
  return std::max<qint64>(position, 0);
}

qint64 TFM_PlayMain::StreamResumePosition(TStreamClient2 *AClient) {
  const qint64 position = StreamCopyEnd(AClient);
  WriteLogFmt("[STREAM] Connected again for %s; going on from %d", {AClient->FileName(), position},
              0);
  return position;
}

void TFM_PlayMain::ResumeDownloads() {
  // Pause stopped every download; Play goes on with each where its copy ends, so no byte comes
  // twice and none is missing. A client whose connection the server closed meanwhile makes a new
  // one for the request. A file that has arrived whole has nothing more to send.
  for (TStreamClient2 *client : {FStreamIndex.get(), FStreamScreen.get(), FStreamVoice.get()}) {
    if (!client->Streaming() || client->Downloading() || client->Ended() ||
        client->FileName().isEmpty())
      continue;
    const qint64 from = StreamCopyEnd(client);
    WriteLogFmt("[STREAM] %s goes on from %d", {client->FileName(), from}, 0);
    client->StartStream(client->FileName(), from, kChunk);
  }
}

QString TFM_PlayMain::StreamBaseName() const {
  const int cut = int(std::max(FStreamName.lastIndexOf('/'), FStreamName.lastIndexOf('\\')));
  return FStreamName.mid(cut + 1);
}

void TFM_PlayMain::StreamDownload(TStreamClient2 *ASender, qint64 APosition, qint64 ASize,
                                  const char *AData) {
  if (!FReader->IsOpen() || !FReader->IsStream()) return;
  if (ASize <= 0 || ASize > INT32_MAX) return;
  const char *kind;
  const char *format;
  if (ASender == FStreamIndex.get()) {
    kind = "I";
    format = "Stream Download icm : %d, %d";
  } else if (ASender == FStreamScreen.get()) {
    kind = "S";
    format = "Stream Download screen : %d, %d";
  } else if (ASender == FStreamVoice.get()) {
    kind = "V";
    format = "Stream Download voice : %d, %d";
  } else {
    return;
  }
  FReader->WriteFile(kind, AData, APosition, int(ASize));
  WriteLogFmt(format, {APosition, ASize}, 3);
}

void TFM_PlayMain::StreamError(TStreamClient2 *ASender, TTransferError AError,
                               const QString &AMessage) {
  const QString text =
      tr("The recording server reports an error %1: %2").arg(int(AError)).arg(AMessage);
  // The index refused before any of it came (no such stream): nothing will ever play.
  if (ASender == FStreamIndex.get() && FReader->IsStream() && FReader->IsOpen() &&
      FReader->IndexSize() <= 0) {
    for (TStreamClient2 *client : {FStreamIndex.get(), FStreamScreen.get(), FStreamVoice.get()})
      client->Stop();
    CloseStreamUnplayed(text);
  }
  ShowProblem(text);
}

void TFM_PlayMain::StreamEof(TStreamClient2 *ASender) {
  // The index has arrived whole: the recording cannot grow any more.
  if (ASender == FStreamIndex.get()) FIndexComplete = true;
}

bool TFM_PlayMain::StreamEnded() const { return FReader->IsReadFrameDone() || FIndexComplete; }

void TFM_PlayMain::StartStreamCheck(int32_t APlayTime, int AInterval) {
  if (FReader->IsLocal() || AInterval == -1) {
    StreamCheckTimer->stop();
    return;
  }
  C_Track->setEnabled(false);
  FTrackPositionStream = APlayTime;
  FTrackPosition = APlayTime;
  FWaitScreenFrom = std::max<qint64>(FReader->ScreenSize(), 0);
  FWaitVoiceFrom = std::max<qint64>(FReader->VoiceSize(), 0);
  StreamCheckTimer->setInterval(AInterval);
  StreamCheckTimer->start();
  UpdateWaitSign();
}

quint32 TFM_PlayMain::StreamNeededTime(quint32 ATarget) const {
  // Three seconds beyond the target. In a recording that can grow no more, no more than it
  // holds: a target in its last three seconds, at its end or beyond, needs what is left of it
  // (it would otherwise wait for ever for data that does not exist).
  const quint32 needed = ATarget + kStreamAheadMs;
  const quint32 length = FReader->PlayLength();
  if (StreamEnded() && needed >= length) return std::max(ATarget, length > 0 ? length - 1 : 0);
  return needed;
}

bool TFM_PlayMain::StreamReadyFor(quint32 ATarget) {
  if (StreamEnded() && ATarget + kStreamAheadMs >= FReader->PlayLength() &&
      FStreamScreen->Ended() && FStreamVoice->Ended() && StreamCovers(ATarget))
    return true;
  return FReader->IsReadPlayTime(StreamNeededTime(ATarget));
}

int TFM_PlayMain::StreamWaitPercent() {
  if (!FReader->IsOpen() || !FReader->IsStream() || FPlayState == psClose) return -1;
  // Connecting, or restarting the downloads for a seek: nothing of the wait has come yet.
  if (FStreamStarting || FStreamSeekTarget >= 0) return 0;
  if (!StreamCheckTimer->isActive()) return -1;
  const quint32 needed = StreamNeededTime(quint32(std::max(FTrackPositionStream, 0)));
  // The share of the bytes from where the copy stood when the wait began up to the last one
  // the wait needs; the voice and the screen each, the one further behind counts.
  const auto part = [](qint64 AHave, qint64 AFrom, qint64 ALast) {
    if (ALast < AFrom) return 1.0;
    return std::clamp(double(AHave - AFrom) / double(ALast + 1 - AFrom), 0.0, 1.0);
  };
  const double screen = part(FReader->ScreenSize(), FWaitScreenFrom,
                             FReader->ScreenPosOfIndex(FReader->FrameOfPlayTime(needed)));
  const double voice = part(FReader->VoiceSize(), FWaitVoiceFrom, FReader->VoicePosOfTime(needed));
  return std::min(99, int(std::min(screen, voice) * 100));
}

void TFM_PlayMain::UpdateWaitSign() {
  const int percent = StreamWaitPercent();
  if (percent < 0) {
    if (FWaitShown) {
      FWaitShown = false;
      FLoading->HideNotice();
      unsetCursor();
    }
    return;
  }
  if (!FWaitShown) {
    FWaitShown = true;
    setCursor(Qt::BusyCursor);
  }
  FLoading->ShowNotice(tr("Loading... %1 %").arg(percent), TFadingNotice::kUntilHidden);
}

bool TFM_PlayMain::StreamHolds(quint32 ATarget) {
  if (FReader->IsReadPlayTime(ATarget)) return true;
  // The end of a recording that has arrived whole: nothing beyond it is missing.
  return StreamEnded() && ATarget >= FReader->PlayLength() && FStreamScreen->Ended() &&
         FStreamVoice->Ended() && StreamCovers(ATarget);
}

void TFM_PlayMain::StreamRestartPositions(quint32 ATarget, qint64 &AScreenPos,
                                          qint64 &AVoicePos) const {
  const int index = FReader->FrameOfPlayTime(ATarget + 5);
  if (index < 0) {
    // No picture yet at the target: play starts over at the first records, as in a local
    // recording, so the screen download does too; the voice goes on from the target.
    AScreenPos = 0;
    AVoicePos = FReader->VoicePosOfTime(ATarget);
    return;
  }
  quint32 t = 0;
  FReader->FramePlayTime(index, t);
  // The screen download goes back to where the pictures the seek rebuilds begin, not only to
  // the image in force: a picture built of new tiles over the old screen would show until each
  // participant's next full image.
  AScreenPos = FReader->ComposePosOfIndex(RebuildNicks(FReader->GetSSMembers(ATarget)), index,
                                          kRebuildLimitMs);
  AVoicePos = FReader->VoicePosOfTime(t);
}

bool TFM_PlayMain::StreamCovers(quint32 ATarget) const {
  // The copies run on from where the downloads were last started: a target whose data lies at
  // or after those places is there or on its way.
  qint64 screen = 0, voice = 0;
  StreamRestartPositions(ATarget, screen, voice);
  return FChangeScreenPos <= screen && FChangeVoicePos <= voice;
}

bool TFM_PlayMain::StreamSeekTo(int32_t AValue) {
  // A seek whose downloads are still to be restarted restarts them for the newest target.
  if (FStreamSeekTarget >= 0 && !FStreamSeekRestarted) {
    FStreamSeekTarget = AValue;
    FTrackPosition = AValue;
    return true;
  }
  const bool waiting = FStreamSeekTarget >= 0 || FCheckStream == 1;
  if (!waiting && StreamHolds(quint32(AValue))) return false;
  if (waiting && StreamCovers(quint32(AValue))) {
    // The downloads under way bring the new target too: the wait goes on for it alone, so an
    // earlier target never comes back when the wait ends.
    if (FStreamSeekTarget >= 0) FStreamSeekTarget = AValue;
    FTrackPositionStream = AValue;
    FTrackPosition = AValue;
    return true;
  }
  StreamSeek(AValue);
  return true;
}

bool TFM_PlayMain::StreamCheckActive() const { return StreamCheckTimer->isActive(); }

void TFM_PlayMain::EndStreamCheck() {
  StreamCheckTimer->stop();
  C_Track->setEnabled(true);
  UpdateWaitSign();
}

void TFM_PlayMain::StreamCheckTimerTimer() {
  if (!FReader->IsOpen() || !FReader->IsStream()) {
    EndStreamCheck();
    return;
  }
  if (FReader->FrameContinue()) {
    FReader->ReadFrameContinue();
    C_Track->SetMaxValue(int32_t(std::min<quint32>(FReader->PlayLength(), INT32_MAX)));
  }
  C_Track->SetReadValue(int32_t(std::min<quint32>(FReader->ReadTime(), INT32_MAX)));
  UpdatePlayTime();
  if (!StreamReadyFor(quint32(FTrackPositionStream))) {
    UpdateWaitSign();
    return;
  }
  EndStreamCheck();
  C_PlayClick();
  FCheckStream = 0;
  FTrackPosition = FTrackPositionStream;
}

void TFM_PlayMain::StreamSeek(int32_t AValue) {
  // The steps run one after another on a timer, so the window stays responsive in the waits;
  // a new target while they run starts them again for that target.
  C_Track->setEnabled(false);
  FCheckStream = 1;
  PausePlay();
  StreamCheckTimer->stop();
  FStreamSeekTarget = AValue;
  FStreamSeekRestarted = false;
  FTrackPosition = AValue;
  FStreamScreen->StopStream();
  FStreamVoice->StopStream();
  FStreamSeekTimer->disconnect();
  connect(FStreamSeekTimer, &QTimer::timeout, this, [this] { StreamSeekRestart(); });
  FStreamSeekTimer->start(kStreamStepMs);
  UpdateWaitSign();
}

void TFM_PlayMain::StreamSeekRestart() {
  if (!FReader->IsOpen() || !FReader->IsStream() || FStreamSeekTarget < 0) return;
  StreamRestartPositions(quint32(FStreamSeekTarget), FChangeScreenPos, FChangeVoicePos);
  FReader->WriteClear(FChangeScreenPos);
  FReader->VoiceClear(FChangeVoicePos);
  // A client whose connection dropped meanwhile makes a new one for the request.
  FStreamScreen->StartStream(FStreamName + ".screen", FChangeScreenPos, kChunk);
  FStreamVoice->StartStream(FStreamName + ".voice", FChangeVoicePos, kChunk);
  FStreamSeekRestarted = true;
  FStreamSeekTimer->disconnect();
  connect(FStreamSeekTimer, &QTimer::timeout, this, [this] { StreamSeekCheck(); });
  FStreamSeekTimer->start(kStreamStepMs);
}

void TFM_PlayMain::StreamSeekCheck() {
  if (FStreamSeekTarget < 0) return;
  const int32_t value = FStreamSeekTarget;
  FStreamSeekTarget = -1;
  FStreamSeekRestarted = false;
  StartStreamCheck(value, kStreamStepMs);
}

void TFM_PlayMain::StopStreams() {
  FStreamSeekTimer->stop();
  FStreamSeekTarget = -1;
  FStreamSeekRestarted = false;
  for (TStreamClient2 *client : {FStreamIndex.get(), FStreamScreen.get(), FStreamVoice.get()})
    client->StopStream();
  UpdateWaitSign();
}

bool TFM_PlayMain::StreamFallsBehind() const {
  if (FCheckStream == 1 || FStreamSeekTarget >= 0) return false;
  if (FStreamScreen->Ended()) return false;
  // The picture due now has not begun to arrive. (A voice behind its download holds the clock
  // by itself: its sound, and so the time, waits for its data.)
  return FReader->ScreenPosOfIndex(FReader->FrameOfPlayTime(FPlayTime)) >= FReader->ScreenSize();
}

void TFM_PlayMain::WaitForDownload() {
  WriteLogFmt("[STREAM] Play at %d ms waits for the screen download", {int(FPlayTime)}, 1);
  // As after a seek beyond the download: paused (the downloads go on), and on again where play
  // stopped once three seconds beyond it have arrived.
  FCheckStream = 1;
  PausePlay();
  StartStreamCheck(int32_t(std::min<quint32>(FPlayTime, INT32_MAX)), kStreamStepMs);
}
