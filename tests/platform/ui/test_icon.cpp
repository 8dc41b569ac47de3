// Icons from icon files: every entry of a file decodes, the image of the asked size is chosen
// (the nearest larger, scaled), failures give their codes, and WM_SETICON reaches the presenter.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/base/files.h"
#include "platform/ui/icon.h"
#include "tests/platform/ui/ui_test_util.h"
#include "tests/support/test_support.h"

namespace {

constexpr ui::ARGB kRed = ui::MakeArgb(255, 200, 0, 0), kGreen = ui::MakeArgb(255, 0, 180, 0),
                   kBlue = ui::MakeArgb(128, 0, 0, 255);

// 16 (PNG), 32 (bitmap entry, half transparent) and 48 (PNG), not in size order.
std::vector<uint8_t> ThreeSizes() { return uitest::MakeIconFile({{48, kGreen}, {16, kRed}, {32, kBlue, true}}); }

std::string WriteIcon(const testing_support::TempDir& dir) {
    auto bytes = ThreeSizes();
    return dir.Write("app.ico", std::string(bytes.begin(), bytes.end()));
}

TEST(IconFile, EveryEntryDecodesInFileOrder) {
    auto images = ui::DecodeIconFile(ThreeSizes());
    ASSERT_EQ(images.size(), 3u);
    const int sizes[] = {48, 16, 32};
    const ui::ARGB colours[] = {kGreen, kRed, kBlue};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(images[i].Width(), sizes[i]);
        EXPECT_EQ(images[i].Height(), sizes[i]);
        EXPECT_EQ(images[i].GetPixel(sizes[i] / 2, sizes[i] - 1), colours[i]) << sizes[i];
    }
    // Not icon files, or one whose entry is broken: nothing at all.
    auto cut = ThreeSizes();
    cut[6 + 16 * 3 + 20] ^= 0xFF;  // inside the first PNG's header
    EXPECT_TRUE(ui::DecodeIconFile(cut).empty());
    EXPECT_TRUE(ui::DecodeIconFile(ui::EncodePng(ui::Bitmap(4, 4, kRed))).empty());
    EXPECT_TRUE(ui::DecodeIconFile({0, 0, 1, 0, 0, 0}).empty());
}

TEST(IconFile, EachSizeDecodesOnceAndEntriesMayShareAnImage) {
    // Sizes repeated in other colours: the first of each size is kept, the window icon gets one
    // image per size.
    auto repeated =
        uitest::MakeIconFile({{16, kRed}, {32, kBlue, true}, {16, kGreen}, {32, kGreen}, {48, kGreen}, {16, kBlue}});
    auto images = ui::DecodeIconFile(repeated);
    ASSERT_EQ(images.size(), 3u);
    EXPECT_EQ(images[0].GetPixel(8, 8), kRed);
    EXPECT_EQ(images[1].GetPixel(16, 16), kBlue);
    EXPECT_EQ(images[2].Width(), 48);
    testing_support::TempDir dir;
    HICON icon = LoadImage(dir.Write("r.ico", std::string(repeated.begin(), repeated.end())), IMAGE_ICON, 16, 16,
                           LR_LOADFROMFILE);
    ASSERT_NE(icon, nullptr);
    EXPECT_EQ(icon->Images().size(), 3u);
    EXPECT_EQ(icon->Image().GetPixel(8, 8), kRed);
    DestroyIcon(icon);

    // 100 entries that all point at one image: it is decoded once.
    auto one = uitest::MakeIconFile({{64, kGreen}});
    std::vector<uint8_t> shared = {0, 0, 1, 0, 100, 0};
    for (int i = 0; i < 100; ++i) shared.insert(shared.end(), one.begin() + 6, one.begin() + 22);
    const uint32_t at = 6 + 16 * 100;
    for (int i = 0; i < 100; ++i)
        for (int k = 0; k < 4; ++k) shared[6 + 16 * i + 12 + k] = (uint8_t)(at >> (8 * k));
    shared.insert(shared.end(), one.begin() + 22, one.end());
    images = ui::DecodeIconFile(shared);
    ASSERT_EQ(images.size(), 1u);
    EXPECT_EQ(images[0].GetPixel(63, 63), kGreen);
}

TEST(IconFile, LoadImageChoosesTheImageOfTheAskedSize) {
    testing_support::TempDir dir;
    const std::string path = WriteIcon(dir);
    struct Case {
        int cx, cy;
        UINT flags;
        int side;  // the icon's size
        ui::ARGB colour;
    } cases[] = {
        {0, 0, LR_DEFAULTSIZE, 32, kBlue},  // the system's icon size
        {0, 0, 0, 48, kGreen},              // the first image's size
        {16, 16, 0, 16, kRed},
        {20, 20, 0, 20, kBlue},   // the 32 scaled down: the nearest larger
        {64, 64, 0, 64, kGreen},  // none is large enough: the largest scaled up
    };
    for (const Case& c : cases) {
        DWORD err = 0;
        HICON icon = LoadImage(path, IMAGE_ICON, c.cx, c.cy, LR_LOADFROMFILE | c.flags, &err);
        ASSERT_NE(icon, nullptr) << c.cx << " err " << err;
        EXPECT_EQ(icon->Width(), c.side) << c.cx;
        EXPECT_EQ(icon->Height(), c.side) << c.cx;
        EXPECT_EQ(icon->Image().GetPixel(c.side / 2, c.side / 2), c.colour) << c.cx;
        EXPECT_EQ(icon->Images().size(), 3u);
        EXPECT_TRUE(DestroyIcon(icon));
    }
}

