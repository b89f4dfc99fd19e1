#pragma once
// Who joined and who left a meeting, and when: the changes between successive member lists of
// a recording. The first list says who was there when the recording began, not who joined.

#include "recording/frame_items.h"

#include <QStringList>

#include <map>
#include <vector>

struct TMemberMark {
  quint32 Tick = 0;
  // In the order of the lists they come from; nicks compare without regard to case, as member
  // lists do.
  QStringList Joined;
  QStringList Left;
  bool operator==(const TMemberMark &) const = default;
};

// One mark per member list that differs from the one before it, in tick order.
std::vector<TMemberMark> MemberMarks(const std::map<quint32, TMemberItem *> &ALists);

// Every nick that was ever in a member list, in the order they first appear (each once).
QStringList EveryMember(const std::map<quint32, TMemberItem *> &ALists);
