/*
 * Runs an effect through its life one PF_Cmd at a time: each step goes through Command, and some
 * then copy what the effect left in the host's output record. Start and Finish chain the steps
 * that open and close a run.
 */
#include <cstring>

#include "harness/harness.h"

namespace harness {

PF_Err EffectInstance::About() {
  const PF_Err err = Command(PF_Cmd_ABOUT);
  const char* message = host_.OutData().return_msg;
  // strnlen stops at the array's size, so a message that fills return_msg without a terminator is
  // not read past its end.
  about_.assign(message, strnlen(message, sizeof(host_.OutData().return_msg)));
  return err;
}

PF_Err EffectInstance::GlobalSetup() {
  const PF_Err err = Command(PF_Cmd_GLOBAL_SETUP);
  version_ = host_.OutData().my_version;
  return err;
}

PF_Err EffectInstance::ParamsSetup() {
  const PF_Err err = Command(PF_Cmd_PARAMS_SETUP);
  host_.AdoptRegisteredParams();
  return err;
}

PF_Err EffectInstance::SequenceSetup() {
  return Command(PF_Cmd_SEQUENCE_SETUP);
}

PF_Err EffectInstance::SequenceResetup() {
  return Command(PF_Cmd_SEQUENCE_RESETUP);
}

PF_Err EffectInstance::SequenceSetdown() {
  return Command(PF_Cmd_SEQUENCE_SETDOWN);
}

PF_Err EffectInstance::GlobalSetdown() {
  return Command(PF_Cmd_GLOBAL_SETDOWN);
}

PF_Err EffectInstance::Render(int32_t time) {
  host_.NewOutput();
  host_.SetTime(time);
  return Command(PF_Cmd_RENDER);
}

// Stops at the first failure: if GlobalSetup fails, the other two commands are never sent.
PF_Err EffectInstance::Start() {
  PF_Err err = GlobalSetup();
  if (err == PF_Err_NONE) {
    err = ParamsSetup();
  }
  if (err == PF_Err_NONE) {
    err = SequenceSetup();
  }
  return err;
}

// Sends both setdowns even when the first fails; the sequence error wins over the global one.
PF_Err EffectInstance::Finish() {
  const PF_Err sequence = SequenceSetdown();
  const PF_Err global = GlobalSetdown();
  return sequence != PF_Err_NONE ? sequence : global;
}

}  // namespace harness
