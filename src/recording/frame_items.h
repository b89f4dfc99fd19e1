#pragma once
// The items of a recording's frame list: one per index record. The parser builds them with the
// Make… factories, the reader's frame list owns them, and callers receive copies made with a
// fresh object and Assign.
//
// A parsed recording holds millions of these, so they are kept small: texts are implicitly
// shared QStrings (the parser hands every record of one participant the same nick), the image
// bytes of a screen item exist only once something reads them, and the remote-control texts of
// a control item (never present in recordings) live in a block allocated only when set.

#include <QByteArray>
#include <QRect>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>

// Separates the nicks of a member list.
inline constexpr QChar kMemberSeparator = QChar(0x0006);

class TFrameItem {
 public:
  // Tick starts as the system's millisecond counter; the factories overwrite it.
  TFrameItem();
  virtual ~TFrameItem();
  TFrameItem(const TFrameItem &) = delete;
  TFrameItem &operator=(const TFrameItem &) = delete;

  // Copies tick, sender id, nick, kind and availability. Subclasses copy their own fields too
  // when AFrameItem is of their class.
  virtual void Assign(const TFrameItem &AFrameItem);

  quint32 Tick() const { return FTick; }
  const QString &Kind() const { return FKind; }
  int WhoID() const { return FWhoID; }
  bool IsAvailable() const { return FIsAvailable; }
  const QString &NickName() const { return FNickName; }
  void SetNickName(const QString &ANickName) { FNickName = ANickName; }

 protected:
  struct TNoClock {};
  explicit TFrameItem(TNoClock) {}

  QString FNickName;
  QString FKind;
  quint32 FTick = 0;
  int FWhoID = 0;
  bool FIsAvailable = false;
};

class TScreenItem : public TFrameItem {
 public:
  TScreenItem();
  ~TScreenItem() override;

  // kind "S" whatever AKind is; AKind "#" marks a mobile sender's image.
  static std::unique_ptr<TScreenItem> MakeScreenItem(const QString &AKind, int ALeft, int ATop,
                                                     int AWidth, int AHeight, int AScreenWidth,
                                                     int AScreenHeight, quint32 ATick, qint64 APos,
                                                     const QString &ANick);

  // Copies every field except the image bytes and the capture time.
  void Assign(const TFrameItem &AFrameItem) override;

  int Left() const { return FLeft; }
  int Top() const { return FTop; }
  int Width() const { return FWidth; }
  int Height() const { return FHeight; }
  int ScreenWidth() const { return FScreenWidth; }
  int ScreenHeight() const { return FScreenHeight; }
  bool IsMobile() const { return FIsMobile; }
  bool IsFace() const { return FIsFace; }
  qint64 FrameNum() const { return FFrameNum; }
  qint64 Position() const { return FPosition; }
  int Size() const { return FSize; }
  const QByteArray &Header() const { return FHeader; }
  qint64 CaptureTime() const { return FCaptureTime; }
  int ImageSize() const { return FImageSize; }
  void SetImageSize(int AImageSize) { FImageSize = AImageSize; }

  // The image bytes (one JPEG) once read from the screen file; empty until then.
  QByteArray &Stream();
  const QByteArray &Stream() const;

  // The sender id as decimal text; setting text that is not a decimal number stores -1.
  QString WhoID() const;
  void SetWhoID(const QString &AWhoID);

  // The image covers the whole screen (true for a mobile image, whose sizes are all -1).
  bool IsFull() const { return FWidth == FScreenWidth && FHeight == FScreenHeight; }
  // Left, top, right = left + width, bottom = top + height; right and bottom exclusive.
  QRect FrameRect() const;

 private:
  explicit TScreenItem(TNoClock ANoClock) : TFrameItem(ANoClock) {}

  // Only read images carry bytes; the parsed list never allocates any.
  std::unique_ptr<QByteArray> FStream;
  QByteArray FHeader;
  qint64 FFrameNum = 0;
  qint64 FPosition = 0;
  qint64 FCaptureTime = 0;
  int FWidth = 0;
  int FScreenHeight = 0;
  int FTop = 0;
  int FHeight = 0;
  int FLeft = 0;
  int FScreenWidth = 0;
  int FSize = 0;
  int FImageSize = 0;
  bool FIsMobile = false;
  bool FIsFace = false;
};

enum TControlType : quint8 { ctMouse, ctRemMouse, ctRemKeyboard, ctRemInputKey };

class TControlItem : public TFrameItem {
 public:
  TControlItem();
  ~TControlItem() override;

  static std::unique_ptr<TControlItem> MakeControlFrame(int AX, int AY, int ACursor, quint32 ATick,
                                                        const QString &ANick);

  // Copies the input fields (top through control type), not the language fields.
  void Assign(const TFrameItem &AFrameItem) override;

  int Top() const { return FTop; }
  int Left() const { return FLeft; }
  int Cursor() const { return FCursor; }
  int Delta() const { return FDelta; }
  int Button() const { return FButton; }
  quint16 Key() const { return FKey; }
  quint16 Char() const { return FChar; }
  QString Action() const;
  TControlType ControlType() const { return FControlType; }
  QString LangChar() const;
  QString LangType() const;
  QString Lang() const;
  int LangKey() const { return FLangKey; }
  // A remote key going down: a keyboard item whose action is "down" or "press" (any case).
  bool KeyDown() const;

 private:
  explicit TControlItem(TNoClock ANoClock) : TFrameItem(ANoClock) {}

  struct TTexts {
    QString FAction;
    QString FLangChar;
    QString FLangType;
    QString FLang;
  };
  std::unique_ptr<TTexts> FTexts;
  int FTop = 0;
  int FLeft = 0;
  int FCursor = -1;
  int FDelta = 0;
  int FButton = 0;
  int FLangKey = 0;
  quint16 FKey = 0;
  quint16 FChar = 0;
  TControlType FControlType = ctMouse;
};

class TMemberItem : public TFrameItem {
 public:
  TMemberItem();
  ~TMemberItem() override;

  static std::unique_ptr<TMemberItem> MakeMemberFrame(quint32 ATick, const QString &AMember);

  void Assign(const TFrameItem &AFrameItem) override;

  // Case-insensitive.
  bool Contains(const QString &ANick) const;
  int Count() const { return int(FMemberList.size()); }
  // Empty for an index outside the list.
  QString GetNicks(int Index) const;
  // The nicks joined with the member separator, none at the end.
  QString Members() const;
  const QStringList &MemberList() const { return FMemberList; }

 private:
  explicit TMemberItem(TNoClock ANoClock) : TFrameItem(ANoClock) {}

  // Split at every separator, trim spaces, drop empty pieces; order and duplicates kept.
  void SetMembers(const QString &AMember);

  QStringList FMemberList;
};
