// Scenario files: an INI of our own that names the emulated devices to plug into the sim host.
// Each section with a Family key is one device (sections in file order); numbers are decimal or
// 0x hex. The README's "Simulated devices" section has the full table of keys and defaults.
//
// Keys every family takes:
//   Family=tarn_kb        ; the emulator: tarn_kb, tarn_ms or moss (one row of kFamilies in scenario.cpp)
//   VID=0x1209            ; USB ids and release number of the device (a receiver's, behind one)
//   PID=0x0001
//   Version=0x0105
//   Code=0x11,0x22,0x33,0x44,0x55,0x66   ; the 6-byte device (pairing) code
//   DropAnswer=0          ; answer knobs, see FaultKnobs in emulator.h: the Nth answer never comes,
//   DelayAnswer=0         ; ... or comes DelayMs late (on the process clock)
//   DelayMs=0
//   LateAnswers=2:9000,4:3000   ; more late answers, N:ms pieces
//   UnplugAtPacket=0      ; the device leaves the bus when its Nth report arrives
//
// tarn_kb (a Tarn keyboard on its cable):
//   Protocol=24           ; 24 or 26
//   Screen=0              ; 1: the model has a screen (sends acknowledgements)
//   Power=100,0x00        ; battery level and charging byte
//   RejectPages=0         ; the first N screen pages are refused (-1: all)
//   WrongPacketAt=0       ; the acknowledgement of the Nth screen page names a wrong packet
//   GifMismatch=0         ; 1: the animation parameters are acknowledged as not accepted
//
// tarn_ms (a Tarn mouse on its cable or behind its receiver):
//   Receiver=0            ; 1: the interface is the mouse's receiver
//   Online=1              ; behind the receiver: 0, the mouse starts switched off
//   Power=100             ; battery level (255: charging)
//   Sensor=15             ; sensor number in the general block (0-31)
//   OnBoard=0             ; active on-board profile (0-3)
//   BadSumAt=0            ; report N (and the next BadSumRun - 1) is answered with a bad-sum notice
//   BadSumRun=1
//   OfflineAt=0           ; behind the receiver: the mouse goes offline at report N
//
// moss (a Moss receiver with its wireless keyboard; the answer knobs count the receiver's answers
// and the reports it receives; Code is the keyboard's):
//   Online=1              ; 0: the keyboard starts switched off
//   Power=80,0x10         ; battery level and charging byte (command 0x4A)
//   LightBarMusicCmd=1    ; the second real-time stream's command (0: 0x0E)
//   ReadOrder=0,2,1       ; the packages of a block read in this order (repeats, gaps allowed)
//   ReadOrderAt=1         ; ... for this read (0: every read)
//   ForeignAt=0           ; a foreign report comes before the Nth answer
//   ErrorAnswer=0         ; the Nth answer carries the error bit
//   OfflineAtPacket=0     ; the keyboard switches off when the Nth report arrives
//   OfflineAtCommand=0    ; ... when the first report of this command arrives (0: never)
//
//   [Fir 104C + Fir M2C]
//   Family=combo          ; a combo receiver with its keyboard and mouse members
//   VID=0x1209            ; the receiver's ids
//   PID=0x0007
//   KbCode=0x46,0x49,0x52,0x00,0x00,0x01   ; the keyboard's code (command 0x05)
//   MsCode=0x46,0x49,0x52,0x00,0x00,0x02   ; the mouse's code (command 0x15)
//   KbOnline=1            ; 0: the keyboard starts switched off
//   MsOnline=1            ; 0: the mouse starts switched off
//   Sensor=12             ; the mouse's sensor number in its general block (0 to 31)
//   DropAnswer, DelayAnswer, DelayMs, LateAnswers, UnplugAtPacket, ReadOrder, ReadOrderAt,
//   ForeignAt, ErrorAnswer: as for moss, counted over both members; OfflineAtPacket: the member
//   the Nth report names switches off
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/base/ini.h"
#include "platform/hid/sim/sim_host.h"

namespace sim {

// One device of a scenario: its emulated interfaces, plugged in order.
struct SimDevice {
    std::string name;    // the section name
    std::string family;  // the Family key
    std::vector<std::shared_ptr<hid::sim::SimInterface>> interfaces;
};

// Reads a scenario. Sections with an unknown family, or values out of range, are skipped with a
// message on *errors (when given). Returns the devices made, not yet plugged.
std::vector<SimDevice> ReadScenario(const std::string& path, std::string* errors = nullptr);
// The same over a parsed document (a scenario held in memory).
std::vector<SimDevice> ReadScenarioDoc(const base::IniDoc& doc, std::string* errors = nullptr);

// Reads a scenario and plugs every device into the host. false when the file cannot be read or
// names no device.
bool LoadScenario(const std::string& path, hid::sim::SimHost& host, std::vector<SimDevice>* devices = nullptr);

// Registers the scenario loader with the HID layer: with QUILL_HID=sim and QUILL_SIM set, the
// process's sim host is filled from that file. The program calls it once at start.
bool RegisterScenarioLoader();

// The `sim` command of the automation channel, run on the running program's host: "plug <scenario
// file>" plugs every device of that file (answers "ok <devices>"), "unplug <device name>" pulls
// out every plugged device of that section name ("ok <devices>"), "list" answers "ok" and each
// device as "<name> plugged|unplugged", separated by "; ", "stats <device name>" answers what the
// device of that name (the one plugged last) received and holds: "ok <name>: " and, for each device
// its emulator stands for, the blocks taken per write command as "0x<CC>=<count>" in order of the
// command codes and "mem=<8 hex digits>", the checksum of its memory (SimStats in emulator.h); the
// members behind a combo receiver are two such parts, "keyboard ..." and "mouse ...", separated by
// "; ". "sysvalues <device name>" answers the system-value packets (command 0x0B) that device took:
// "ok <name>: packets=<n>" and, once one came, the last one's fields as the keyboard decodes them,
// " volume=<v> cpu=<c> memory=<m> time=<yyyy-mm-dd hh:mm:ss> weekday=<0-6>"; a packet the keyboard
// cannot show answers "error: <name>: <why>". Errors answer "error: ...".
std::string RunSimCommand(const std::string& args);

}  // namespace sim
