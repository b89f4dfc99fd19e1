#include "export/export_source.h"

TExportSource::~TExportSource() = default;

bool TExportSource::WaitFor(quint32, const std::atomic<bool> &) { return true; }

bool TExportSource::Complete() const { return true; }

QStringList TExportSource::Problems() const { return {}; }

QString TExportSource::ShownName(const QString &AFileName) const { return AFileName; }

TLocalExportSource::TLocalExportSource(const QString &AFileName) : FFileName(AFileName) {}

bool TLocalExportSource::Open(QString &AError, const std::atomic<bool> &) {
  if (FReader.OpenLocal(FFileName)) return true;
  AError = FReader.OpenError().isEmpty() ? FFileName + QStringLiteral(": cannot be opened")
                                         : FReader.OpenError();
  return false;
}
