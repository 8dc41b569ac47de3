/*
 * Applies mouse settings to the desktop through GSettings, or records them in memory behind the
 * same interface. Update compares the wanted value with the current one and writes only on a
 * difference, so its result tells a change from a no-op, an unsupported setting or a failed write.
 * Each implementation serialises its updates with its own mutex. A separate global mutex guards
 * the choice of service: the one that was set, else a GSettings service created on first use.
 */
#include "platform/sys/pointer_settings.h"

#include <gio/gio.h>

#include <cmath>
#include <cstring>

namespace sys {

namespace {

constexpr const char* kDoubleClickKey = "double-click";
constexpr const char* kSpeedKey = "speed";
constexpr const char* kAccelKey = "accel-profile";
constexpr uint32_t kDoubleClickMax = 5000;  // the longest double-click time the setting takes

// Null marks a setting without a GSettings key; Update reports it as Unsupported.
const char* KeyOf(PointerSetting s) {
    switch (s) {
        case PointerSetting::DoubleClickTime:
            return kDoubleClickKey;
        case PointerSetting::Speed:
            return kSpeedKey;
        case PointerSetting::EnhancedPrecision:
            return kAccelKey;
        case PointerSetting::WheelScrollLines:
        case PointerSetting::Trails:
            break;
    }
    return nullptr;
}

std::mutex gMu;
std::shared_ptr<PointerSettings> gSet;
std::shared_ptr<PointerSettings> gDefault;

}  // namespace

const char* PointerSettingName(PointerSetting s) {
    switch (s) {
        case PointerSetting::DoubleClickTime:
            return "double-click time";
        case PointerSetting::WheelScrollLines:
            return "wheel scroll lines";
        case PointerSetting::EnhancedPrecision:
            return "enhanced pointer precision";
        case PointerSetting::Speed:
            return "pointer speed";
        case PointerSetting::Trails:
            return "pointer trails";
    }
    // Reached only by a value outside the enumerators, as the switch covers each of them.
    return "?";
}

// Maps 10 to 0.0 with 0.1 per step: 1 gives -0.9 and 20 gives 1.0. Values outside 0 to 20 are
// clamped, so 25 (1.5) becomes 1.0. Converting to double first keeps the subtraction from
// overflowing.
double GnomeMouseSpeed(int32_t speed) {
    const double v = ((double)speed - 10.0) / 10.0;
    return v < -1.0 ? -1.0 : (v > 1.0 ? 1.0 : v);
}

// ---------------------------------------------------------------------------------------------
// GSettings

struct GSettingsPointerSettings::Impl {
    GSettingsSchema* schema = nullptr;  // null when the schema is not installed
    std::mutex mu;                      // one update at a time
};

GSettingsPointerSettings::GSettingsPointerSettings(std::string schemaId) : impl_(std::make_unique<Impl>()) {
    // Looked up first: GSettings aborts the process on a schema it does not know.
    GSettingsSchemaSource* source = g_settings_schema_source_get_default();
    // TRUE also searches the parent sources. The lookup returns a reference that the destructor
    // releases; without a source the schema stays null and Update answers Unsupported.
    if (source) impl_->schema = g_settings_schema_source_lookup(source, schemaId.c_str(), TRUE);
}

GSettingsPointerSettings::~GSettingsPointerSettings() {
    if (impl_->schema) g_settings_schema_unref(impl_->schema);
}

bool GSettingsPointerSettings::Available() const { return impl_->schema != nullptr; }

PointerUpdate GSettingsPointerSettings::Update(PointerSetting s, int32_t value) {
    const char* key = KeyOf(s);
    // The order matters: has_key needs a valid schema and key name. The key itself is checked
    // because GSettings aborts on a key its schema lacks. No lock is needed yet, since the schema
    // pointer is not changed after construction.
    if (!impl_->schema || !key || !g_settings_schema_has_key(impl_->schema, key)) return PointerUpdate::Unsupported;
    std::lock_guard<std::mutex> lk(impl_->mu);
    // A fresh object per update: it carries no signal handlers, so the calling thread needs no main
    // loop, and the backend keeps the values.
    GSettings* settings = g_settings_new_full(impl_->schema, nullptr, nullptr);
    PointerUpdate result = PointerUpdate::Unchanged;
    bool ok = true;
    switch (s) {
        case PointerSetting::DoubleClickTime: {
            // As the platform the profile comes from reads it: 0 is the default, longer times are capped.
            const uint32_t ms = (uint32_t)value;
            const int current = g_settings_get_int(settings, key);
            if (ms == 0) {
                // Returns a reference to release, or null; in that case want equals current and
                // nothing is written.
                GVariant* def = g_settings_get_default_value(settings, key);
                const int want = def ? g_variant_get_int32(def) : current;
                if (def) g_variant_unref(def);
                if (want != current) {
                    // Drops the user's value instead of storing a copy of the default, so the key
                    // goes on following the schema's default.
                    g_settings_reset(settings, key);
                    result = PointerUpdate::Changed;
                }
            } else {
                const int want = (int)(ms > kDoubleClickMax ? kDoubleClickMax : ms);
                if (want != current) {
                    // A refused write returns false. result still becomes Changed, but the last
                    // line turns it into Failed.
                    ok = g_settings_set_int(settings, key, want);
                    result = PointerUpdate::Changed;
                }
            }
            break;
        }
        case PointerSetting::Speed: {
            const double want = GnomeMouseSpeed(value);
            // Neighbouring speeds lie 0.1 apart, so the tolerance absorbs rounding without hiding
            // a real step.
            if (std::fabs(g_settings_get_double(settings, key) - want) > 1e-9) {
                ok = g_settings_set_double(settings, key, want);
                result = PointerUpdate::Changed;
            }
            break;
        }
        case PointerSetting::EnhancedPrecision: {
            gchar* profile = g_settings_get_string(settings, key);
            // Any profile except "flat" counts as on. A user's "adaptive" therefore survives a
            // request to switch precision on, because nothing differs and nothing is written.
            const bool on = !profile || std::strcmp(profile, "flat") != 0;
            g_free(profile);
            if (on != (value != 0)) {
                ok = g_settings_set_string(settings, key, value != 0 ? "default" : "flat");
                result = PointerUpdate::Changed;
            }
            break;
        }
        // KeyOf gives null for these two, so the check at the top has already returned; the cases
        // keep the switch complete.
        case PointerSetting::WheelScrollLines:
        case PointerSetting::Trails:
            result = PointerUpdate::Unsupported;
            break;
    }
    // GSettings writes are asynchronous. This blocks until they are handed to the backend, which
    // matters in a thread without a main loop or shortly before exit.
    if (result == PointerUpdate::Changed) g_settings_sync();
    g_object_unref(settings);
    return ok ? result : PointerUpdate::Failed;
}

// ---------------------------------------------------------------------------------------------
// Recording

PointerUpdate RecordingPointerSettings::Update(PointerSetting s, int32_t value) {
    std::lock_guard<std::mutex> lk(mu_);
    if (!available_ || unsupported_.count(s)) return PointerUpdate::Unsupported;
    auto it = current_.find(s);
    if (it != current_.end() && it->second == value) return PointerUpdate::Unchanged;
    current_[s] = value;
    writes_.push_back(Write{s, value});
    return PointerUpdate::Changed;
}

// Sets the starting value without recording a write, so a later Update with the same value is
// Unchanged.
void RecordingPointerSettings::SetCurrent(PointerSetting s, int32_t value) {
    std::lock_guard<std::mutex> lk(mu_);
    current_[s] = value;
}

void RecordingPointerSettings::SetUnsupported(PointerSetting s) {
    std::lock_guard<std::mutex> lk(mu_);
    // Update tests only whether the entry exists; the stored true is never read.
    unsupported_[s] = true;
}

std::optional<int32_t> RecordingPointerSettings::Current(PointerSetting s) const {
    std::lock_guard<std::mutex> lk(mu_);
    auto it = current_.find(s);
    if (it == current_.end()) return std::nullopt;
    return it->second;
}

// Returns a copy made under the lock, so the caller can walk it while updates continue.
std::vector<RecordingPointerSettings::Write> RecordingPointerSettings::Writes() const {
    std::lock_guard<std::mutex> lk(mu_);
    return writes_;
}

// ---------------------------------------------------------------------------------------------
// The service in use

std::shared_ptr<PointerSettings> CurrentPointerSettings() {
    std::lock_guard<std::mutex> lk(gMu);
    if (gSet) return gSet;
    if (!gDefault) gDefault = std::make_shared<GSettingsPointerSettings>();
    return gDefault;
}

void SetPointerSettings(std::shared_ptr<PointerSettings> service) {
    std::lock_guard<std::mutex> lk(gMu);
    gSet = std::move(service);
}

ScopedPointerSettings::ScopedPointerSettings(std::shared_ptr<PointerSettings> service) {
    std::lock_guard<std::mutex> lk(gMu);
    // Null is kept as null, so the end of the scope brings back the default and not a fixed
    // service.
    previous_ = gSet;
    gSet = std::move(service);
}

ScopedPointerSettings::~ScopedPointerSettings() {
    std::lock_guard<std::mutex> lk(gMu);
    gSet = std::move(previous_);
}

}  // namespace sys
