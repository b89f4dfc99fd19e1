#pragma once
// The text of a recording's screens in one SQLite file: every distinct screen with its text,
// title and word boxes, an FTS5 table (trigram tokenizer: substrings of three characters and
// more, any case, Korean and English) over the texts, and a few facts about the recording.
// Reopening a recording's file answers searches at once.
//
// Threads: every member may be called from any thread; one lock serialises them.

#include "text/chapter_rule.h"
#include "text/text_recognizer.h"

#include <QString>

#include <mutex>
#include <optional>
#include <vector>

struct sqlite3;

struct TStoredScreen {
  qint64 Id = 0;
  QString Nick;
  quint32 FromMs = 0;
  TScreenChange Change;
  bool Read = false;  // the text has been recognised (an empty text is a screen without text)
  TRecognisedText Text;
};

class TTextStore {
 public:
  // The file format's version; a file of another version is emptied and filled anew.
  static constexpr int kVersion = 2;

  TTextStore() = default;
  ~TTextStore();
  TTextStore(const TTextStore &) = delete;
  TTextStore &operator=(const TTextStore &) = delete;

  // Opens (creating) the file; an empty name keeps the store in memory. A file that is damaged
  // or of another version is started afresh. False with AError when it cannot be used at all.
  bool Open(const QString &AFileName, QString &AError);
  void Close();

  // Facts about the recording (length, whether indexing completed).
  QString Fact(const QString &AKey) const;
  void SetFact(const QString &AKey, const QString &AValue);

  // A screen found; its id. A screen of the same participant and time already stored keeps its
  // id (and its text, when read).
  qint64 AddScreen(const TStoredScreen &AScreen, bool *AIsNew = nullptr);
  void SetText(qint64 AId, const TRecognisedText &AText);
  // The screen's text has been recognised (and stored).
  bool IsRead(qint64 AId) const;
  // One screen, none when there is no such id.
  std::optional<TStoredScreen> Screen(qint64 AId) const;
  // Every screen in time order.
  std::vector<TStoredScreen> Screens() const;
  // Ids of screens whose text contains APhrase (three characters or more), in any case; none
  // for shorter phrases (the trigram index cannot answer them).
  std::vector<qint64> Match(const QString &APhrase) const;

 private:
  bool Exec(const char *ASql) const;
  bool CreateSchema();
  mutable std::mutex FLock;
  sqlite3 *FDb = nullptr;
  // Screens() as last read, until a screen is added or read: searches ask for it every time.
  mutable std::optional<std::vector<TStoredScreen>> FScreens;
};
