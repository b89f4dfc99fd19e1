// Streamed playback: starting a stream, handing downloaded blocks to the reader, waiting for
// data after a seek beyond the downloaded part, and restarting the screen and voice downloads.
#include "app/fm_playmain.h"

#include "common/cv_log.h"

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
  // The local copies are named after the stream's own name, without the folders it lies in on
  // the server.
  const QString localName = StreamBaseName();
  C_Title->clear();
  SetCurrentMember(nullptr, false);
  FIndexComplete = false;
  FStreamStates.clear();
  if (FReader->OpenStream(localName)) {
    SetPlayState(psOpen);
    FReader->FirstScreen();
    C_Track->SetPlayValue(0);
    C_Track->SetMaxValue(int32_t(std::min<quint32>(FReader->PlayLength(), INT32_MAX)));
    UpdatePlayTime();
  } else {
    WriteLogFmt("[STREAM] %s", {FReader->OpenError()}, 0);
  }
  TStreamClient2 *const clients[] = {FStreamIndex.get(), FStreamScreen.get(), FStreamVoice.get()};
  for (TStreamClient2 *client : clients) client->SetDomain(FDomain);
  for (TStreamClient2 *client : clients) {
    if (!client->Start(FHost, FPort)) {
      ShowProblem(tr("Cannot reach the recording server %1:%2 (%3)")
                      .arg(FHost)
                      .arg(FPort)
                      .arg(client->LastError()));
      return;
    }
  }
  FStreamIndex->StartStream(FStreamName + ".icm", 0, kChunk);
  FStreamScreen->StartStream(FStreamName + ".screen", 0, kChunk);
  FStreamVoice->StartStream(FStreamName + ".voice", 0, kChunk);
  StartStreamCheck(0, kStreamStepMs);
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

void TFM_PlayMain::StreamError(TStreamClient2 *, TTransferError AError, const QString &AMessage) {
  ShowProblem(tr("The recording server reports an error %1: %2").arg(int(AError)).arg(AMessage));
}

void TFM_PlayMain::StreamEof(TStreamClient2 *ASender) {
  FStreamStates[ASender].Complete = true;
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
  FTrackPositonStream = APlayTime;
  FTrackPositon = APlayTime;
  StreamCheckTimer->setInterval(AInterval);
  StreamCheckTimer->start();
}

bool TFM_PlayMain::StreamCheckActive() const { return StreamCheckTimer->isActive(); }

void TFM_PlayMain::EndStreamCheck() {
  StreamCheckTimer->stop();
  C_Track->setEnabled(true);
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
  CheckConnections();
  // Three seconds beyond the target; in a recording that has ended, no more than it holds (a
  // target in its last three seconds would otherwise wait for ever).
  const quint32 target = quint32(FTrackPositonStream);
  quint32 needed = target + kStreamAheadMs;
  const quint32 length = FReader->PlayLength();
  if (StreamEnded() && length > 0 && needed >= length) needed = std::max(target, length - 1);
  if (!FReader->IsReadPlayTime(needed)) return;
  EndStreamCheck();
  C_PlayClick();
  FCheckStream = 0;
  FTrackPositon = FTrackPositonStream;
}

void TFM_PlayMain::StreamSeek(int32_t AValue) {
  // The steps run one after another on a timer, so the window stays responsive in the waits;
  // a new target while they run starts them again for that target.
  C_Track->setEnabled(false);
  FCheckStream = 1;
  PausePlay();
  StreamCheckTimer->stop();
  FStreamSeekTarget = AValue;
  FTrackPositon = AValue;
  FStreamScreen->StopStream();
  FStreamVoice->StopStream();
  FStreamSeekTimer->disconnect();
  connect(FStreamSeekTimer, &QTimer::timeout, this, [this] { StreamSeekRestart(); });
  FStreamSeekTimer->start(kStreamStepMs);
}

