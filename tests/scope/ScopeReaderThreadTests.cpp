#include "PluginProcessor.h"
#include "ScopeCapture.h"
#include "ScopePitchTrail.h"

#include "support/JuceTest.h"

#include <atomic>
#include <cmath>
#include <thread>

namespace
{
using namespace jv::scope;

class ScopeReaderThread : public jv::testing::JuceTest
{
protected:
    JovrinProcessor p;
};

// Under ThreadSanitizer this is the check that the scope's reads and the audio thread's writes of the
// rings never race; in an ordinary build it checks that frames read beside a running writer hold what
// the processor was given.
TEST_F (ScopeReaderThread, CapturesAndTrailReadBesideTheRunningAudioThread)
{
    p.prepareToPlay (48000.0, 256);
    std::atomic<bool> stop { false };
    std::thread audio ([&]
    {
        juce::AudioBuffer<float> b (2, 256);
        juce::MidiBuffer m;
        m.ensureSize (256);
        double phase = 0.0;
        while (! stop.load())
        {
            for (int i = 0; i < b.getNumSamples(); ++i)
            {
                const auto x = 0.3f * (float) std::sin (6.283185307179586 * phase);
                phase += 220.0 / 48000.0;
                phase -= std::floor (phase);
                b.setSample (0, i, x);
                b.setSample (1, i, x);
            }
            p.processBlock (b, m);
        }
    });

    while (p.scopeTap.written.load (std::memory_order_acquire) < 48000)
        std::this_thread::yield();

    PitchReader reader;
    Frame frame;
    PitchTrail trail;
    int kept = 0, dryNotes = 0;
    for (int tick = 0; tick < 60; ++tick)
    {
        if (capture (p.scopeTap, p.workingSampleRate(), 2.0, TriggerSource::risingDry, reader, frame))
        {
            ++kept;
            dryNotes += frame.dryPitch.note == 57;
        }
        trail.update (p.scopeTap, p.workingSampleRate());
    }
    stop.store (true);
    audio.join();

    EXPECT_GT (kept, 0);
    EXPECT_EQ (dryNotes, kept) << "every kept frame measured the 220 Hz input";
    EXPECT_GT (trail.count, 0);
}
} // namespace
