// Writes five seconds of the processor's output for every factory preset and for the default chain with
// each module type in a free slot, as raw interleaved 32-bit floats, one file per case. Two dump folders
// of the same input compare with `cmp`: a refactor that keeps the sound keeps every byte.
//
//   jovrin_render_dump <folder> [--exact-reverbs]
//
// --exact-reverbs renders the reverbs as before their design steps and carried LFOs (every move designs,
// every sample works out its sines), for comparing against dumps made before those sound changes.
#include "JvRackFdnReverb.h"
#include "PluginProcessor.h"
#include "support/Signals.h"
#include "support/TempoBusFolder.h"

#include <juce_events/juce_events.h>

#include <cstdio>
#include <cstring>
#include <memory>

using namespace jv::testing;

namespace
{
constexpr double rate = 48000.0;
constexpr int block = 512;
constexpr int freeSlot = 6;   // the first slot the default chain leaves empty

/** Sung phrases at three pitches and levels, a rest and a hiss, so gates, detectors and sibilance paths
    all act; the right channel is quieter and later so the stereo paths differ. */
std::vector<float> phrase (float gain, int lag)
{
    std::vector<float> x;
    auto append = [&x] (const std::vector<float>& part) { x.insert (x.end(), part.begin(), part.end()); };
    append (vowel (220.0, 1.5, rate, 0.3f * gain));
    append (silence (0.5, rate));
    append (vowel (330.0, 1.5, rate, 0.6f * gain));
    append (noise (0.5, rate, 0.1f * gain, 7u));
    append (vowel (196.0, 1.0, rate, 0.1f * gain));
    x.insert (x.begin(), (size_t) lag, 0.0f);
    x.resize ((size_t) (5.0 * rate));
    return x;
}

bool render (JovrinProcessor& p, const juce::File& file)
{
    p.prepareToPlay (rate, block);
    p.handleAsyncUpdate();
    const auto left = phrase (1.0f, 0), right = phrase (0.8f, 37);
    std::vector<float> out;
    out.reserve (left.size() * 2);
    juce::AudioBuffer<float> buffer (2, block);
    juce::MidiBuffer midi;
    for (size_t done = 0; done < left.size(); done += (size_t) block)
    {
        const auto n = (int) std::min<size_t> ((size_t) block, left.size() - done);
        juce::AudioBuffer<float> chunk (buffer.getArrayOfWritePointers(), 2, n);
        std::copy_n (left.begin() + (long) done, n, chunk.getWritePointer (0));
        std::copy_n (right.begin() + (long) done, n, chunk.getWritePointer (1));
        p.processBlock (chunk, midi);
        for (int i = 0; i < n; ++i)
        {
            out.push_back (chunk.getSample (0, i));
            out.push_back (chunk.getSample (1, i));
        }
    }
    file.deleteFile();
    return file.replaceWithData (out.data(), out.size() * sizeof (float));
}
} // namespace

int main (int argc, char** argv)
{
    const auto exact = argc == 3 && std::strcmp (argv[2], "--exact-reverbs") == 0;
    if (argc != 2 && ! exact)
    {
        std::fprintf (stderr, "usage: %s <folder> [--exact-reverbs]\n", argv[0]);
        return 2;
    }
    jv::FdnReverb::exactDesigns = jv::FdnReverb::everySampleLfos = exact;
    juce::ScopedJuceInitialiser_GUI juce;
    TempoBusFolder bus;   // no real session bus is read
    const juce::File folder (juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]));
    folder.createDirectory();
    bool ok = true;

    const auto presets = JovrinProcessor().getNumPrograms();
    for (int i = 0; i < presets; ++i)
    {
        JovrinProcessor p;
        p.setCurrentProgram (i);
        ok &= render (p, folder.getChildFile ("preset-" + juce::String (i).paddedLeft ('0', 2) + ".f32"));
    }
    for (int type = 1; type < jv::rack::numTypes; ++type)
    {
        JovrinProcessor p;
        p.selectModule (freeSlot, type);
        ok &= render (p, folder.getChildFile ("module-" + juce::String (type).paddedLeft ('0', 2) + ".f32"));
    }
    std::printf ("%d presets, %d module types\n", presets, jv::rack::numTypes - 1);
    return ok ? 0 : 1;
}
