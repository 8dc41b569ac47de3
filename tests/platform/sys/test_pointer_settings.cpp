// The pointer settings service on GSettings' memory backend (the desktop's own settings are never
// touched), read back through GIO itself; and the recording backend's bookkeeping.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/sys/pointer_settings.h"

using namespace sys;

namespace {

// Before GIO picks its settings backend, which happens once per process.
const bool kMemoryBackend = [] { return setenv("GSETTINGS_BACKEND", "memory", 1) == 0; }();

// Each test writes through service and checks through settings, a second GSettings object on the
// same schema. The two meet only in the process-wide memory backend, so a check sees what was
// really stored, not what the service reports.
class GSettingsPointerTest : public testing::Test {
protected:
    void SetUp() override {
        // Stops before anything is written if the variable could not be set, as the writes could
        // otherwise land in the user's own settings.
        ASSERT_TRUE(kMemoryBackend);
        GSettingsSchemaSource* source = g_settings_schema_source_get_default();
        // g_settings_new ends the whole process when a schema is missing, so it is looked up
        // first, parent sources included, to turn that into an ordinary test failure.
        GSettingsSchema* schema =
            source ? g_settings_schema_source_lookup(source, GSettingsPointerSettings::kMouseSchema, TRUE) : nullptr;
        ASSERT_NE(schema, nullptr) << "gsettings-desktop-schemas is not installed (scripts/setup installs it)";
        g_settings_schema_unref(schema);
        settings = g_settings_new(GSettingsPointerSettings::kMouseSchema);
        // The memory backend outlives the fixture, so values left by an earlier test are put back
        // to the schema's defaults, which the tests take as their starting point.
        for (const char* key : {"speed", "double-click", "accel-profile"}) g_settings_reset(settings, key);
    }
    void TearDown() override {
        // TearDown also runs after a failed assertion in SetUp, when settings may still be null.
        if (settings) g_object_unref(settings);
    }
    double Speed() { return g_settings_get_double(settings, "speed"); }
    int DoubleClick() { return g_settings_get_int(settings, "double-click"); }
    std::string Accel() {
        // GIO hands over a newly allocated string, which the caller must free once it is copied.
        gchar* s = g_settings_get_string(settings, "accel-profile");
        std::string out = s;
        g_free(s);
        return out;
    }

    GSettings* settings = nullptr;
    GSettingsPointerSettings service;
};

}  // namespace

// The expected value is speed / 10 - 1 with speed first held to 0..20: 5 gives -0.5, 35 counts as
// 20 and gives 1.0, -7 counts as 0 and gives -1.0.
TEST_F(GSettingsPointerTest, SpeedMapsTheTwentyStepsOntoMinusOneToOne) {
    EXPECT_TRUE(service.Available());
    struct Case {
        int32_t speed;
        double gnome;
    };
    // The order matters: each value differs from the one before it, starting at the default 0.0,
    // so every first update has to write. Putting 35 straight after 20 would hide whether the
    // capped value was written.
    for (const Case& c : {Case{1, -0.9}, Case{5, -0.5}, Case{11, 0.1}, Case{20, 1.0}, Case{0, -1.0}, Case{35, 1.0},
                          Case{-7, -1.0}, Case{10, 0.0}}) {
        SCOPED_TRACE(c.speed);
        const double before = Speed();
        const PointerUpdate r = service.Update(PointerSetting::Speed, c.speed);
        EXPECT_DOUBLE_EQ(Speed(), c.gnome);
        EXPECT_EQ(r, before == c.gnome ? PointerUpdate::Unchanged : PointerUpdate::Changed);
        // Repeating the update shows that the computed double equals the stored one exactly.
        EXPECT_EQ(service.Update(PointerSetting::Speed, c.speed), PointerUpdate::Unchanged);
    }
    // A value set by the desktop between the steps is written over, not rounded to a match.
    g_settings_set_double(settings, "speed", 0.37);
    // 0.37 lies nearest to step 14 (0.4), so a comparison in whole steps would wrongly find
    // nothing to change.
    EXPECT_EQ(service.Update(PointerSetting::Speed, 14), PointerUpdate::Changed);
    EXPECT_DOUBLE_EQ(Speed(), 0.4);
}

