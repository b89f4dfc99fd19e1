#include "reader/member_marks.h"

namespace {

// The nicks of AList that AOther does not contain, each once.
QStringList Missing(const QStringList &AList, const QStringList &AOther) {
  QStringList result;
  for (const QString &nick : AList)
    if (!AOther.contains(nick, Qt::CaseInsensitive) && !result.contains(nick, Qt::CaseInsensitive))
      result << nick;
  return result;
}

}  // namespace

std::vector<TMemberMark> MemberMarks(const std::map<quint32, TMemberItem *> &ALists) {
  std::vector<TMemberMark> marks;
  const QStringList *previous = nullptr;
  for (const auto &[tick, item] : ALists) {
    if (!item) continue;
    const QStringList &current = item->MemberList();
    if (previous) {
      TMemberMark mark{tick, Missing(current, *previous), Missing(*previous, current)};
      if (!mark.Joined.isEmpty() || !mark.Left.isEmpty()) marks.push_back(std::move(mark));
    }
    previous = &current;
  }
  return marks;
}

QStringList EveryMember(const std::map<quint32, TMemberItem *> &ALists) {
  QStringList nicks;
  for (const auto &entry : ALists)
    if (entry.second)
      for (const QString &nick : entry.second->MemberList())
        if (!nicks.contains(nick, Qt::CaseInsensitive)) nicks << nick;
  return nicks;
}
