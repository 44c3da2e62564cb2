#pragma once

#include "parameters/StateOwner.h"

namespace jv::testing
{
/** The smallest processor that can own a parameter state. */
using StateHost = brannoc::parameters::StateOwner;
} // namespace jv::testing
