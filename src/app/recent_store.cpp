#include "app/recent_store.h"

#include "common/cv_log.h"
#include "common/file_identity.h"
#include "config/config.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLockFile>
#include <QSaveFile>

#include <algorithm>

namespace {

constexpr int kFormat = 1;
// Another player writing the file at the same moment holds the lock no longer than this.
constexpr int kLockWaitMs = 2000;

QJsonObject ToJson(const TRecentRecording &A) {
  return QJsonObject{
      {"index", A.IndexFile},
      {"size", double(A.Size)},
      {"modified", double(A.Modified)},
      {"opened", A.Opened.toUTC().toString(Qt::ISODateWithMs)},
      {"position", double(A.Position)},
      {"name", A.Name},
      {"created", A.CreateTime},
      {"length", double(A.Length)},
      {"participants", QJsonArray::fromStringList(A.Participants)},
  };
}

// Numbers from the file are kept within what the fields hold.
quint32 Cardinal(const QJsonValue &AValue) {
  return quint32(std::clamp(AValue.toDouble(), 0.0, double(UINT32_MAX)));
}

std::optional<TRecentRecording> FromJson(const QJsonValue &AValue) {
  const QJsonObject o = AValue.toObject();
  TRecentRecording r;
  r.IndexFile = o.value("index").toString();
  if (r.IndexFile.isEmpty()) return std::nullopt;
  r.Size = qint64(o.value("size").toDouble());
  r.Modified = qint64(o.value("modified").toDouble());
  r.Opened = QDateTime::fromString(o.value("opened").toString(), Qt::ISODateWithMs);
  r.Position = Cardinal(o.value("position"));
  r.Name = o.value("name").toString();
  r.CreateTime = o.value("created").toString();
  r.Length = Cardinal(o.value("length"));
  for (const QJsonValue &nick : o.value("participants").toArray())
    if (nick.isString()) r.Participants << nick.toString();
  return r;
}

}  // namespace

quint32 ResumePosition(quint32 APosition, quint32 ALength) {
  if (APosition < kMinResumeMs || APosition >= ALength) return 0;
  const quint32 margin = std::min(kEndMarginMs, ALength / 20);
  return ALength - APosition <= margin ? 0 : APosition;
}

TRecentStore::TRecentStore(const QString &AFileName)
    : FFileName(AFileName.isEmpty() ? TConfig::AppDataPath() + "recent.json" : AFileName) {}

QString TRecentStore::ThumbnailFile(const TRecentRecording &ARecording) const {
  const QString name = IdentityName(ARecording.IndexFile, ARecording.Size, ARecording.Modified);
  return QFileInfo(FFileName).absolutePath() + "/thumbnails/" + name + ".png";
}

bool TRecentStore::Identify(const QString &AFileName, qint64 &ASize, qint64 &AModified) {
  return IdentifyFile(AFileName, ASize, AModified);
}

QList<TRecentRecording> TRecentStore::Load() const {
  QFile file(FFileName);
  if (!file.exists()) return {};
  if (!file.open(QIODevice::ReadOnly)) {
    WriteLogFmt("[RECENT] %s cannot be read: %s", {FFileName, file.errorString()}, 0);
    return {};
  }
  QJsonParseError error;
  const QJsonDocument doc = QJsonDocument::fromJson(file.readAll(), &error);
  const QJsonObject root = doc.object();
  if (error.error != QJsonParseError::NoError || !root.value("recordings").isArray()) {
    WriteLogFmt("[RECENT] %s is damaged and is ignored: %s",
                {FFileName, error.error != QJsonParseError::NoError ? error.errorString()
                                                                    : QString("no list")},
                0);
    return {};
  }
  QList<TRecentRecording> list;
  for (const QJsonValue &value : root.value("recordings").toArray()) {
    std::optional<TRecentRecording> entry = FromJson(value);
    const bool seen = entry && std::any_of(list.begin(), list.end(), [&](const auto &A) {
                        return A.IndexFile == entry->IndexFile;
                      });
    if (entry && !seen) list << *entry;
    if (list.size() >= kMaxRecent) break;
  }
  return list;
}

std::optional<TRecentRecording> TRecentStore::Find(const QString &AIndexFile) const {
  for (const TRecentRecording &entry : Load())
    if (entry.IndexFile == AIndexFile) return entry;
  return std::nullopt;
}

bool TRecentStore::Save(const QList<TRecentRecording> &AList) const {
  QJsonArray recordings;
  for (const TRecentRecording &entry : AList) recordings.append(ToJson(entry));
  QDir().mkpath(QFileInfo(FFileName).absolutePath());
  QSaveFile file(FFileName);
  const QByteArray bytes =
      QJsonDocument(QJsonObject{{"format", kFormat}, {"recordings", recordings}}).toJson();
  if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
    WriteLogFmt("[RECENT] %s cannot be written: %s", {FFileName, file.errorString()}, 0);
    return false;
  }
  return true;
}

bool TRecentStore::Change(const std::function<bool(QList<TRecentRecording> &)> &AChange) {
  QDir().mkpath(QFileInfo(FFileName).absolutePath());
  QLockFile lock(FFileName + ".lock");
  // Without the lock (a player that hangs on to it) the change is still made: losing another
  // player's last position is better than losing this one's.
  const bool locked = lock.tryLock(kLockWaitMs);
  QList<TRecentRecording> list = Load();
  const bool result = AChange(list) && Save(list);
  if (locked) lock.unlock();
  return result;
}

bool TRecentStore::Remember(const TRecentRecording &ARecording) {
  return Change([&](QList<TRecentRecording> &AList) {
    AList.removeIf([&](const TRecentRecording &A) { return A.IndexFile == ARecording.IndexFile; });
    AList.prepend(ARecording);
    while (AList.size() > kMaxRecent) QFile::remove(ThumbnailFile(AList.takeLast()));
    return true;
  });
}

bool TRecentStore::SetPosition(const QString &AIndexFile, qint64 ASize, qint64 AModified,
                               quint32 APosition) {
  return Change([&](QList<TRecentRecording> &AList) {
    for (TRecentRecording &entry : AList) {
      if (entry.IndexFile != AIndexFile) continue;
      if (entry.Size != ASize || entry.Modified != AModified) return false;
      entry.Position = APosition;
      return true;
    }
    return false;
  });
}

bool TRecentStore::Remove(const QString &AIndexFile) {
  return Change([&](QList<TRecentRecording> &AList) {
    bool removed = false;
    for (qsizetype i = AList.size() - 1; i >= 0; --i) {
      if (AList[i].IndexFile != AIndexFile) continue;
      QFile::remove(ThumbnailFile(AList.takeAt(i)));
      removed = true;
    }
    return removed;
  });
}
