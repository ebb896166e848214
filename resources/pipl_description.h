// The module's plug-in property list: what the host learns of the effect before it calls
// MainEntry. The effect version and global out flags are the ones that global set-up reports.
//
// A localised build replaces only the display name, with text in its language's code page; the
// lengths, padding and later offsets follow from the text.
#pragma once

#include <cstdint>

#include "plugin/effect_info.h"
#include "resources/pipl.h"

constexpr PiplProperty VEXTREL_PIPL[] = {
    PiplCode("kind", "eFKT"),             // an After Effects effect
    PiplPascalString("name", "Vextrel"),  // display name
    PiplPascalString("catg", "$$$/AE/Effect/Category/Simulation=Simulation"),  // category
    PiplCString("8664", "MainEntry"),    // entry point, 64-bit Windows
    PiplVersion("ePVR", 2, 0),           // property list version
    PiplVersion("eSVR", 13, 0),          // effect API specification version
    PiplUint32("eVER", EFFECT_VERSION),  // effect version
    PiplUint16("eINF", 0),               // info flags: none
    PiplUint32("eGLO", static_cast<uint32_t>(EFFECT_OUT_FLAGS)),  // global out flags
    PiplPascalString("eMNA", "Vextrel"),                          // match name: never localised
    PiplUint32("aeFL", 0),                                        // reserved
};
