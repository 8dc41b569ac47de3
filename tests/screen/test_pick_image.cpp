// The picker's operation record: merging, turns kept within a full turn, and the replay onto a
// bitmap with moves turned back through the turns before them.
#include <gtest/gtest.h>

#include "screen/pick_image.h"
#include "tests/controls/kit_test_util.h"

namespace {

TEST(OperList, OperationsOfOneKindMerge) {
    COperList ops;
    ops.AddTranslate(10, 0);
    ops.AddTranslate(0, 5);  // one move that grew by (10, 5)
    ops.AddScale(1.1f);
    ops.AddScale(0.9f);
    ops.AddRotate(90);
    ops.AddRotate(90);  // one half turn
    auto v = ops.Operations();
    ASSERT_EQ(v.size(), 3u);
    EXPECT_EQ(v[0].nKind, OPER_TRANSLATE);
    EXPECT_EQ(v[0].nValue1, 10);
    EXPECT_EQ(v[0].nValue2, 5);
    EXPECT_FLOAT_EQ(v[1].fValue1, 1.1f * 0.9f);
    EXPECT_EQ(v[2].nValue1, 180);
    struct Case {
        std::vector<int> turns;
        int kept;
    } cases[] = {{{90, 90, 90, 90}, 0}, {{-90, -90, -90, -90}, 0}, {{270, 180}, 90}, {{-270, -180}, -90}};
    for (const Case& c : cases) {
        COperList t;
        for (int d : c.turns) t.AddRotate(d);
        EXPECT_EQ(t.Operations().at(0).nValue1, c.kept);
    }
}

class RenderTest : public kittest::HeadlessKitTest {};

// Where the picture's one red pixel lands.
POINT RedAt(const ui::Bitmap& b) {
    for (int y = 0; y < b.Height(); ++y)
        for (int x = 0; x < b.Width(); ++x)
            if (b.GetPixel(x, y) == 0xFFFF0000) return POINT{x, y};
    return POINT{-1, -1};
}

TEST_F(RenderTest, MovesAfterATurnFollowTheScreen) {
    ui::Bitmap pic(4, 2, 0xFF00FF00);
    pic.SetPixel(0, 0, 0xFFFF0000);
    struct Case {
        const char* what;
        std::function<void(COperList&)> ops;
        POINT red;
    } cases[] = {
        {"nothing", [](COperList&) {}, {0, 0}},
        {"a move", [](COperList& o) { o.AddTranslate(5, 3); }, {5, 3}},
        // A quarter turn right puts the top-left corner at the top-right of the turned picture.
        {"a quarter turn", [](COperList& o) { o.AddRotate(90); }, {1, 0}},
        {"a turn then a move right",
         [](COperList& o) {
             o.AddRotate(90);
             o.AddTranslate(10, 0);
         },
         {11, 0}},
        {"a half turn", [](COperList& o) { o.AddRotate(180); }, {3, 1}},
        {"a full turn",
         [](COperList& o) {
             for (int i = 0; i < 4; ++i) o.AddRotate(90);
         },
         {0, 0}},
        {"three quarters then a half",
         [](COperList& o) {
             o.AddRotate(270);
             o.AddRotate(180);
         },
         {1, 0}},
        {"twice the size",
         [](COperList& o) {
             o.AddScale(2.0f);
             o.AddTranslate(1, 1);
         },
         {2, 2}},
    };
    for (const Case& c : cases) {
        COperList ops;
        c.ops(ops);
        ui::Bitmap out = render_operations(ops, pic, 20, 20);
        ASSERT_EQ(out.Width(), 20);
        EXPECT_EQ(out.GetPixel(19, 19), 0xFF000000u) << c.what;  // opaque black where no picture is
        POINT p = RedAt(out);
        EXPECT_EQ(p.x, c.red.x) << c.what;
        EXPECT_EQ(p.y, c.red.y) << c.what;
    }
}

}  // namespace
