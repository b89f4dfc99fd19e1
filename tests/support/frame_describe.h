#pragma once
// One line of text per frame item, so frame lists can be compared and shown in test output.

#include "reader/cv_reader.h"
#include "recording/frame_items.h"

#include <QString>
#include <QStringList>

namespace testsupport {

inline QString Describe(const TFrameItem &AItem, bool AWithImageSize = true) {
  QString s = QString("%1@%2 %3").arg(AItem.Kind()).arg(AItem.Tick()).arg(AItem.NickName());
  if (auto *sc = dynamic_cast<const TScreenItem *>(&AItem)) {
    s += QString(" pos=%1 %2,%3 %4x%5 of %6x%7%8")
             .arg(sc->Position())
             .arg(sc->Left())
             .arg(sc->Top())
             .arg(sc->Width())
             .arg(sc->Height())
             .arg(sc->ScreenWidth())
             .arg(sc->ScreenHeight())
             .arg(sc->IsMobile() ? " mobile" : "");
    if (AWithImageSize) s += QString(" size=%1").arg(sc->ImageSize());
  } else if (auto *c = dynamic_cast<const TControlItem *>(&AItem)) {
    s += QString(" %1,%2 cursor=%3").arg(c->Left()).arg(c->Top()).arg(c->Cursor());
  } else if (auto *m = dynamic_cast<const TMemberItem *>(&AItem)) {
    s += " [" + m->MemberList().join(",") + "]";
  }
  return s;
}

inline QStringList Describe(const TFrameList &AList, bool AWithImageSize = true) {
  QStringList out;
  for (const auto &item : AList) out << Describe(*item, AWithImageSize);
  return out;
}

}  // namespace testsupport
