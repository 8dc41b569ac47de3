// The automation channel's lighting command (test infrastructure): `lighting` answers what the
// shown keyboard lighting or side-light page lists and selects, and what its picture's preview
// runs, so that end-to-end tests can follow each effect's preview in the running program.
#pragma once

#include <string>

// Registers `lighting` with the channel; the main window calls it beside `apply`.
void AddLightingAutomationCommands();

// `lighting`, on the channel's thread. For the current settings window's shown lighting page:
//   ok lighting effects=<item keys in list order, comma-separated> selected=<key, -1: none>
//   picture=<left>,<top> preview=<block id>,<interval ms> timer=<period ms>,<messages>,<age ms>
//   lit=<keys with light> keys=<8 hex digits>
// picture: the picture's origin in main window client coordinates; preview=none before the first
// block; timer: the preview timer's period, the messages it gave and the ms since it was set, none
// while it does not run; keys: a digest of every effect key's colour and brightness. For the
// side-light page "ok side-light effects=... selected=...". Else "error: ...".
std::string RunAutomationLighting(const std::string& args);
