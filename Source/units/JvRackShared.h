#pragma once

#include "JvRack.h"
#include "dsp/BrannocModule.h"

#include <memory>

namespace jv::rack
{
/** The unit of a module slot: hosts the module over its own private parameter state and maps the slot's
    32 controls onto the module's first 32 ranged parameters, in the order the module creates them.
    Allocates a whole parameter tree: message thread only. */
std::unique_ptr<Unit> makeSharedUnit (std::unique_ptr<brannoc::dsp::BrannocModule> module);
} // namespace jv::rack
