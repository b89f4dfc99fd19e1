#pragma once
// Where an export reads its recording from. A local recording is whole once it opens. A
// recording that is still arriving (streamed from a recording server) grows while it is
// exported: the exporter asks WaitFor before each picture, so such a source can hold the export
// until the records, images and sound of that time are in its local copies, and takes the
// recording's length afresh while the source is not Complete.
//
// Threads: a source is used by the export's thread only.

#include "reader/cv_reader.h"

#include <QString>
#include <QStringList>

#include <atomic>

class TExportSource {
 public:
  virtual ~TExportSource();
  // Opens the recording; false with AError (one line naming the file) when it cannot be read.
  // A source that has to wait for its recording gives up when ACancel is set.
  virtual bool Open(QString &AError, const std::atomic<bool> &ACancel) = 0;
  // The open recording.
  virtual TCVReader &Reader() = 0;
  // True once everything up to APlayTime can be read; false when it never will be (the
  // recording ended before it, or ACancel was set while waiting).
  virtual bool WaitFor(quint32 APlayTime, const std::atomic<bool> &ACancel);
  // The recording's length is final.
  virtual bool Complete() const;
  // What went wrong on the way (a download that stopped early), one line each: warnings of the
  // export.
  virtual QStringList Problems() const;
  // The name a file the reader reads is known by to the user (a downloaded copy by its name on
  // the server).
  virtual QString ShownName(const QString &AFileName) const;
};

// The three files of a recording on disk, named by any one of them.
class TLocalExportSource final : public TExportSource {
 public:
  explicit TLocalExportSource(const QString &AFileName);
  bool Open(QString &AError, const std::atomic<bool> &ACancel) override;
  TCVReader &Reader() override { return FReader; }

 private:
  QString FFileName;
  TCVReader FReader;
};
