#include "text/text_store.h"

#include "text/text_search.h"

#include <QFile>
#include <QStringList>

#include <sqlite3.h>

namespace {

// A prepared statement, finalised on every way out.
class TStatement {
 public:
  TStatement(sqlite3 *ADb, const char *ASql) {
    if (ADb) sqlite3_prepare_v2(ADb, ASql, -1, &FStmt, nullptr);
  }
  ~TStatement() { sqlite3_finalize(FStmt); }
  TStatement(const TStatement &) = delete;
  TStatement &operator=(const TStatement &) = delete;
  bool Ok() const { return FStmt != nullptr; }
  void Bind(int AIndex, const QString &AText) {
    const QByteArray utf8 = AText.toUtf8();
    sqlite3_bind_text(FStmt, AIndex, utf8.constData(), int(utf8.size()), SQLITE_TRANSIENT);
  }
  void Bind(int AIndex, qint64 AValue) { sqlite3_bind_int64(FStmt, AIndex, AValue); }
  void Bind(int AIndex, double AValue) { sqlite3_bind_double(FStmt, AIndex, AValue); }
  bool Step() { return FStmt && sqlite3_step(FStmt) == SQLITE_ROW; }
  bool Run() {
    if (!FStmt) return false;
    const int rc = sqlite3_step(FStmt);
    return rc == SQLITE_DONE || rc == SQLITE_ROW;
  }
  QString Text(int ACol) const {
    const auto *p = reinterpret_cast<const char *>(sqlite3_column_text(FStmt, ACol));
    return p ? QString::fromUtf8(p, sqlite3_column_bytes(FStmt, ACol)) : QString();
  }
  qint64 Int(int ACol) const { return sqlite3_column_int64(FStmt, ACol); }
  double Real(int ACol) const { return sqlite3_column_double(FStmt, ACol); }

 private:
  sqlite3_stmt *FStmt = nullptr;
};

QString WordsToText(const QList<TRecognisedWord> &AWords) {
  QStringList parts;
  for (const TRecognisedWord &w : AWords)
    parts << QStringLiteral("%1,%2,%3,%4,%5,%6")
                 .arg(w.Start)
                 .arg(w.Length)
                 .arg(w.Box.x())
                 .arg(w.Box.y())
                 .arg(w.Box.width())
                 .arg(w.Box.height());
  return parts.join(';');
}

QList<TRecognisedWord> WordsFromText(const QString &AText) {
  QList<TRecognisedWord> words;
  for (const QString &part : AText.split(';', Qt::SkipEmptyParts)) {
    const QStringList v = part.split(',');
    if (v.size() != 6) continue;
    words.append({v[0].toInt(), v[1].toInt(), QRect(v[2].toInt(), v[3].toInt(), v[4].toInt(), v[5].toInt())});
  }
  return words;
}

}  // namespace

TTextStore::~TTextStore() { Close(); }

void TTextStore::Close() {
  std::lock_guard lock(FLock);
  FScreens.reset();
  if (FDb) sqlite3_close(FDb);
  FDb = nullptr;
}

