// The pointer settings service: the system-wide pointer settings a mouse profile carries (double-click
// time, wheel scroll lines, pointer speed 1-20, enhanced pointer precision, pointer trails), given in
// the forms the profile holds them. Each update writes only a value that differs from the system's
// current one. The desktop's GSettings schema backs it; a recording backend stands in for tests.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace sys {

enum class PointerSetting {
    DoubleClickTime,    // milliseconds; 0 asks for the system's default
    WheelScrollLines,   // lines per notch; -1 (0xFFFFFFFF) one screen at a time
    EnhancedPrecision,  // 0 off, non-zero on
    Speed,              // 1 (slowest) to 20 (fastest); 10 is the middle
    Trails,             // pointer trail length; 0 or 1 none
};

// A short English name of the setting, for log lines ("double-click time").
const char* PointerSettingName(PointerSetting s);

enum class PointerUpdate {
    Unchanged,    // the system already holds the value: nothing written
    Changed,      // written
    Unsupported,  // this system has no such setting: nothing written
    Failed,       // the system refused the value
};

class PointerSettings {
public:
    virtual ~PointerSettings() = default;
    // Whether the service reaches the system's settings at all (false: every update is Unsupported).
    virtual bool Available() const = 0;
    // Writes the value when it differs from the current one (or the current one cannot be read).
    virtual PointerUpdate Update(PointerSetting s, int32_t value) = 0;
};

// The GNOME desktop's mouse settings (org.gnome.desktop.peripherals.mouse), through GSettings:
// - double-click time -> `double-click` (milliseconds, at most 5000; 0 resets the key to its default);
// - speed v (1-20) -> `speed` = (v - 10) / 10, clamped to -1..1 (1 -> -0.9, 10 -> 0, 20 -> 1);
// - enhanced precision on -> `accel-profile` 'default' (the device's own acceleration curve), off ->
//   'flat'; a current 'adaptive' counts as on and is kept;
// - wheel scroll lines and pointer trails have no counterpart: Unsupported.
// When the schema (or one of its keys) is not installed, the service does not touch it: Available is
// false (or that key's updates are Unsupported). Each write is flushed before Update returns.
class GSettingsPointerSettings final : public PointerSettings {
public:
    static constexpr const char* kMouseSchema = "org.gnome.desktop.peripherals.mouse";
    explicit GSettingsPointerSettings(std::string schemaId = kMouseSchema);
    ~GSettingsPointerSettings() override;
    bool Available() const override;
    PointerUpdate Update(PointerSetting s, int32_t value) override;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// The GSettings `speed` of a pointer speed on the 1-20 scale.
double GnomeMouseSpeed(int32_t speed);

// Holds the current values in memory and records every write, for tests. A setting without a current
// value counts as unreadable (every update writes); an unsupported setting is never written.
class RecordingPointerSettings final : public PointerSettings {
public:
    struct Write {
        PointerSetting setting;
        int32_t value;
        bool operator==(const Write&) const = default;
    };
    bool Available() const override { return available_; }
    PointerUpdate Update(PointerSetting s, int32_t value) override;

    void SetAvailable(bool on) { available_ = on; }
    void SetCurrent(PointerSetting s, int32_t value);
    void SetUnsupported(PointerSetting s);
    std::optional<int32_t> Current(PointerSetting s) const;
    std::vector<Write> Writes() const;

private:
    mutable std::mutex mu_;
    bool available_ = true;
    std::map<PointerSetting, int32_t> current_;
    std::map<PointerSetting, bool> unsupported_;
    std::vector<Write> writes_;
};

// The service in use. Until one is set, a GSettings service on the desktop's mouse schema is built
// on first use.
std::shared_ptr<PointerSettings> CurrentPointerSettings();
// Replaces the service in use; nullptr returns to the default above.
void SetPointerSettings(std::shared_ptr<PointerSettings> service);

// Installs a service for the lifetime of a scope and restores the previous one.
class ScopedPointerSettings {
public:
    explicit ScopedPointerSettings(std::shared_ptr<PointerSettings> service);
    ~ScopedPointerSettings();
    ScopedPointerSettings(const ScopedPointerSettings&) = delete;
    ScopedPointerSettings& operator=(const ScopedPointerSettings&) = delete;

private:
    std::shared_ptr<PointerSettings> previous_;
};

}  // namespace sys
