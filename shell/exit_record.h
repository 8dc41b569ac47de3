// What an exit that asked nobody could not keep (a store it could not write, a device its last
// change did not reach), told at the next start: a small record in the data folder that the exit
// writes and the next start reads and removes. Its room is taken at the start, so that the exit
// can write it on a data folder that has filled up meanwhile: the exit frees it just before.
#pragma once

#include <string>
#include <string_view>
#include <vector>

// The record's file name in the data folder.
constexpr const char* kExitRecordName = "NotKept.txt";
// The room the start takes for the record (bytes).
constexpr size_t kExitRecordRoom = 4096;
// The most of a record a start reads.
constexpr size_t kExitRecordMaxBytes = 64 * 1024;

struct ST_EXITRECORD {
    std::vector<std::string> stores;   // paths of the stores not written
    std::vector<std::string> devices;  // names of the devices the last change did not reach
    bool Empty() const { return stores.empty() && devices.empty(); }
};

// The record's text: one "store <path>" or "device <name>" line each.
std::string exit_record_text(const ST_EXITRECORD& r);
// Reads a record's text: every line of either kind, each name once; any other line (the room's
// blank lines, a line cut off, a line of another kind) is skipped.
ST_EXITRECORD parse_exit_record(std::string_view text);

// The start: reads and removes the record of the last exit (empty when there is none), then takes
// the room for this run's.
ST_EXITRECORD take_exit_record();
// The exit: writes the record in the room taken at the start, or, when there is nothing to tell,
// removes the room. false (logged) when it could not be written.
bool write_exit_record(const ST_EXITRECORD& r);
// The start's box text in the language in use: what the last exit could not keep.
std::string exit_record_box_text(const ST_EXITRECORD& r);
