// The player module's one exported symbol: its table.

#include "platform/ultoplayer/module.h"

#include "platform/ultoplayer/player.h"
#include "platform/ultoplayer/player_api.h"

// Returns the module's one table, a function-local static that is built once and stays valid while
// the module is loaded. Its entries follow ModuleTable's field order.
extern "C" __attribute__((visibility("default"))) const ultoplayer::ModuleTable*
vesk_player_module() {
  using namespace ultoplayer;
  static const ModuleTable table = {
      kModuleVersion,     &impl::GlobalInit, &SetLogCallback, &impl::SetVideoSinkResolver,
      &impl::Create,      &impl::SetParam,   &impl::SetPlayUrl, &impl::StartStop,
      &impl::PauseResume, &impl::SetVolume,  &impl::Destroy,    &impl::GlobalUnInit,
  };
  return &table;
}
