#include "PluginInputExpander.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

// Open on a loud voice, closing through the expansion range to the floor in silence, opening again:
// any block size must give the bits of one sample at a time.
TEST (InputExpander, BlocksExpandAsSampleBySample)
{
    std::vector<float> in;
    auto tone = [&in] (int samples, float level)
    {
        for (int i = 0; i < samples; ++i)
            in.push_back (level * std::sin (0.03f * (float) in.size()));
    };
    tone (24000, 0.3f);
    tone (9600, 0.0012f);   // about -60 dB: inside the expansion range
    tone (9600, 0.0f);
    tone (24000, 0.25f);

    for (int block : { 32, 100, 5 })
    {
        jv::InputExpander reference, expander;
        for (auto* x : { &reference, &expander })
        {
            x->prepare (48000.0f);
            x->reset();
        }
        auto expect = in, got = in;
        for (auto& v : expect)
            reference.process (&v, 1);
        for (size_t at = 0; at < got.size(); at += (size_t) block)
            expander.process (got.data() + at, (int) std::min ((size_t) block, got.size() - at));
        int mismatches = 0;
        for (size_t i = 0; i < in.size(); ++i)
            mismatches += std::memcmp (&got[i], &expect[i], sizeof (float)) != 0;
        EXPECT_EQ (mismatches, 0) << block;
    }
}