bool TTextStore::Exec(const char *ASql) const {
  return FDb && sqlite3_exec(FDb, ASql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

bool TTextStore::CreateSchema() {
  return Exec("CREATE TABLE IF NOT EXISTS facts(key TEXT PRIMARY KEY, value TEXT)") &&
         Exec("CREATE TABLE IF NOT EXISTS screens(id INTEGER PRIMARY KEY, nick TEXT NOT NULL, "
              "from_ms INTEGER NOT NULL, changed REAL, shift_ratio REAL, first_of_sharer INTEGER, "
              "read INTEGER DEFAULT 0, text TEXT DEFAULT '', title TEXT DEFAULT '', "
              "words TEXT DEFAULT '', UNIQUE(nick, from_ms))") &&
         Exec("CREATE VIRTUAL TABLE IF NOT EXISTS screen_text USING fts5(text, "
              "tokenize='trigram')");
}

bool TTextStore::Open(const QString &AFileName, QString &AError) {
  Close();
  std::lock_guard lock(FLock);
  const QByteArray name = AFileName.isEmpty() ? QByteArray(":memory:") : AFileName.toUtf8();
  auto openAndCheck = [&]() {
    if (sqlite3_open_v2(name.constData(), &FDb,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                        nullptr) != SQLITE_OK)
      return false;
    sqlite3_busy_timeout(FDb, 5000);
    // A file of another version, or one that is not a database at all, is no cache to trust.
    qint64 found = -1;
    {
      // Finished before the journal mode changes: a statement still open holds a transaction.
      TStatement version(FDb, "PRAGMA user_version");
      if (version.Step()) found = version.Int(0);
    }
    if (found != kVersion && found != 0) return false;
    if (!Exec("PRAGMA journal_mode=WAL") && !AFileName.isEmpty()) return false;
    if (!CreateSchema()) return false;
    return Exec(("PRAGMA user_version=" + QByteArray::number(kVersion)).constData());
  };
  if (openAndCheck()) return true;
  sqlite3_close(FDb);
  FDb = nullptr;
  if (!AFileName.isEmpty()) {
    QFile::remove(AFileName);
    QFile::remove(AFileName + "-wal");
    QFile::remove(AFileName + "-shm");
    if (openAndCheck()) return true;
  }
  AError = QStringLiteral("cannot use the text index %1: %2")
               .arg(AFileName, FDb ? QString::fromUtf8(sqlite3_errmsg(FDb)) : QStringLiteral("cannot open"));
  if (FDb) sqlite3_close(FDb);
  FDb = nullptr;
  return false;
}

QString TTextStore::Fact(const QString &AKey) const {
  std::lock_guard lock(FLock);
  TStatement s(FDb, "SELECT value FROM facts WHERE key = ?1");
  if (!s.Ok()) return {};
  s.Bind(1, AKey);
  return s.Step() ? s.Text(0) : QString();
}

void TTextStore::SetFact(const QString &AKey, const QString &AValue) {
  std::lock_guard lock(FLock);
  TStatement s(FDb, "INSERT OR REPLACE INTO facts(key, value) VALUES(?1, ?2)");
  if (!s.Ok()) return;
  s.Bind(1, AKey);
  s.Bind(2, AValue);
  s.Run();
}

qint64 TTextStore::AddScreen(const TStoredScreen &AScreen, bool *AIsNew) {
  std::lock_guard lock(FLock);
  if (AIsNew) *AIsNew = false;
  {
    TStatement find(FDb, "SELECT id FROM screens WHERE nick = ?1 AND from_ms = ?2");
    if (!find.Ok()) return 0;
    find.Bind(1, AScreen.Nick);
    find.Bind(2, qint64(AScreen.FromMs));
    if (find.Step()) return find.Int(0);
  }
  TStatement s(FDb,
               "INSERT INTO screens(nick, from_ms, changed, shift_ratio, first_of_sharer) "
               "VALUES(?1, ?2, ?3, ?4, ?5)");
  if (!s.Ok()) return 0;
  s.Bind(1, AScreen.Nick);
  s.Bind(2, qint64(AScreen.FromMs));
  s.Bind(3, AScreen.Change.Changed);
  s.Bind(4, AScreen.Change.ShiftRatio);
  s.Bind(5, qint64(AScreen.Change.FirstOfSharer));
  FScreens.reset();
  if (!s.Run()) return 0;
  if (AIsNew) *AIsNew = true;
  return sqlite3_last_insert_rowid(FDb);
}

void TTextStore::SetText(qint64 AId, const TRecognisedText &AText) {
  std::lock_guard lock(FLock);
  // The screen's row and its search text change together or not at all.
  if (!Exec("BEGIN")) return;
  TStatement s(FDb, "UPDATE screens SET read = 1, text = ?2, title = ?3, words = ?4 WHERE id = ?1");
  TStatement drop(FDb, "DELETE FROM screen_text WHERE rowid = ?1");
  TStatement add(FDb, "INSERT INTO screen_text(rowid, text) VALUES(?1, ?2)");
  bool ok = s.Ok() && drop.Ok() && add.Ok();
  if (ok) {
    s.Bind(1, AId);
    s.Bind(2, AText.Text);
    s.Bind(3, AText.Title);
    s.Bind(4, WordsToText(AText.Words));
    drop.Bind(1, AId);
    add.Bind(1, AId);
    add.Bind(2, MatchForm(AText.Text));
    ok = s.Run() && drop.Run() && add.Run();
  }
  Exec(ok ? "COMMIT" : "ROLLBACK");
  FScreens.reset();
}

bool TTextStore::IsRead(qint64 AId) const {
  std::lock_guard lock(FLock);
  TStatement s(FDb, "SELECT read FROM screens WHERE id = ?1");
  if (!s.Ok()) return false;
  s.Bind(1, AId);
  return s.Step() && s.Int(0) != 0;
}

namespace {

const char *const kScreenColumns =
    "SELECT id, nick, from_ms, changed, shift_ratio, first_of_sharer, read, text, title, words "
    "FROM screens ";

TStoredScreen ScreenOfRow(const TStatement &s) {
  TStoredScreen r;
  r.Id = s.Int(0);
  r.Nick = s.Text(1);
  r.FromMs = quint32(s.Int(2));
  r.Change.Changed = s.Real(3);
  r.Change.ShiftRatio = s.Real(4);
  r.Change.FirstOfSharer = s.Int(5) != 0;
  r.Read = s.Int(6) != 0;
  r.Text.Text = s.Text(7);
  r.Text.Title = s.Text(8);
  r.Text.Words = WordsFromText(s.Text(9));
  return r;
}

}  // namespace

std::optional<TStoredScreen> TTextStore::Screen(qint64 AId) const {
  std::lock_guard lock(FLock);
  TStatement s(FDb, (QByteArray(kScreenColumns) + "WHERE id = ?1").constData());
  if (!s.Ok()) return std::nullopt;
  s.Bind(1, AId);
  if (!s.Step()) return std::nullopt;
  return ScreenOfRow(s);
}

std::vector<TStoredScreen> TTextStore::Screens() const {
  std::lock_guard lock(FLock);
  if (FScreens) return *FScreens;
  std::vector<TStoredScreen> out;
  TStatement s(FDb, (QByteArray(kScreenColumns) + "ORDER BY from_ms, nick").constData());
  while (s.Step()) out.push_back(ScreenOfRow(s));
  FScreens = out;
  return out;
}

std::vector<qint64> TTextStore::Match(const QString &APhrase) const {
  std::vector<qint64> ids;
  if (APhrase.size() < 3) return ids;
  std::lock_guard lock(FLock);
  TStatement s(FDb, "SELECT rowid FROM screen_text WHERE screen_text MATCH ?1");
  if (!s.Ok()) return ids;
  // One FTS5 phrase: the query's text taken literally, its quotes doubled.
  QString phrase = APhrase;
  phrase.replace('"', QStringLiteral("\"\""));
  s.Bind(1, QStringLiteral("\"%1\"").arg(phrase));
  while (s.Step()) ids.push_back(s.Int(0));
  return ids;
}
