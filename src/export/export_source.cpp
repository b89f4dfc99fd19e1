#include "export/export_source.h"

TExportSource::~TExportSource() = default;

bool TExportSource::WaitFor(quint32, const std::atomic<bool> &) { return true; }

bool TExportSource::Complete() const { return true; }

TLocalExportSource::TLocalExportSource(const QString &AFileName) : FFileName(AFileName) {}

bool TLocalExportSource::Open(QString &AError) {
  if (FReader.OpenLocal(FFileName)) return true;
  AError = FReader.OpenError().isEmpty() ? FFileName + QStringLiteral(": cannot be opened")
                                         : FReader.OpenError();
  return false;
}
