#include "controls/kvStdBevel.h"

#include <gtest/gtest.h>

#include "ControlTestSupport.h"

using namespace qel;
using qeltest::ControlFixture;

namespace {

struct Bevel : ControlFixture {
  Bevel() {
    bevel = CreateBevelHook(root->AddChildFrame(), u"bevel");
    bevel->SetPos(40, 30);
    bevel->SetSize(100, 80);
    child = NewControl<TFrameControl>(bevel->AddChildFrame());
    child->SetSize(20, 10);
  }
  TFrameBevel* bevel;
  TFrameControl* child;
};

}  // namespace

TEST_F(Bevel, TheDefaultBevelHasNoBorderAndNeverTakesTheMouse) {
  EXPECT_EQ(TFrameControl::GetName(bevel), u"bevel");
  EXPECT_EQ(bevel->Target, child);
  TRect r;
  bevel->GetClientRect(r, {30, 20});
  EXPECT_EQ(r, (TRect{0, 0, 30, 20}));
  TPoint offset{9, 9}, size;
  bevel->SizeForClient({30, 20}, offset, size);
  EXPECT_EQ(offset, (TPoint{0, 0}));
  EXPECT_EQ(size, (TPoint{30, 20}));
  bevel->GetFrameRect(r);
  EXPECT_EQ(r, (TRect{0, 0, 100, 80}));
  EXPECT_FALSE(bevel->HitTest(5, 5));
  bevel->MouseTransparent = false;
  EXPECT_TRUE(bevel->HitTest(5, 5));
  // A second child is no target.
  NewControl<TFrameControl>(bevel->AddChildFrame())->SetSize(300, 300);
  EXPECT_EQ(bevel->Target, child);
}

TEST_F(Bevel, WithAutoSizeBevelAndTargetKeepOneSize) {
  bevel->AutoSize = true;
  // The child grows: the bevel takes its size, the child stays at the origin.
  child->SetPos(0, 0);
  child->SetSize(64, 48);
  EXPECT_EQ(bevel->Width, 64);
  EXPECT_EQ(bevel->Height, 48);
  EXPECT_EQ(child->GetPos(), (TPoint{0, 0}));
  // The bevel is resized: the child follows into its client area.
  bevel->SetSize(90, 70);
  EXPECT_EQ(child->Width, 90);
  EXPECT_EQ(child->Height, 70);
  // A target resized to the size the bevel already has leaves no stale skip behind.
  child->SetSize(90, 70);
  child->SetSize(50, 40);
  bevel->SetSize(120, 100);
  EXPECT_EQ(child->Width, 120);
  EXPECT_EQ(child->Height, 100);
  // Without AutoSize the two sizes are independent.
  bevel->AutoSize = false;
  child->SetSize(10, 10);
  EXPECT_EQ(bevel->Width, 120);
}

TEST_F(Bevel, WithFollowTargetAMoveOfTheTargetMovesTheBevel) {
  bevel->SetPos(0, 0);
  child->SetPos(3, 3);
  EXPECT_EQ(bevel->GetPos(), (TPoint{0, 0})) << "not following yet";
  bevel->FollowTarget = true;
  child->SetPos(5, 7);
  EXPECT_EQ(bevel->GetPos(), (TPoint{5, 7}));
  EXPECT_EQ(child->GetPos(), (TPoint{0, 0}));
  EXPECT_EQ(bevel->MoveNesting, 0);
}

TEST_F(Bevel, ADisposedTargetIsForgotten) {
  bevel->AutoSize = true;
  TRefObject::Release(child);
  EXPECT_EQ(bevel->Target, nullptr);
  bevel->SetSize(30, 30);
  EXPECT_EQ(bevel->Width, 30);
}
