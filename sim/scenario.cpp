/*
 * Builds emulated devices from an INI scenario, plugs them into the simulated host and runs the
 * text commands that act on them. Each section with a Family key goes to that family's maker,
 * which reads its settings and faults; a section that fails adds an error line and the others
 * still load. Devices from the loader callback or the plug command are remembered in Kept() in the
 * order they came, and the latest unplugged one of a name stays there so its counters can still be
 * asked for. gKeepMu guards that list: the callback and RunSimCommand lock it, and the helpers
 * rely on that.
 */
#include "sim/scenario.h"

#include <algorithm>
#include <cstdio>
#include <mutex>

#include "platform/base/ini.h"
#include "platform/base/text.h"
#include "sim/combo/combo_emulator.h"
#include "sim/emulator.h"
#include "sim/fenn/fenn_kb_emulator.h"
#include "sim/moss/moss_emulator.h"
#include "sim/tarn_kb/tarn_kb_emulator.h"
#include "sim/tarn_ms/tarn_ms_emulator.h"

namespace sim {

namespace {

using Section = std::vector<std::pair<std::string, std::string>>;

// The first match wins when a key comes twice. The pointer leads into s and lives as long as its
// entry does.
const std::string* Find(const Section& s, const char* key) {
    for (const auto& [k, v] : s)
        if (base::EqualsNoCase(k, key)) return &v;
    return nullptr;
}

// An empty value counts as missing and gives the default.
int GetInt(const Section& s, const char* key, int def) {
    const std::string* v = Find(s, key);
    return v && !v->empty() ? base::IniParseInt(*v) : def;
}

std::vector<int> GetList(const Section& s, const char* key) {
    std::vector<int> out;
    const std::string* v = Find(s, key);
    if (!v) return out;
    size_t start = 0;
    // Blank pieces are skipped, so "1,,3," gives 1 and 3; they do not hold a place.
    while (start <= v->size()) {
        size_t comma = v->find(',', start);
        std::string piece = v->substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        if (!base::Trim(piece).empty()) out.push_back(base::IniParseInt(piece));
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return out;
}

// Reads the single-number faults; ReadAnswerFaults adds the late answers. A missing key gives 0,
// which for UnplugAtPacket means no fault.
FaultKnobs ReadFaults(const Section& s) {
    FaultKnobs f;
    f.dropAnswer = GetInt(s, "DropAnswer", 0);
    f.delayAnswer = GetInt(s, "DelayAnswer", 0);
    f.delayMs = GetInt(s, "DelayMs", 0);
    f.rejectPages = GetInt(s, "RejectPages", 0);
    f.wrongPacketAt = GetInt(s, "WrongPacketAt", 0);
    f.unplugAtPacket = GetInt(s, "UnplugAtPacket", 0);
    f.gifMismatch = GetInt(s, "GifMismatch", 0) != 0;
    return f;
}

// LateAnswers=N:ms,N:ms... (the Nth answer comes ms late); false on a piece of another form.
bool ReadLateAnswers(const Section& s, std::vector<LateAnswer>* out) {
    // "3:200,5:0" makes answer 3 late by 200 ms and answer 5 by none. On false, *out may already
    // hold the pieces before the bad one; the makers then drop the whole device.
    const std::string* v = Find(s, "LateAnswers");
    if (!v) return true;
    size_t start = 0;
    while (start <= v->size()) {
        size_t comma = v->find(',', start);
        const std::string raw = v->substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        const std::string piece(base::Trim(raw));
        if (!piece.empty()) {
            size_t colon = piece.find(':');
            if (colon == std::string::npos) return false;
            LateAnswer l{base::IniParseInt(piece.substr(0, colon)), base::IniParseInt(piece.substr(colon + 1))};
            if (l.n < 1 || l.ms < 0) return false;
            out->push_back(l);
        }
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return true;
}

// VID, PID and Version of a device, with the family's PID as the default.
template <class Config>
void ReadIds(const Section& s, WORD defPid, Config* c) {
    c->vid = (WORD)GetInt(s, "VID", 0x1209);
    c->pid = (WORD)GetInt(s, "PID", defPid);
    c->version = (WORD)GetInt(s, "Version", 0x0100);
}

// A 6-byte code (left as it is when the key is missing); false on another length.
bool ReadCode(const Section& s, const char* key, BYTE* out, std::string* why) {
    // The length is checked before the first byte is written, so a refused code leaves out as it
    // was. out needs room for 6 bytes.
    std::vector<int> code = GetList(s, key);
    if (!code.empty() && code.size() != 6) {
        *why = std::string(key) + " needs 6 bytes";
        return false;
    }
    for (size_t i = 0; i < code.size(); ++i) out[i] = (BYTE)code[i];
    return true;
}

// Power=level,state (either may be missing).
void ReadPower(const Section& s, BYTE* level, BYTE* state) {
    std::vector<int> power = GetList(s, "Power");
    // Power=80 sets the level alone and the state keeps its default; values after the second are
    // ignored.
    if (power.size() >= 1) *level = (BYTE)power[0];
    if (power.size() >= 2) *state = (BYTE)power[1];
}

// The shared fault knobs with the late answers.
bool ReadAnswerFaults(const Section& s, FaultKnobs* f, std::string* why) {
    *f = ReadFaults(s);
    if (!ReadLateAnswers(s, &f->lateAnswers)) {
        *why = "LateAnswers needs N:ms pieces, N from 1";
        return false;
    }
    return true;
}

// The faults of a Moss-framed receiver.
bool ReadMossFaults(const Section& s, MossFaults* f, std::string* why) {
    // errorRun and offlineAfterAnswer have no key here and keep their defaults, so ErrorAnswer
    // marks a single answer.
    f->readOrder = GetList(s, "ReadOrder");
    f->readOrderAt = GetInt(s, "ReadOrderAt", 1);
    f->foreignAt = GetInt(s, "ForeignAt", 0);
    f->errorAt = GetInt(s, "ErrorAnswer", 0);
    f->offlineAtPacket = GetInt(s, "OfflineAtPacket", 0);
    f->offlineAtCommand = GetInt(s, "OfflineAtCommand", 0);
    // A block has at most 127 packages, which makes 126 the highest index. An index beyond a
    // shorter block is passed over when the answer is sent.
    for (int i : f->readOrder)
        if (i < 0 || i > 126) {
            *why = "ReadOrder takes package indexes 0 to 126";
            return false;
        }
    return true;
}

// Like the other makers, it adds interfaces to dev only after its checks have passed, so a refused
// section leaves dev without any.
bool MakeTarnKb(const Section& s, SimDevice* dev, std::string* why) {
    TarnKbEmulator::Config c;
    ReadIds(s, 0x0001, &c);
    c.protocol = GetInt(s, "Protocol", 24);
    c.screen = GetInt(s, "Screen", 0) != 0;
    if (c.protocol != 24 && c.protocol != 26) {
        *why = "Protocol must be 24 or 26";
        return false;
    }
    if (!ReadCode(s, "Code", c.code, why)) return false;
    ReadPower(s, &c.powerLevel, &c.powerState);
    FaultKnobs faults;
    if (!ReadAnswerFaults(s, &faults, why)) return false;
    auto kb = std::make_shared<TarnKbEmulator>(c);
    // The faults are in place before the device is plugged, so they count from its first report.
    kb->Faults() = faults;
    // The boot keyboard gets the same ids as the emulator, so the two look like interfaces of one
    // device.
    dev->interfaces.push_back(std::make_shared<BootKeyboardInterface>(c.vid, c.pid, c.version));
    dev->interfaces.push_back(kb);
    return true;
}

bool MakeTarnMs(const Section& s, SimDevice* dev, std::string* why) {
    TarnMsEmulator::Config c;
    ReadIds(s, 0x0008, &c);
    c.receiver = GetInt(s, "Receiver", 0) != 0;
    c.online = GetInt(s, "Online", 1) != 0;
    // Power is a single number here, not the level,state pair ReadPower takes.
    c.power = (BYTE)GetInt(s, "Power", 100);
    c.sensor = (BYTE)GetInt(s, "Sensor", 15);
    c.onBoard = (BYTE)GetInt(s, "OnBoard", 0);
    if (!ReadCode(s, "Code", c.code, why)) return false;
    if (c.sensor > 0x1F || c.onBoard >= c.onBoardNum) {
        *why = "Sensor must be 0 to 31 and OnBoard 0 to 3";
        return false;
    }
    FaultKnobs faults;
    if (!ReadAnswerFaults(s, &faults, why)) return false;
    auto ms = std::make_shared<TarnMsEmulator>(c);
    ms->Faults() = faults;
    ms->Mouse().badSumAt = GetInt(s, "BadSumAt", 0);
    ms->Mouse().badSumRun = GetInt(s, "BadSumRun", 1);
    ms->Mouse().offlineAt = GetInt(s, "OfflineAt", 0);
    dev->interfaces.push_back(ms);
    return true;
}

bool MakeFennKb(const Section& s, SimDevice* dev, std::string* why) {
    FennKbEmulator::Config c;
    ReadIds(s, 0x0003, &c);
    c.readyMs = GetInt(s, "ReadyMs", 25);
    if (!ReadCode(s, "Code", c.code, why)) return false;
    if (c.readyMs < 0) {
        *why = "ReadyMs must not be negative";
        return false;
    }
    auto kb = std::make_shared<FennKbEmulator>(c);
    // This emulator has a fault set of its own, filled from the shared key names: DropAnswer
    // becomes dropRead and UnplugAtPacket becomes unplugAtReport. LateAnswers is not read for this
    // family.
    FennFaults& f = kb->Faults();
    f.dropRead = GetInt(s, "DropAnswer", 0);
    f.wrongEchoAt = GetInt(s, "WrongEchoAt", 0);
    f.delayAnswer = GetInt(s, "DelayAnswer", 0);
    f.delayMs = GetInt(s, "DelayMs", 0);
    f.unplugAtReport = GetInt(s, "UnplugAtPacket", 0);
    dev->interfaces.push_back(std::make_shared<BootKeyboardInterface>(c.vid, c.pid, c.version));
    dev->interfaces.push_back(kb);
    return true;
}

bool MakeMoss(const Section& s, SimDevice* dev, std::string* why) {
    MossEmulator::Config c;
    ReadIds(s, 0x0006, &c);
    c.online = GetInt(s, "Online", 1) != 0;
    // 0 leaves the choice to the emulator, which then takes 0x8E for the second stream.
    c.lightBarCmd = (BYTE)GetInt(s, "LightBarMusicCmd", 0);
    if (!ReadCode(s, "Code", c.code, why)) return false;
    ReadPower(s, &c.powerLevel, &c.powerState);
    FaultKnobs faults;
    if (!ReadAnswerFaults(s, &faults, why)) return false;
    MossFaults moss;
    if (!ReadMossFaults(s, &moss, why)) return false;
    auto rx = std::make_shared<MossEmulator>(c);
    rx->Faults() = faults;
    rx->Moss() = moss;
    dev->interfaces.push_back(rx);
    return true;
}

bool MakeCombo(const Section& s, SimDevice* dev, std::string* why) {
    ComboEmulator::Config c;
    ReadIds(s, 0x0007, &c);
    c.kbOnline = GetInt(s, "KbOnline", 1) != 0;
    c.msOnline = GetInt(s, "MsOnline", 1) != 0;
    const int sensor = GetInt(s, "Sensor", 12);
    // Checked as an int: after the cast 256 would pass as 0.
    if (sensor < 0 || sensor > 0x1F) {
        *why = "Sensor must be 0 to 31";
        return false;
    }
    c.sensor = (BYTE)sensor;
    if (!ReadCode(s, "KbCode", c.kbCode, why) || !ReadCode(s, "MsCode", c.msCode, why)) return false;
    FaultKnobs faults;
    if (!ReadAnswerFaults(s, &faults, why)) return false;
    ComboFaults combo;
    if (!ReadMossFaults(s, &combo, why)) return false;
    auto rx = std::make_shared<ComboEmulator>(c);
    rx->Faults() = faults;
    rx->Combo() = combo;
    dev->interfaces.push_back(rx);
    return true;
}

// The emulator families, one row each.
struct Family {
    const char* name;
    bool (*make)(const Section&, SimDevice*, std::string*);
};
// A new family needs a maker and a row here; the name is matched against the Family key without
// regard to case.
const Family kFamilies[] = {
    {"tarn_kb", &MakeTarnKb}, {"moss", &MakeMoss},   {"tarn_ms", &MakeTarnMs},
    {"fenn", &MakeFennKb},    {"combo", &MakeCombo},
};

}  // namespace

std::vector<SimDevice> ReadScenario(const std::string& path, std::string* errors) {
    return ReadScenarioDoc(base::IniDoc(path), errors);
}

std::vector<SimDevice> ReadScenarioDoc(const base::IniDoc& doc, std::string* errors) {
    std::vector<SimDevice> out;
    for (const std::string& name : doc.GetSectionNames()) {
        Section s = doc.GetSection(name);
        const std::string* family = Find(s, "Family");
        // A section without a Family key is no device and is passed over without an error.
        if (!family) continue;
        const Family* f = nullptr;
        for (const Family& row : kFamilies)
            if (base::EqualsNoCase(*family, row.name)) f = &row;
        std::string why;
        SimDevice dev{name, *family, {}};
        if (!f) {
            why = "unknown family " + *family;
        } else if (f->make(s, &dev, &why)) {
            out.push_back(std::move(dev));
            continue;
        }
        if (errors) *errors += "[" + name + "]: " + why + "\n";
    }
    return out;
}

// True when at least one device was plugged, even if other sections failed; their errors go to
// stderr.
bool LoadScenario(const std::string& path, hid::sim::SimHost& host, std::vector<SimDevice>* devices) {
    std::string errors;
    std::vector<SimDevice> devs = ReadScenario(path, &errors);
    if (!errors.empty()) std::fprintf(stderr, "quill sim: %s: %s", path.c_str(), errors.c_str());
    for (auto& d : devs)
        for (auto& i : d.interfaces) host.Plug(i);
    // Taken before the move, which leaves devs in no state to be asked.
    bool ok = !devs.empty();
    if (devices) *devices = std::move(devs);
    return ok;
}

namespace {

// The devices of the process's host: they live as long as the host does.
std::mutex gKeepMu;
std::vector<SimDevice>& Kept() {
    static std::vector<SimDevice> keep;
    return keep;
}

// One plugged interface is enough; a device without interfaces counts as unplugged.
bool AnyPlugged(const SimDevice& d) {
    for (const auto& i : d.interfaces)
        if (i->Plugged()) return true;
    return false;
}

// Of the unplugged devices only the latest of each name stays (its `sim stats` answer): the
// plug cycles of a long test keep no memory beyond that.
void DropOldUnplugged() {
    std::vector<SimDevice>& kept = Kept();
    std::vector<std::string> seen;
    // Walks from the back, so the first unplugged device met under a name is the latest. Erasing
    // at i moves only entries already visited. For kb, ms, kb, all unplugged, the first kb goes. A
    // plugged device of the same name is not noted in seen.
    for (size_t i = kept.size(); i-- > 0;) {
        if (AnyPlugged(kept[i])) continue;
        if (std::find(seen.begin(), seen.end(), kept[i].name) == seen.end())
            seen.push_back(kept[i].name);
        else
            kept.erase(kept.begin() + (std::ptrdiff_t)i);
    }
}

// "0x03=4 0x04=1 mem=1a2b3c4d pace=0" for each device an emulator stands for; a member's part starts with
// its name, and the parts are separated by "; ".
std::string FormatStats(const std::vector<SimStats>& all) {
    std::string out;
    for (const SimStats& s : all) {
        if (!out.empty()) out += "; ";
        if (!s.member.empty()) out += s.member + " ";
        for (const auto& [cmd, n] : s.blocks) out += base::Format("0x%02X=%d ", cmd, n);
        out += base::Format("mem=%08x pace=%d", s.memory, s.pace);
    }
    return out;
}

// The kept device of that name plugged last; when none of that name is plugged, the last one.
const SimDevice* Named(const std::string& name) {
    const SimDevice* dev = nullptr;
    bool plugged = false;
    for (const SimDevice& d : Kept()) {
        if (d.name != name) continue;
        bool on = false;
        for (const auto& i : d.interfaces) on = on || i->Plugged();
        // A later device replaces the choice unless that would swap a plugged one for an unplugged
        // one: of unplugged, plugged, unplugged the second is returned. The pointer is good only
        // until Kept() changes, so the caller keeps gKeepMu.
        if (on || !plugged) {
            dev = &d;
            plugged = on;
        }
    }
    return dev;
}

// "ok <name>: packets=<n>" and, after the first packet, the fields of the last one as the keyboard
// shows them.
std::string SysValuesAnswer(const SimDevice& dev) {
    for (const auto& i : dev.interfaces) {
        // An interface that is no SysValuesSource gives null and is passed over; the first one
        // that is gives the answer.
        const auto* source = dynamic_cast<const SysValuesSource*>(i.get());
        if (!source) continue;
        const SysValuesTaken taken = source->SysValuesReceived();
        std::string out = "ok " + dev.name + ": packets=" + std::to_string(taken.packets);
        if (!taken.packets) return out;
        SysValues v;
        std::string why;
        if (!DecodeSysValues(taken.last, &v, &why)) return "error: " + dev.name + ": " + why;
        return out + base::Format(" volume=%d cpu=%d memory=%d time=%04d-%02d-%02d %02d:%02d:%02d weekday=%d", v.volume,
                                  v.cpu, v.memory, v.year, v.month, v.day, v.hour, v.minute, v.second, v.weekday);
    }
    return "error: " + dev.name + " keeps no system values";
}

std::string TrimmedArgs(const std::string& s) {
    size_t b = s.find_first_not_of(" \t");
    if (b == std::string::npos) return {};
    // Line ends are cut only from the end, so a command line read with its newline works; spaces
    // inside stay, which lets paths and names contain them.
    size_t e = s.find_last_not_of(" \t\r\n");
    return s.substr(b, e - b + 1);
}

}  // namespace

bool RegisterScenarioLoader() {
    return hid::sim::SetSimScenarioLoader([](const std::string& path) {
        // Held across plugging and keeping, so no sim command finds a device plugged but not yet
        // listed.
        std::lock_guard<std::mutex> g(gKeepMu);
        std::vector<SimDevice> devs;
        bool ok = LoadScenario(path, hid::sim::SimHost::Instance(), &devs);
        for (auto& d : devs) Kept().push_back(std::move(d));
        return ok;
    });
}

std::string RunSimCommand(const std::string& args) {
    std::string a = TrimmedArgs(args);
    // The first space ends the verb: "plug my file.ini" gives plug and "my file.ini".
    std::string verb = a.substr(0, a.find(' '));
    std::string rest = TrimmedArgs(a.size() > verb.size() ? a.substr(verb.size()) : std::string());
    hid::sim::SimHost& host = hid::sim::SimHost::Instance();
    // Held for the whole command, since pointers into Kept() are used until the answer is built.
    std::lock_guard<std::mutex> g(gKeepMu);
    if (verb == "plug" && !rest.empty()) {
        std::string errors;
        std::vector<SimDevice> devs = ReadScenario(rest, &errors);
        if (devs.empty()) {
            while (!errors.empty() && errors.back() == '\n') errors.pop_back();
            // The answer is one line, so the line ends between errors become spaces.
            for (char& c : errors)
                if (c == '\n') c = ' ';
            return "error: no device plugged from " + rest + (errors.empty() ? "" : ": " + errors);
        }
        int n = 0;
        for (auto& d : devs) {
            // Plugged before the move empties d.
            for (auto& i : d.interfaces) host.Plug(i);
            Kept().push_back(std::move(d));
            ++n;
        }
        DropOldUnplugged();
        return "ok " + std::to_string(n);
    }
    if (verb == "unplug" && !rest.empty()) {
        int n = 0;
        for (auto& d : Kept()) {
            if (d.name != rest) continue;
            bool any = false;
            for (auto& i : d.interfaces)
                if (i->Plugged()) {
                    host.Unplug(i.get());
                    any = true;
                }
            // Counts devices, not interfaces: a keyboard with two plugged interfaces adds 1. All
            // plugged devices of the name go.
            n += any ? 1 : 0;
        }
        if (!n) return "error: no plugged device named " + rest;
        DropOldUnplugged();
        return "ok " + std::to_string(n);
    }
    if (verb == "list" && rest.empty()) {
        std::string out = "ok";
        bool first = true;
        for (auto& d : Kept()) {
            bool on = false;
            for (auto& i : d.interfaces) on = on || i->Plugged();
            // Gives "ok kb plugged; ms unplugged", or just "ok" with nothing kept.
            out += (first ? " " : "; ") + d.name + (on ? " plugged" : " unplugged");
            first = false;
        }
        return out;
    }
    if ((verb == "stats" || verb == "sysvalues") && !rest.empty()) {
        // An unplugged device answers too, from the memory its emulator still holds.
        const SimDevice* dev = Named(rest);
        if (!dev) return "error: no device named " + rest;
        if (verb == "sysvalues") return SysValuesAnswer(*dev);
        std::vector<SimStats> all;
        for (const auto& i : dev->interfaces)
            if (const auto* source = dynamic_cast<const SimStatsSource*>(i.get())) {
                std::vector<SimStats> some = source->Stats();
                // Each interface may stand for several devices, so their entries are joined into
                // one answer.
                all.insert(all.end(), some.begin(), some.end());
            }
        if (all.empty()) return "error: " + rest + " keeps no counters";
        return "ok " + rest + ": " + FormatStats(all);
    }
    // An unknown verb, a missing argument or an extra one after list ends here.
    return "error: usage: sim plug <scenario file> | sim unplug <device name> | sim list | sim stats <device name> | "
           "sim sysvalues <device name>";
}

}  // namespace sim
