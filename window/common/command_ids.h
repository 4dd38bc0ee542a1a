// The menu-id table. Windows command ids run to 0xFFFF; wx ids must stay at
// or below 0x7FFF. Every command keeps its own number in our code; only the
// menu and the event tables see the wx id this table gives it.
#pragma once

namespace window {

// The wx id of `command`: itself when it fits, else its slot in the table.
// -1 for a command above 0x7FFF that the table does not hold.
int ToWxId(int command);

// The command of a wx id (the inverse of ToWxId); the id itself when it is
// not a table slot.
int FromWxId(int wxId);

// The largest id wx accepts for a window or menu item.
inline constexpr int kMaxWxId = 0x7FFF;

}  // namespace window
