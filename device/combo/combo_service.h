// The service threads of the combo receivers: one per receiver (ST_COMBO), reading every input
// report of the receiver on a handle of its own. Answers go to the rings of the receiver's member
// objects, notifications to the main window (the window handle of the combo record):
// WM_COMBO_MEMBER for a member that has no record yet, WM_DEVICE_BEHAVIOR with the event word
// otherwise, and WM_COMBO_PLUGOUT when the receiver is gone or cannot be opened, so that the
// record goes and a later scan serves the receiver again.
//
// The members reach the thread only through this table: a member object joins it when its service
// starts and leaves it when its service stops or it is destroyed, under the table's lock, so the
// thread never writes into an object that is going. The records of the members are kept as the
// thread learnt them (it only posts them, never reads them).
//
// A thread has no exit event: it ends when its read is cancelled (the cancel of a handle stays in
// force, so a read that starts after the stop returns at once), when the receiver goes, or when it
// cannot open the receiver. StopComboServices cancels and joins them all.
#pragma once

#include <cstdint>

#include "platform/base/types.h"

struct ST_COMBO;
struct ST_DEV;
class CDevComboFilm;

constexpr size_t COMBO_SERVICE_STACK = 4096;
// The kind of a notification that carries a member's online state.
constexpr BYTE COMBO_KIND_ONLINE = 2;
constexpr BYTE COMBO_NOTIFY = 0x0A;
// Byte 0 of the report the thread hands the members when the receiver is gone.
constexpr BYTE COMBO_GONE = 0xFF;

// Starts the receiver's service thread (discovery, on the UI thread, after the record has its
// path, window and the members found at once).
void StartComboService(ST_COMBO* combo);
// Cancels every service thread's read and joins them (the exit, and the tests' resets).
void StopComboServices();
// Joins the service threads that have ended by themselves; the number still running.
int JoinFinishedComboServices();

// True while the receiver's service thread reads on its handle (tests wait for it: a report the
// receiver sends before the handle is open never reaches the thread).
bool combo_service_reading(ST_COMBO* combo);

// The service thread's handler of one input report of the receiver.
void route_combo_packet(const BYTE* report, ST_COMBO* combo);

// A member object joins or leaves the service of its receiver (UI thread). The receiver is the
// combo record of the object's path (the receiver its handle was opened on), and the object's
// record must be that receiver's keyboard or mouse; otherwise nothing happens. false then. A member
// that joins takes its receiver's exchange lock.
bool combo_member_join(CDevComboFilm* member);
void combo_member_leave(CDevComboFilm* member);
