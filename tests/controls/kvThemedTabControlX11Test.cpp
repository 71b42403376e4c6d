// The themed tab control on a real drawn form under a private X server: tabs chosen by clicks
// and Ctrl+Tab, a held arrow that keeps scrolling, and pictures of the control in both schemes.
#include <gtest/gtest.h>

#include "ControlsX11Support.h"
#include "app/kvDrawFormServices.h"
#include "common/ScopedHook.h"
#include "controls/kvStyledCheckBox.h"
#include "controls/kvThemedTabControl.h"

using namespace qel;

namespace {

// Holds one form with one tab control at a time. services_ keeps the form alive, while tabs_ is a
// plain pointer into it and must not be used after services_ is reset, until Open sets it again.
class TabControlX11 : public apptest::FormFixtureX11 {
 protected:
  void Open(uint8_t scheme, int32_t tabsWidth, int32_t pages) {
    // The hook is local to Open, so the scheme is in force while the form and its controls are
    // being built and not for the rest of the test.
    qeltest::ScopedHook<uint8_t> schemeHook(ColorSchemeIndex, scheme);
    services_ = AllocFormServices(0, false);
    form()->SetBorderStyle(0);
    // Leaves 10 pixels round the control: it is tabsWidth by 200, inside a form of tabsWidth + 20
    // by 220.
    services_->SetBounds({50, 50, 50 + tabsWidth + 20, 50 + 220});
    tabs_ = static_cast<TThemedTabControl*>(CreateTabControlHook(root()->AddChildFrame(), u"tabs"));
    tabs_->SetBoundsRect({10, 10, 10 + tabsWidth, 210});
    for (int32_t i = 0; i < pages; ++i) {
      auto* page = tabs_->AddPage();
      page->GetCaption()->SetText(u"Page " + UString(1, char16_t(u'1' + i)));
      auto* box = CreateCheckBoxHook(page->AddChildFrame(), u"box");
      box->GetCaption()->SetText(u"Option on page " + UString(1, char16_t(u'1' + i)));
      box->SetPos(12, 12);
    }
    tabs_->SetActivePage(tabs_->GetPage(0));
    services_->Show();
    Pump(300);
    services_->SetActiveState(true);
  }
  void TearDown() override {
    // services_ is null when a test has already closed its last form. Otherwise the form is hidden
    // and released before the base fixture tears down its own part.
    if (services_) services_->SetState(kFormStateVisible, false);
    services_.reset();
    Pump(50);
    apptest::FormFixtureX11::TearDown();
  }
  TServiceForm* form() const { return FormOfServices(services_.get()); }
  TRootControl* root() const { return form()->RootControl.get(); }
  void PointAt(TFrameControl* c, int32_t x, int32_t y) {
    const TPoint p = c->ClientToScreen(x, y);
    // Jumps to 3 pixels left of the target and glides the rest, so the control sees the pointer
    // move onto the point.
    Xdotool("mousemove " + std::to_string(p.X - 3) + " " + std::to_string(p.Y));
    Glide(3, 0);
  }
  TThemedPage* Page(int32_t i) { return tabs_->Pages[size_t(i)]; }

  Ref<TFormServices> services_;
  TThemedTabControl* tabs_ = nullptr;
};

}  // namespace

TEST_F(TabControlX11, ClicksAndCtrlTabChooseTabsAndAHeldArrowKeepsScrolling) {
  Open(0, 300, 8);
  ASSERT_TRUE(tabs_->ArrowsShown());
  TThemedTabButton* second = Page(1)->Button;
  PointAt(second, second->Width / 2, second->Height / 2);
  Xdotool("click 1");
  EXPECT_EQ(tabs_->ActivePage, Page(1));
  // The focus starts inside the page, so that the check after Ctrl+Tab can show it moving to the
  // next one.
  TFrameControl::SetFocus(Page(1)->FirstChild());
  Xdotool("key --delay 30 ctrl+Tab");
  EXPECT_EQ(tabs_->ActivePage, Page(2));
  EXPECT_EQ(tabs_->FocusedChild, Page(2)) << "the focus went along with the page";
  // Three steps back from index 2 go through 1 and 0 and wrap to 7.
  Xdotool("key --delay 30 ctrl+shift+Tab ctrl+shift+Tab ctrl+shift+Tab");
  EXPECT_EQ(tabs_->ActivePage, Page(7)) << "backwards past the first page to the last";
  EXPECT_EQ(Page(7)->Button->PartFlags, 0) << "scrolled into view";
  const int32_t end = tabs_->ScrollOffset;
  ASSERT_GT(end, 0);
  // Held on the left arrow, the row scrolls back step by step to its start.
  TThemedTabArrow* left = tabs_->Arrows[1];
  PointAt(left, left->Width / 2, left->Height / 2);
  Xdotool("mousedown 1");
  // The form's frame timer ticks by hand here: it serves the arrow's repeating update pass.
  for (int i = 0; i < 30 && tabs_->ScrollOffset > 0; ++i) {
    ASSERT_TRUE(form()->FrameTimer()->Enabled) << "the held arrow keeps asking for update passes";
    Pump(50);
    form()->OnFrameTimer(nullptr);
  }
  Xdotool("mouseup 1");
  EXPECT_EQ(tabs_->ScrollOffset, 0);
  EXPECT_EQ(Page(0)->Button->PartFlags, 0);
  EXPECT_EQ(tabs_->ActivePage, Page(7)) << "scrolling chooses no page";
}

TEST_F(TabControlX11, PicturesOfTheTabsInBothSchemes) {
  qeltest::ScopedHook<uint8_t> plain(DrawFormAccelerated, 0);
  qeltest::TContactSheet sheet;
  for (uint8_t scheme : {0, 1}) {
    for (int32_t position : {0, 1}) {
      // Seven tabs at the top and three at the bottom, so the pictures cover rows of different
      // length.
      Open(scheme, 300, position == 0 ? 7 : 3);
      tabs_->SetTabPosition(position);
      tabs_->SetActivePage(Page(position == 0 ? 3 : 1));
      Pump(200);
      qeltest::TFormPicture pic = qeltest::PictureOf(form());
      ASSERT_GT(pic.Width, 0);
      // The page area shows the page's face colour inside the frame, not the form's.
      const TColorStyles* styles = tabs_->GetStyles();
      const TRect r = tabs_->Theme->GetPageRect(tabs_->Size(), tabs_->IsBottom());
      // The picture is in form coordinates, hence the control's offset of 10. The sample is taken
      // near the page's lower left corner, away from the check box near its top.
      const TColor32 face = pic.At(10 + r.Left + 1, 10 + r.Bottom - 2);
      EXPECT_EQ(face & 0xFFFFFF, styles->Fone & 0xFFFFFF);
      sheet.Add(pic);
      // Open overwrites services_ and tabs_, so the current form is hidden and released before the
      // next round.
      services_->SetState(kFormStateVisible, false);
      services_.reset();
      Pump(50);
    }
  }
  EXPECT_TRUE(sheet.Write("tab_control.png"));
}
