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

// From any envelope staysOpen accepts, a run of up to maxRun samples must come out of openRun, with the
// envelope followed on its own, as it comes out of the run that watches the envelope: swept across the
// threshold, with inputs that let the envelope sink as fast as it can and one that lifts it first.
TEST (InputExpander, AnEnvelopeThatStaysOpenExpandsAsTheRunThatFollowsIt)
{
    struct Case { const char* name; int samples; float first, rest; };
    const Case cases[] = { { "sinking, a whole run", jv::InputExpander::maxRun, 1.0e-4f, 1.0e-4f },
                           { "sinking, a frame", 32, 2.0e-4f, 2.0e-4f },
                           { "sinking from one sample", 17, 1.0e-6f, -1.0e-6f },
                           { "lifted first", jv::InputExpander::maxRun, 0.01f, 1.0e-4f } };
    for (const auto& c : cases)
    {
        int open = 0, mismatches = 0;
        for (int step = 0; step <= 4000; ++step)
        {
            // -57 to -53 dB in steps of a thousandth of a dB.
            const auto start = std::pow (10.0f, (-57.0f + 0.001f * (float) step) / 20.0f);
            jv::InputExpander run, deferred;
            for (auto* x : { &run, &deferred })
            {
                x->prepare (48000.0f);
                x->reset();
                x->follower().envelope = start;
            }
            if (! deferred.staysOpen())
                continue;
            ++open;
            std::vector<float> in ((size_t) c.samples, c.rest);
            in[0] = c.first;
            auto expect = in, got = in;
            run.process (expect.data(), c.samples);
            deferred.openRun (got.data(), c.samples);
            auto f = deferred.follower();
            for (auto x : in)
                f.envelope = jv::InputExpander::next (f.envelope, x, f.attack, f.release);
            mismatches += std::memcmp (got.data(), expect.data(), got.size() * sizeof (float)) != 0
                       || std::memcmp (&f.envelope, &run.follower().envelope, sizeof (float)) != 0;
        }
        EXPECT_GT (open, 1000) << c.name;
        EXPECT_EQ (mismatches, 0) << c.name;
    }
}
