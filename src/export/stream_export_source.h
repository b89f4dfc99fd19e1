#pragma once
// TStreamExportSource: a recording exported while it is being downloaded. Whatever downloads it
// (on its own thread) hands the blocks of the three files in with Feed, and says with End when a
// file is whole and with Lose when nothing more will come for one. The export's thread keeps the
// recording: it writes the blocks into local copies in a private temporary folder, parses the
// index as it grows, and holds each picture until everything it shows has arrived. The folder
// and the copies are removed with the source.
//
// Threads: Feed, End and Lose from any one thread; everything else on the export's thread.

#include "export/export_source.h"
#include "export/voice_source.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <array>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>

class TStreamExportSource final : public TExportSource {
 public:
  // The files of the recording.
  enum TPart { spIndex, spScreen, spVoice };

  // How far past a picture's time the sound must have arrived before the picture is exported:
  // the sound that goes with the picture, whatever the frame rate.
  static constexpr quint32 kVoiceAheadMs = 1000;
  // The longest wait between two looks at what has arrived (a cancel is seen at the latest then).
  static constexpr int kPollMs = 100;

  // AName: the recording's name (its copies are named after it, without folders). AFolder: where
  // the temporary folder of the copies is made; the system's temporary folder when empty.
  explicit TStreamExportSource(const QString &AName, const QString &AFolder = QString());
  ~TStreamExportSource() override;

  // ---- the downloading thread ----
  // A block of a file at APosition of the server's file (blocks come in order).
  void Feed(TPart APart, qint64 APosition, const char *AData, qint64 ASize);
  // The file has arrived whole.
  void End(TPart APart);
  // Nothing more comes for the file; AReason (one line) is a warning of the export. A file that
  // has ended is not lost.
  void Lose(TPart APart, const QString &AReason);
  // Makes ADownload (a download of the three files, whose parts are numbered as TPart) feed the
  // source: its blocks, its ends, a file the server refuses, and its giving up, which loses
  // whatever has not ended.
  template <class TDownload>
  void FeedFrom(TDownload &ADownload) {
    ADownload.SetOnBlock([this](auto APart, qint64 APosition, qint64 ASize, const char *AData) {
      Feed(TPart(APart), APosition, AData, ASize);
    });
    ADownload.SetOnEnded([this](auto APart) { End(TPart(APart)); });
    ADownload.SetOnPartError(
        [this](auto APart, const QString &AReason) { Lose(TPart(APart), AReason); });
    ADownload.SetOnFailed([this](const QString &AReason) {
      for (TPart part : {spIndex, spScreen, spVoice}) Lose(part, AReason);
    });
  }

  // ---- the export's thread ----
  bool Open(QString &AError, const std::atomic<bool> &ACancel) override;
  TCVReader &Reader() override { return FReader; }
  bool WaitFor(quint32 APlayTime, const std::atomic<bool> &ACancel) override;
  bool Complete() const override { return FComplete; }
  QStringList Problems() const override;
  QString ShownName(const QString &AFileName) const override;

 private:
  struct TBlock {
    TPart Part;
    qint64 Position;
    QByteArray Data;
  };

  // Writes what has arrived into the copies and parses the index's new records; true when
  // anything new arrived.
  bool Apply();
  // Everything the picture at APlayTime shows, and the sound after it, has arrived.
  bool Holds(quint32 APlayTime);
  // Waits until something arrives, a file ends, ACancel is set or kPollMs pass.
  void Wait(const std::atomic<bool> &ACancel);

  const QString FName;
  const QString FFolder;
  std::unique_ptr<QTemporaryDir> FCopies;
  TCVReader FReader;
  // The voice copy's own reading of its header: how much sound has arrived.
  TVoiceSource FVoice;

  // Shared with the downloading thread.
  mutable std::mutex FLock;
  std::condition_variable FArrived;
  std::deque<TBlock> FBlocks;
  std::array<bool, 3> FEnded{};
  // Why each file that was lost was lost, and all the reasons in the order they came.
  std::array<QString, 3> FLostReason;
  QStringList FLost;

  // The export thread's view: every block up to a file's end has been written.
  std::array<bool, 3> FApplied{};
  bool FComplete = false;
  qint64 FVoiceBytes = 0;
};
