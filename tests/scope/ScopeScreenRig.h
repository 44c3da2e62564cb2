#pragma once

#include "Params.h"
#include "ScopeScreen.h"
#include "support/JuceTest.h"

namespace jv::testing
{
/** A scope screen alone at the Scope page's size, 754 x 492, its fields set as an owner sets them. */
class ScopeScreenRig : public JuceTest
{
protected:
    jv::ui::ScopeScreen screen;

    ScopeScreenRig() { screen.setBounds (0, 0, 754, 492); }

    /** The key's scale, by absolute pitch class, as the owners give it from the key and scale parameters. */
    void key (int root, int scale)
    {
        const auto mask = jv::scaleMask (scale);
        for (int i = 0; i < 12; ++i)
            screen.scaleMask[(size_t) ((root + i) % 12)] = mask[(size_t) i];
    }
};
} // namespace jv::testing
