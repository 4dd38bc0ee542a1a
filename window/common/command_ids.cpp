#include "window/common/command_ids.h"

#include <array>
#include <cstddef>

#include "window/common/ids.h"

namespace window {

namespace {

// Commands above 0x7FFF, each given the wx id kFirstSlot + its position.
constexpr std::array<int, 13> kHighCommands = {
    kCmdExit,     kCmdContents,  kCmdAbout,      kCmdSendFeedback, kCmdOrder,   kCmdCheckUpdates,
    kCmdDeals,    kCmdTodayOffer, kCmdNewsletter, kCmdProducts,     kCmdSupport, kCmdSendLog,
    kIdDontUpdateCheckBox,
};
// Below wx's own stock ids (5000-5999 are wxID_*; 32513 is a timer) and
// above every control id of the templates.
constexpr int kFirstSlot = 20000;

}  // namespace

int ToWxId(int command) {
  if (command <= kMaxWxId) return command;
  for (std::size_t i = 0; i < kHighCommands.size(); ++i) {
    if (kHighCommands[i] == command) return kFirstSlot + static_cast<int>(i);
  }
  return -1;
}

int FromWxId(int wxId) {
  const int slot = wxId - kFirstSlot;
  if (slot >= 0 && slot < static_cast<int>(kHighCommands.size())) return kHighCommands[static_cast<std::size_t>(slot)];
  return wxId;
}

}  // namespace window
