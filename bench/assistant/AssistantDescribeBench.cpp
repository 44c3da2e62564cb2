#include "AssistantDescribe.h"

#include <benchmark/benchmark.h>

namespace
{
/** A long, busy description: modifiers, lists, keys, preset words, unknown and stop words. */
juce::String description (int codePoints)
{
    const juce::String sentence ("make it a bit brighter and warmer, no reverb or delay but much more punch in A minor; "
                                 "not too harsh, wide harmonies like a drill track with some zorbly shimmer! ");
    juce::String text;
    while (text.length() < codePoints)
        text << sentence;
    return text.substring (0, codePoints);
}

void describeText (benchmark::State& state)
{
    const auto text = description ((int) state.range (0));
    jv::assistant::Context ctx;
    ctx.knobs.fill (0.5f);
    ctx.details.fill (0.5f);
    for (auto _ : state)
    {
        auto plan = jv::assistant::describe (text, ctx);
        benchmark::DoNotOptimize (plan);
    }
    state.SetLabel (std::to_string (text.length()) + " code points");
}

// One word of a megabyte: the reader stops at its limit, so the cost stays that of 1000 code points.
void describeMegabyteWord (benchmark::State& state)
{
    const auto text = juce::String::repeatedString ("w", 1 << 20);
    const jv::assistant::Context ctx;
    for (auto _ : state)
    {
        auto plan = jv::assistant::describe (text, ctx);
        benchmark::DoNotOptimize (plan);
    }
}
} // namespace

BENCHMARK (describeText)->Arg (100)->Arg (1000)->Unit (benchmark::kMicrosecond);
BENCHMARK (describeMegabyteWord)->Unit (benchmark::kMicrosecond);
