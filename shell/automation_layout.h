// The automation channel's layout command (test infrastructure): `layout <title>` answers where
// every visible window of a top-level window lies, and the rectangles its pages answer clicks in,
// so that tests can check a window's layout at each scale level.
#pragma once

#include <string>

// Registers `layout` with the channel; the main window calls it beside `apply`.
void AddLayoutAutomationCommands();

// `layout [+drawn ]<title>` (or `#<id>`), on the channel's thread:
//   ok <client width>x<client height> font=<the page font's height> fonts=<the four shared fonts'
//   heights>; <item>; <item>...
// one item per visible window below the top-level one, parents before their children, then after
// each page the rectangles it reports (kind "cell"):
//   <kind> <left>,<top>,<right>,<bottom> parent=<index, -1 the top-level> [scroll] [font=<px>]
//   [fmt=<left>,<top>,<right>,<bottom> line=<px>] [sel=<colours>] [menu] [check] [tip="<tip>"]
//   [text=<caption>]
// kind: page, button, edit, tree, window, cell; rectangles in the top-level's client coordinates;
// font the height of the control's text font where it has one; fmt an edit's formatting rectangle
// (its line of text starts at its top and is centred across it) and line that line's height; sel a
// list's selected row as <text>,<band>,<ground> (0xRRGGBB each, the band as drawn over the page
// colour, the ground what the unselected rows stand on) and after it, when a row is selected,
// icons=<colour>,... the colour each picture of that row shows on the band as drawn (what most of
// its pixels show; the band's own when it vanishes there); menu a button whose click opens a popup menu,
// check a check box (a button a click turns on or off); tip a button's tip (";" as ",", line ends as
// blanks, '"' and '\' escaped with '\'); text a button's caption (";" as ","); scroll marks a page
// whose content scrolls (its controls may lie beyond its view). With +drawn every window is
// repainted and what it draws itself follows its item, parent its index:
//   image <rectangle> parent=<index> src=<width>,<height of the part of the picture drawn>
//   print <rectangle> parent=<index> font=<height> width=<as laid out> [cut] text=<the text drawn,
//   ";" replaced by ","> (cut: ended with an ellipsis or wider than its clipped rectangle)
// Else "error: ...".
std::string RunAutomationLayout(const std::string& args);