TEST_F(GSettingsPointerTest, PrecisionChoosesTheAccelerationProfile) {
    ASSERT_EQ(Accel(), "default");
    EXPECT_EQ(service.Update(PointerSetting::EnhancedPrecision, 1), PointerUpdate::Unchanged);
    EXPECT_EQ(service.Update(PointerSetting::EnhancedPrecision, 0), PointerUpdate::Changed);
    EXPECT_EQ(Accel(), "flat");
    EXPECT_EQ(service.Update(PointerSetting::EnhancedPrecision, 0), PointerUpdate::Unchanged);
    EXPECT_EQ(service.Update(PointerSetting::EnhancedPrecision, 7), PointerUpdate::Changed);  // any non-zero is on
    EXPECT_EQ(Accel(), "default");
    // The desktop's adaptive curve is acceleration too: kept.
    g_settings_set_string(settings, "accel-profile", "adaptive");
    // Only "flat" counts as off. Writing "default" here would lose the profile chosen on the
    // desktop.
    EXPECT_EQ(service.Update(PointerSetting::EnhancedPrecision, 1), PointerUpdate::Unchanged);
    EXPECT_EQ(Accel(), "adaptive");
}

TEST_F(GSettingsPointerTest, DoubleClickTimeIsWrittenCappedOrReset) {
    EXPECT_EQ(service.Update(PointerSetting::DoubleClickTime, 550), PointerUpdate::Changed);
    EXPECT_EQ(DoubleClick(), 550);
    EXPECT_EQ(service.Update(PointerSetting::DoubleClickTime, 550), PointerUpdate::Unchanged);
    // Values above 5000 are stored as 5000.
    EXPECT_EQ(service.Update(PointerSetting::DoubleClickTime, 9000), PointerUpdate::Changed);
    EXPECT_EQ(DoubleClick(), 5000);
    // 0 stands for the system's default: the key returns to the schema's.
    EXPECT_EQ(service.Update(PointerSetting::DoubleClickTime, 0), PointerUpdate::Changed);
    EXPECT_EQ(DoubleClick(), 400);
    // The key already holds its default of 400, so a second reset reports no change.
    EXPECT_EQ(service.Update(PointerSetting::DoubleClickTime, 0), PointerUpdate::Unchanged);
}

TEST_F(GSettingsPointerTest, SettingsWithoutCounterpartAndAMissingSchemaWriteNothing) {
    EXPECT_EQ(service.Update(PointerSetting::WheelScrollLines, 3), PointerUpdate::Unsupported);
    EXPECT_EQ(service.Update(PointerSetting::Trails, 7), PointerUpdate::Unsupported);

    GSettingsPointerSettings absent("org.quill.test.no-such-schema");
    EXPECT_FALSE(absent.Available());
    for (PointerSetting s : {PointerSetting::DoubleClickTime, PointerSetting::WheelScrollLines,
                             PointerSetting::EnhancedPrecision, PointerSetting::Speed, PointerSetting::Trails})
        EXPECT_EQ(absent.Update(s, 1), PointerUpdate::Unsupported) << PointerSettingName(s);
    // These read the real mouse schema: had the absent service fallen back to it, Speed with 1
    // would have left -0.9 here.
    EXPECT_DOUBLE_EQ(Speed(), 0.0);
    EXPECT_EQ(DoubleClick(), 400);
    EXPECT_EQ(Accel(), "default");
}

TEST(RecordingPointerSettings, WritesOnlyWhatDiffersAndServesAsTheCurrentService) {
    auto rec = std::make_shared<RecordingPointerSettings>();
    rec->SetCurrent(PointerSetting::Speed, 10);
    rec->SetUnsupported(PointerSetting::Trails);
    EXPECT_EQ(rec->Update(PointerSetting::Speed, 10), PointerUpdate::Unchanged);
    EXPECT_EQ(rec->Update(PointerSetting::Speed, 12), PointerUpdate::Changed);
    EXPECT_EQ(rec->Update(PointerSetting::DoubleClickTime, 500), PointerUpdate::Changed);  // unreadable: written
    EXPECT_EQ(rec->Update(PointerSetting::Trails, 3), PointerUpdate::Unsupported);
    using W = RecordingPointerSettings::Write;
    // Writes are kept in call order. Seeding with SetCurrent, the unchanged 10 and the unsupported
    // Trails leave no entry.
    EXPECT_EQ(rec->Writes(), (std::vector<W>{{PointerSetting::Speed, 12}, {PointerSetting::DoubleClickTime, 500}}));
    // A recorded write also becomes the current value, against which the next update is compared.
    EXPECT_EQ(rec->Current(PointerSetting::Speed), 12);

    const std::shared_ptr<PointerSettings> before = CurrentPointerSettings();
    {
        // The replacement lasts only for this block; leaving it brings back the service that was
        // current before, so later tests are not affected.
        ScopedPointerSettings use(rec);
        EXPECT_EQ(CurrentPointerSettings(), rec);
    }
    EXPECT_EQ(CurrentPointerSettings(), before);
}
