#include "recording/frame_items.h"

#include <gtest/gtest.h>

namespace {

const QString kSep(kMemberSeparator);

TEST(FrameItems, MemberListSplitsTrimsAndDropsEmptyNicks) {
  struct Case {
    QString text;
    QStringList nicks;
  };
  const Case cases[] = {
      {"ann" + kSep + " bob " + kSep + kSep, {"ann", "bob"}},
      {"ann" + kSep + "bob" + kSep, {"ann", "bob"}},
      {"", {}},
      {kSep + "  " + kSep, {}},
      {"ann" + kSep + "ann" + kSep + "\tx ", {"ann", "ann", "\tx"}},  // duplicates, tabs kept
  };
  for (const Case &c : cases) {
    auto m = TMemberItem::MakeMemberFrame(7, c.text);
    EXPECT_EQ(m->MemberList(), c.nicks) << c.text.toStdString();
    EXPECT_EQ(m->Count(), c.nicks.size());
    EXPECT_TRUE(m->IsAvailable());
    EXPECT_EQ(m->Kind(), "M");
    EXPECT_EQ(m->Tick(), 7u);
  }
}

TEST(FrameItems, MemberLookups) {
  auto m = TMemberItem::MakeMemberFrame(0, "ann" + kSep + "bob");
  EXPECT_EQ(m->GetNicks(0), "ann");
  EXPECT_EQ(m->GetNicks(1), "bob");
  EXPECT_EQ(m->GetNicks(5), "");
  EXPECT_EQ(m->GetNicks(-1), "");
  EXPECT_EQ(m->Members(), "ann" + kSep + "bob");
  EXPECT_TRUE(m->Contains("ANN"));
  EXPECT_FALSE(m->Contains("an"));
  EXPECT_EQ(TMemberItem::MakeMemberFrame(0, "")->Members(), "");
  EXPECT_FALSE(TMemberItem().IsAvailable());

  TMemberItem copy;
  copy.Assign(*m);
  EXPECT_EQ(copy.MemberList(), m->MemberList());
  EXPECT_TRUE(copy.IsAvailable());
}

TEST(FrameItems, ScreenItemShapes) {
  auto full = TScreenItem::MakeScreenItem("S", 0, 0, 1920, 1080, 1920, 1080, 5, 77, "anna");
  EXPECT_EQ(full->Kind(), "S");
  EXPECT_FALSE(full->IsMobile());
  EXPECT_TRUE(full->IsFull());
  EXPECT_EQ(full->Position(), 77);
  EXPECT_EQ(full->NickName(), "anna");

  auto tile = TScreenItem::MakeScreenItem("S", 10, 20, 30, 40, 1920, 1080, 5, 0, "anna");
  EXPECT_FALSE(tile->IsFull());
  const QRect r = tile->FrameRect();
  EXPECT_EQ(r.left(), 10);
  EXPECT_EQ(r.top(), 20);
  EXPECT_EQ(r.width(), 30);
  EXPECT_EQ(r.height(), 40);
  EXPECT_EQ(r.left() + r.width(), 40);  // exclusive right edge

  auto mobile = TScreenItem::MakeScreenItem("#", 0, 0, -1, -1, -1, -1, 5, 0, "m");
  EXPECT_EQ(mobile->Kind(), "S");
  EXPECT_TRUE(mobile->IsMobile());
  EXPECT_TRUE(mobile->IsFull());
  EXPECT_TRUE(mobile->FrameRect().isEmpty());
}

TEST(FrameItems, ScreenAssignCopiesFieldsButNotImageBytes) {
  auto src = TScreenItem::MakeScreenItem("S", 1, 2, 3, 4, 5, 6, 99, 1234, "bob");
  src->SetImageSize(321);
  src->Stream() = "jpeg";
  src->SetWhoID("42");
  TScreenItem dst;
  dst.Stream() = "old";
  dst.Assign(*src);
  EXPECT_EQ(dst.Tick(), 99u);
  EXPECT_EQ(dst.NickName(), "bob");
  EXPECT_EQ(dst.Left(), 1);
  EXPECT_EQ(dst.Top(), 2);
  EXPECT_EQ(dst.Width(), 3);
  EXPECT_EQ(dst.Height(), 4);
  EXPECT_EQ(dst.ScreenWidth(), 5);
  EXPECT_EQ(dst.ScreenHeight(), 6);
  EXPECT_EQ(dst.Position(), 1234);
  EXPECT_EQ(dst.ImageSize(), 321);
  EXPECT_EQ(dst.WhoID(), "42");
  EXPECT_TRUE(dst.IsAvailable());
  EXPECT_EQ(dst.Stream(), "old");

  dst.SetWhoID("x1");
  EXPECT_EQ(dst.WhoID(), "-1");

  // Assigning a different class copies only the common part.
  auto ctl = TControlItem::MakeControlFrame(1, 1, 1, 500, "carl");
  dst.Assign(*ctl);
  EXPECT_EQ(dst.Tick(), 500u);
  EXPECT_EQ(dst.Kind(), "C");
  EXPECT_EQ(dst.Width(), 3);
}

TEST(FrameItems, ControlItem) {
  TControlItem blank;
  EXPECT_EQ(blank.Cursor(), -1);
  EXPECT_EQ(blank.ControlType(), ctMouse);
  EXPECT_FALSE(blank.IsAvailable());

  auto c = TControlItem::MakeControlFrame(640, 480, 3, 1000, "anna");
  EXPECT_EQ(c->Kind(), "C");
  EXPECT_EQ(c->Left(), 640);
  EXPECT_EQ(c->Top(), 480);
  EXPECT_EQ(c->Cursor(), 3);
  EXPECT_EQ(c->ControlType(), ctMouse);
  EXPECT_FALSE(c->KeyDown());

  TControlItem copy;
  copy.Assign(*c);
  EXPECT_EQ(copy.Left(), 640);
  EXPECT_EQ(copy.Top(), 480);
  EXPECT_EQ(copy.Cursor(), 3);
  EXPECT_EQ(copy.Tick(), 1000u);
  EXPECT_EQ(copy.NickName(), "anna");
}

}  // namespace