void TFM_PlayMain::StreamSeekRestart() {
  if (!FReader->IsOpen() || !FReader->IsStream() || FStreamSeekTarget < 0) return;
  const int32_t value = FStreamSeekTarget;
  const int index = FReader->FrameOfPlayTime(quint32(value) + 5);
  if (index >= 0) {
    quint32 t = 0;
    FReader->FramePlayTime(index, t);
    // The screen download goes back to where the pictures the seek rebuilds begin, not only
    // to the image in force: a picture built of new tiles over the old screen would show
    // until each participant's next full image.
    FChangeScreenPos = FReader->ComposePosOfIndex(
        RebuildNicks(FReader->GetSSMembers(quint32(value))), index, kRebuildLimitMs);
    FChangeVoicePos = FReader->VoicePosOfTime(t);
    FReader->WriteClear(FChangeScreenPos);
    FReader->VoiceClear(FChangeVoicePos);
    // A connection that dropped meanwhile would take the request nowhere and the seek would
    // wait for ever: it is made again first.
    if (Reconnect(FStreamScreen.get()))
      FStreamScreen->StartStream(FStreamName + ".screen", FChangeScreenPos, kChunk);
    if (Reconnect(FStreamVoice.get()))
      FStreamVoice->StartStream(FStreamName + ".voice", FChangeVoicePos, kChunk);
    FStreamStates[FStreamScreen.get()].Complete = false;
    FStreamStates[FStreamVoice.get()].Complete = false;
  }
  // So is the index's, where the index has not arrived whole: it goes on where its copy ends.
  if (!StreamEnded() && FStreamIndex->Streaming() && !FStreamIndex->Connected() &&
      Reconnect(FStreamIndex.get()))
    FStreamIndex->StartStream(FStreamName + ".icm", FReader->IndexSize(), kChunk);
  FStreamSeekTimer->disconnect();
  connect(FStreamSeekTimer, &QTimer::timeout, this, [this] { StreamSeekCheck(); });
  FStreamSeekTimer->start(kStreamStepMs);
}

void TFM_PlayMain::StreamSeekCheck() {
  if (FStreamSeekTarget < 0) return;
  const int32_t value = FStreamSeekTarget;
  FStreamSeekTarget = -1;
  StartStreamCheck(value, kStreamStepMs);
}

bool TFM_PlayMain::Reconnect(TStreamClient2 *AClient) {
  if (AClient->Connected()) return true;
  if (AClient->Start(FHost, FPort)) {
    // A new connection may be tried again once it drops; the pace of tries stays.
    TStreamState &state = FStreamStates[AClient];
    state.Complete = false;
    state.Failed = false;
    return true;
  }
  ShowProblem(tr("Cannot reach the recording server %1:%2 (%3)")
                  .arg(FHost)
                  .arg(FPort)
                  .arg(AClient->LastError()));
  return false;
}

void TFM_PlayMain::CheckConnections() {
  // A download whose connection dropped goes on where its copy ends, over a new connection:
  // otherwise play would run dry and wait for ever. Not for a file that arrived whole, at most
  // every 2 s, and not again after a new connection failed (connecting may block the window
  // for its time-out); a seek beyond the download tries again.
  const quint32 now = Now();
  const std::pair<TStreamClient2 *, qint64> clients[] = {
      {FStreamIndex.get(), FReader->IndexSize()},
      {FStreamScreen.get(), FReader->ScreenSize()},
      {FStreamVoice.get(), FReader->VoiceSize()}};
  for (const auto &[client, copyEnd] : clients) {
    if (!client->Streaming() || client->Connected() || client->FileName().isEmpty()) continue;
    TStreamState &state = FStreamStates[client];
    if (state.Complete || state.Failed || quint32(now - state.LastAttempt) < 2000) continue;
    state.LastAttempt = now;
    WriteLogFmt("[STREAM] The connection for %s dropped; going on from %d",
                {client->FileName(), copyEnd}, 0);
    if (Reconnect(client))
      client->StartStream(client->FileName(), copyEnd, kChunk);
    else
      state.Failed = true;
  }
}

void TFM_PlayMain::StopStreams() {
  FStreamSeekTimer->stop();
  FStreamSeekTarget = -1;
  for (TStreamClient2 *client : {FStreamIndex.get(), FStreamScreen.get(), FStreamVoice.get()})
    client->StopStream();
}

bool TFM_PlayMain::StreamFallsBehind() const {
  if (FCheckStream == 1 || FStreamSeekTarget >= 0) return false;
  const auto screen = FStreamStates.find(FStreamScreen.get());
  if (screen != FStreamStates.end() && screen->second.Complete) return false;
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
