// A number typed into a settings window's field whose device was away when its typing ended: the
// change is kept for the device's return, every change kept so is sent then, once, and nothing is
// sent for a typed number while ApplyNow is off (the page's save button writes it).
#include <memory>
#include <optional>
#include <string>

#include "core/config.h"
#include "device/apply_worker.h"
#include "platform/base/clock.h"
#include "platform/ui/edit.h"
#include "shell/setting_dlg.h"
#include "tests/shell/apply_slot.h"
#include "tests/shell/shell_fixture.h"
#include "tests/support/waits.h"

namespace {

using testing_support::Pump;

class TypedKept : public ShellTest, protected ApplySlot {
protected:
    void SetUp() override {
        ShellTest::SetUp();
        clock_.emplace();
        record_.szName = "Model X";
        record_.nDevType = DEV_TYPE_KEYBOARD;
        ASSERT_TRUE(owner_.CreateEx(0, "", WS_POPUP | WS_VISIBLE, RECT{0, 0, 1200, 700}, nullptr, 0));
        ui::SetMainWindow(owner_.m_hWnd);
        g_pMainDlg = &main_;
        settings_.m_pDev = &record_;
        record_.pHidDev = dev_;
        ASSERT_TRUE(settings_.CreateEx(0, "", WS_CHILD | WS_VISIBLE, RECT{0, 0, 400, 300}, owner_.m_hWnd, 0));
        main_.m_pSettingDlg = &settings_;
        for (int i = 0; i < 2; ++i)
            ASSERT_TRUE(fields_[i].Create(WS_CHILD | WS_VISIBLE | ES_NUMBER, RECT{10, 10 + 40 * i, 60, 30 + 40 * i},
                                          settings_.m_hWnd, 4101 + i));
        gVar.ApplyNow = 1;
        gVar.ForceNoisy = 0;
        ClearSlot();
    }
    void TearDown() override {
        for (CEdit& f : fields_) f.DestroyWindow();
        settings_.DestroyWindow();  // what it kept goes with it
        main_.m_pSettingDlg = nullptr;
        g_pMainDlg = nullptr;
        ui::SetMainWindow(nullptr);
        record_.pHidDev = nullptr;
        ClearSlot();
        clock_.reset();
        ShellTest::TearDown();
    }
    // A digit typed into field i: the page's change, then the pause that ends the typing.
    void Type(int i, DWORD code) {
        ::SetFocus(fields_[i].m_hWnd);
        start_apply(code);
    }
    void Pause() {
        (*clock_)->AdvanceMs(TYPED_APPLY_PAUSE_MS);
        Pump();
    }
    std::optional<base::ScopedVirtualClock> clock_;
    std::shared_ptr<CHidDev> dev_ = std::make_shared<CHidDev>();
    ST_DEV record_;
    CWnd owner_;
    CQuillDlg main_;
    CSettingDlg settings_;
    CEdit fields_[2];
};

// Two fields typed, each while its device went away before the typing ended (the window stayed
// current): both changes go to the device at its return, in one request; once sent they are no
// longer kept, so the next typed number sends itself alone and a further flush sends nothing.
TEST_F(TypedKept, EveryChangeKeptForTheReturnGoesOnceAtTheReturn) {
    Type(0, APPLY_LIGHT);
    record_.pHidDev = nullptr;  // unplugged during the pause
    Pause();
    EXPECT_EQ(Slot(), std::nullopt) << "kept, nothing to send to";
    record_.pHidDev = dev_;
    Type(1, APPLY_DPI);
    record_.pHidDev = nullptr;  // away again before this one's pause ended
    Pause();
    EXPECT_EQ(Slot(), std::nullopt);
    record_.pHidDev = dev_;
    flush_typed_apply();  // the device's return
    EXPECT_EQ(Slot(), APPLY_LIGHT | APPLY_DPI) << "both fields' changes";

    ClearSlot();
    Type(0, APPLY_KEYS);
    Pause();
    EXPECT_EQ(Slot(), APPLY_KEYS) << "the sent changes are not sent again";
    ClearSlot();
    flush_typed_apply();
    EXPECT_EQ(Slot(), std::nullopt);
}

// With ApplyNow off a typed number is the save button's: no way the typing can end sends it (the
// pause, the field's losing the focus, a way out of the page), nor does ApplyNow turned on later;
// and a change kept for the device's return while ApplyNow was on is not sent once it is off.
TEST_F(TypedKept, NothingTypedGoesWhileApplyNowIsOff) {
    gVar.ApplyNow = 0;
    Type(0, APPLY_LIGHT);
    Pause();
    ::SetFocus(fields_[1].m_hWnd);
    Pump();
    flush_typed_apply();
    EXPECT_EQ(Slot(), std::nullopt) << "typed with ApplyNow off";
    gVar.ApplyNow = 1;
    flush_typed_apply();
    EXPECT_EQ(Slot(), std::nullopt) << "nothing of it waited for ApplyNow";

    Type(0, APPLY_DPI);
    record_.pHidDev = nullptr;
    Pause();
    gVar.ApplyNow = 0;
    record_.pHidDev = dev_;
    flush_typed_apply();
    EXPECT_EQ(Slot(), std::nullopt) << "kept, then ApplyNow off at the return";
}

}  // namespace
