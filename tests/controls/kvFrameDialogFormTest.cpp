/*
 * Puts a right-aligned row of dialog buttons, and anchors that tie one control's edges to
 * another's, through real layout calls under a fixture's root control. Each test resizes a
 * container and compares the resulting positions with margins worked out by hand. The anchor test
 * is cumulative: a new anchor takes its margins from where the controls stand at that moment, so
 * its steps can't be reordered.
 */
#include "controls/kvFrameDialogForm.h"

#include <gtest/gtest.h>

#include "ControlTestSupport.h"
#include "controls/kvFrameControlHelpers.h"

using namespace qel;

namespace {

using ButtonsPanel = qeltest::ControlFixture;
using FrameAnchor = qeltest::ControlFixture;

}  // namespace

TEST_F(ButtonsPanel, ButtonsStandRightAlignedInTheOrderAddedAndThePanelReportsItsSize) {
  auto* panel = NewControl<TButtonsPanel>(root->AddChildFrame());
  EXPECT_EQ(panel->GetWidth(), 0);
  EXPECT_EQ(panel->GetHeightFor(400), 0);
  int changes = 0;
  struct Counter {
    int* n;
    void Count(TButtonsPanel*) { ++*n; }
  } counter{&changes};
  panel->OnChange = decltype(panel->OnChange)::Method<&Counter::Count>(&counter);
  for (int32_t w : {80, 90, 100}) {
    TFrameButton* b = panel->AddButton(u"B", u"", nullptr);
    b->SetWidthMode(0);
    b->SetSize(w, 24);
  }
  // Three buttons give three reports in all, though each one is also resized after it is added.
  EXPECT_EQ(changes, 3);
  panel->SetSize(400, 50);
  std::vector<int32_t> xs;
  for (TFrameButton* b : panel->Buttons) xs.push_back(b->GetPos().X);
  // Laid from the right edge: 400 - 10 - 100 = 290, 290 - 8 - 90 = 192, 192 - 8 - 80 = 104.
  EXPECT_EQ(xs, (std::vector<int32_t>{104, 192, 290}));
  const int32_t h = panel->Buttons[0]->Height;
  EXPECT_EQ(panel->Buttons[0]->GetPos().Y, (50 - h) / 2);
  EXPECT_EQ(panel->GetWidth(), 10 + 80 + 8 + 90 + 8 + 100 + 10);
  EXPECT_EQ(panel->GetHeightFor(0), h + 26);
}

TEST_F(FrameAnchor, SidesFollowTheReferenceAndHandMovesBecomeMargins) {
  auto* ref = NewControl<TFrameControl>(root->AddChildFrame());
  ref->SetBoundsRect({10, 10, 110, 110});
  auto* box = NewControl<TFrameControl>(ref->AddChildFrame());
  box->SetBoundsRect({70, 20, 90, 40});  // 10 from the reference's right edge
  auto right = CreateAnchor(ref, box, kAnchorRight);
  ref->SetSize(150, 100);
  EXPECT_EQ(box->GetBoundsRect(), (TRect{120, 20, 140, 40})) << "moved by 50, width kept";
  auto stretch = CreateAnchor(ref, box, kAnchorLeft | kAnchorRight);
  // From here a single anchor places the box, so the next result is due to stretch alone.
  right.reset();
  ref->SetSize(200, 100);
  EXPECT_EQ(box->GetBoundsRect(), (TRect{120, 20, 190, 40})) << "left stays, right follows";
  box->SetPos(100, 20);
  EXPECT_EQ(stretch->AnchorMargins.Left, 100) << "a hand move becomes the margin";
  ref->SetSize(220, 100);
  EXPECT_EQ(box->GetBoundsRect().Left, 100);
  auto fill = CreateAnchor(root.get(), ref, kAnchorLeft | kAnchorTop | kAnchorRight | kAnchorBottom);
  fill->Fill();
  EXPECT_EQ(ref->GetBoundsRect(), (TRect{0, 0, 400, 300}));
  // Gone controls leave the anchor inert.
  root->RemoveChildAt(ref->Index);
  TRefObject::Release(ref);
  EXPECT_EQ(fill->Anchored, nullptr);
  EXPECT_EQ(stretch->Reference, nullptr);
  // No expectation follows: the resize just has to run without reaching the released control.
  root->SetSize(500, 400);
}