TEST(IconFile, FailuresGiveTheirCodes) {
    testing_support::TempDir dir;
    const std::string bad = dir.Write("bad.ico", "not an icon");
    const std::string good = WriteIcon(dir);
    // A FIFO or a link to an endless device in the icon's place is missing, never waited on.
    const std::string fifo = dir.File("fifo.ico"), zero = dir.File("zero.ico");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    ASSERT_EQ(symlink("/dev/zero", zero.c_str()), 0);
    struct Case {
        std::string file;
        UINT type, flags;
        DWORD error;
    } cases[] = {
        {dir.File("missing.ico"), IMAGE_ICON, LR_LOADFROMFILE | LR_DEFAULTSIZE, ERROR_FILE_NOT_FOUND},
        {fifo, IMAGE_ICON, LR_LOADFROMFILE | LR_DEFAULTSIZE, ERROR_FILE_NOT_FOUND},
        {zero, IMAGE_ICON, LR_LOADFROMFILE | LR_DEFAULTSIZE, ERROR_FILE_NOT_FOUND},
        {bad, IMAGE_ICON, LR_LOADFROMFILE | LR_DEFAULTSIZE, ERROR_INVALID_DATA},
        {good, 0, LR_LOADFROMFILE, ERROR_INVALID_PARAMETER},          // a bitmap is not what this loads
        {good, IMAGE_ICON, LR_DEFAULTSIZE, ERROR_INVALID_PARAMETER},  // no compiled-in resources
    };
    for (const Case& c : cases) {
        DWORD err = 0;
        EXPECT_EQ(LoadImage(c.file, c.type, 0, 0, c.flags, &err), nullptr) << c.file;
        EXPECT_EQ(err, c.error) << c.file;
    }
    EXPECT_EQ(LoadIcon(128), nullptr);
    EXPECT_FALSE(DestroyIcon(nullptr));
}

class WindowIcon : public uitest::HeadlessTest {};

TEST_F(WindowIcon, SetIconReachesTheHeadlessPresenterAndGetIconAnswersIt) {
    testing_support::TempDir dir;
    const std::string path = WriteIcon(dir);
    HICON big = LoadImage(path, IMAGE_ICON, 0, 0, LR_LOADFROMFILE | LR_DEFAULTSIZE);
    HICON small = LoadImage(path, IMAGE_ICON, 16, 16, LR_LOADFROMFILE);
    ASSERT_TRUE(big && small);
    CWnd top;
    ASSERT_TRUE(top.CreateEx(0, "top", WS_POPUP, {10, 10, 210, 110}, nullptr, 0));
    HWND child = CreateWindowEx(0, "", WS_CHILD | WS_VISIBLE, 0, 0, 20, 20, top.m_hWnd, 1);
    auto* headless = ui::GetHeadlessPresenter();
    ASSERT_NE(headless, nullptr);
    EXPECT_EQ(headless->IconsOf(top.m_hWnd), nullptr);

    EXPECT_EQ(top.SetIcon(big, TRUE), nullptr);
    EXPECT_EQ(top.SetIcon(small, FALSE), nullptr);
    EXPECT_EQ(top.GetIcon(TRUE), big);
    EXPECT_EQ(top.GetIcon(FALSE), small);
    const auto* rec = headless->IconsOf(top.m_hWnd);
    ASSERT_NE(rec, nullptr);
    ASSERT_EQ(rec->big.size(), 3u);
    ASSERT_EQ(rec->small.size(), 3u);
    EXPECT_EQ(rec->big[1].GetPixel(0, 0), kRed);
    // The presenter keeps its own copy: the icons may go first.
    EXPECT_EQ(top.SetIcon(nullptr, FALSE), small);
    DestroyIcon(small);
    EXPECT_EQ(SendMessage(top.m_hWnd, WM_GETICON, ICON_SMALL2, 0), (LRESULT)big);
    rec = headless->IconsOf(top.m_hWnd);
    ASSERT_NE(rec, nullptr);
    EXPECT_EQ(rec->big.size(), 3u);
    EXPECT_TRUE(rec->small.empty());
    EXPECT_EQ(top.SetIcon(nullptr, TRUE), big);  // none: the desktop's default
    DestroyIcon(big);
    EXPECT_TRUE(headless->IconsOf(top.m_hWnd)->big.empty());

    // A child keeps its icon to itself; the presenter hears only of top-level windows.
    HICON own = LoadImage(path, IMAGE_ICON, 16, 16, LR_LOADFROMFILE);
    SendMessage(child, WM_SETICON, ICON_BIG, (LPARAM)own);
    EXPECT_EQ(SendMessage(child, WM_GETICON, ICON_BIG, 0), (LRESULT)own);
    EXPECT_EQ(headless->IconsOf(child), nullptr);
    DestroyIcon(own);
    HWND h = top.m_hWnd;
    top.DestroyWindow();
    EXPECT_EQ(headless->IconsOf(h), nullptr);
}

}  // namespace
