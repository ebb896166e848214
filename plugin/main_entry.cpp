// Placeholder until the dispatch lands.
#include "plugin/main_entry.h"

extern "C" PF_Err MainEntry(PF_Cmd, PF_InData*, PF_OutData*, PF_ParamDef*[], PF_LayerDef*, void*) {
  return 0;
}
