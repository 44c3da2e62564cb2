// The strips on a processor whose audio runs on a thread of its own, as a host's does: every edit is made
// through the strips' own event paths while blocks keep coming.
#include "EditorLook.h"
#include "JvRackParams.h"
#include "PluginProcessor.h"
#include "SlotStrip.h"
#include "support/EditRig.h"
#include "support/PluginRig.h"
#include "support/RtGuard.h"
#include "support/Signals.h"
#include "support/UiRig.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

using namespace jv::testing;

namespace
{
constexpr double rate = 48000.0;
constexpr int blockSize = 256;
constexpr size_t at (double seconds) { return (size_t) (seconds * rate); }

/** Plays the input through the processor on its own thread at twice real time, each block under the real-time
    guard, and says how far it has got. */
class AudioThread
{
public:
    AudioThread (JovrinProcessor& p, const std::vector<float>& input) : processor (p), in (input), out (input.size())
    {
        thread = std::thread ([this] { run(); });
    }

    ~AudioThread() { join(); }

    void join()
    {
        if (thread.joinable())
            thread.join();
    }

    std::atomic<size_t> done { 0 };
    RtViolations violations;
    const std::vector<float>& output() const { return out; }

private:
    void run()
    {
        juce::AudioBuffer<float> buffer (2, blockSize);
        juce::MidiBuffer midi;
        midi.ensureSize (256);
        const auto start = std::chrono::steady_clock::now();
        for (size_t pos = 0; pos + blockSize <= in.size(); pos += blockSize)
        {
            for (int ch = 0; ch < 2; ++ch)
                std::copy (in.begin() + (long) pos, in.begin() + (long) pos + blockSize, buffer.getWritePointer (ch));
            {
                RealtimeGuard guard;
                processor.processBlock (buffer, midi);
                midi.clear();
                const auto v = guard.violations();
                violations.allocations += v.allocations;
                violations.deallocations += v.deallocations;
                violations.blockingCalls += v.blockingCalls;
                if (violations.firstCall == nullptr)
                    violations.firstCall = v.firstCall;
            }
            std::copy (buffer.getReadPointer (0), buffer.getReadPointer (0) + blockSize, out.begin() + (long) pos);
            done.store (pos + blockSize);
            std::this_thread::sleep_until (start + std::chrono::microseconds ((long long) ((double) (pos + blockSize) / rate * 0.5e6)));
        }
    }

    JovrinProcessor& processor;
    const std::vector<float>& in;
    std::vector<float> out;
    std::thread thread;
};

class StripsWhileAudioRuns : public JuceTest
{
protected:
    JovrinProcessor p;
    jv::ui::Look look;
    std::array<std::unique_ptr<jv::ui::SlotStrip>, 8> strips;

    StripsWhileAudioRuns()
    {
        p.getParameterTree().getParameter ("ab_match")->setValueNotifyingHost (0.0f);
        p.prepareToPlay (rate, blockSize);
        p.handleAsyncUpdate();
        for (int s = 0; s < 8; ++s)
        {
            strips[(size_t) s] = std::make_unique<jv::ui::SlotStrip> (p, s);
            strips[(size_t) s]->setLookAndFeel (&look);
            strips[(size_t) s]->setBounds (0, 0, 149, 78);
            strips[(size_t) s]->refresh (0);
        }
    }

    ~StripsWhileAudioRuns() override
    {
        for (auto& s : strips)
            s.reset();
    }

    juce::Component& child (int slot, const juce::String& title) { return titled<juce::Component> (*strips[(size_t) slot], title); }
    juce::ComboBox& typeBox (int slot) { return dynamic_cast<juce::ComboBox&> (child (slot, "Slot " + juce::String (slot + 1) + " module")); }

    /** The message thread's loop while it waits for the audio to reach a point: the processor's deferred work,
        and the strips refreshed as the Rack page's 66 ms tick refreshes them. */
    void serveUntil (const AudioThread& audio, size_t sample)
    {
        auto lastRefresh = juce::Time::getMillisecondCounter();
        while (audio.done.load() < sample)
        {
            runPostedMessages();
            if (juce::Time::getMillisecondCounter() - lastRefresh >= 66)
            {
                for (auto& s : strips)
                    s->refresh (0);
                lastRefresh = juce::Time::getMillisecondCounter();
            }
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
        }
        for (auto& s : strips)
            s->refresh (0);
    }
};
} // namespace

TEST_F (StripsWhileAudioRuns, ChoosingBypassingAndMovingModulesIsClickFreeAndNeverBlocksTheAudioThread)
{
    // Face brings 6144 samples of latency, so choosing and emptying the slot fade the whole output around the
    // latency change, and each move fades it around the swap; bypass crossfades the slot itself.
    const auto input = sine (220.0, 2.8, rate, 0.3f);
    struct Edit { double second; double fade; std::function<void()> make; };
    const Edit edits[] = {
        { 0.3, 0.3, [this] { pick (typeBox (6), "Face"); } },
        // Turned down, so the module's sound and the dry voice differ by most of the voice: at once, while the
        // latency it brings still holds the output silent, since a module takes each control once a chunk
        // and a level ramped that far steps at every chunk.
        { 0.3, 0.1, [this] { p.set (jv::rack::controlId (6, 3), 0.0f); } },
        { 0.9, 0.1, [this] { pressReturn (child (6, "Slot 7 on")); } },
        { 1.2, 0.1, [this] { pressReturn (child (6, "Slot 7 on")); } },
        { 1.5, 0.3, [this] { pressReturn (child (6, "Move slot 7 right")); } },
        { 1.9, 0.3, [this] { pressReturn (child (7, "Move slot 8 left")); } },
        { 2.3, 0.3, [this] { pick (typeBox (6), "Empty"); } },
    };

    std::vector<std::pair<size_t, size_t>> windows;
    std::vector<std::array<int, 8>> chains;
    bool bypassSeen = false;
    {
        AudioThread audio (p, input);
        for (const auto& e : edits)
        {
            serveUntil (audio, at (e.second));
            const auto from = audio.done.load();
            e.make();
            windows.push_back ({ from, audio.done.load() + at (e.fade) });
            bypassSeen = bypassSeen || p.slotBypassed (6);
            std::array<int, 8> c {};
            for (int s = 0; s < 8; ++s)
                c[(size_t) s] = p.slotType (s);
            chains.push_back (c);
        }
        audio.join();

        EXPECT_TRUE (audio.violations.clean()) << audio.violations.describe();
        const auto& out = audio.output();
        const auto steps = stepsAround (out, windows, at (0.2), audio.done.load());
        EXPECT_GT (steps.reference, 0.001f);
        EXPECT_LE (steps.inside, 1.25f * steps.reference) << "steps inside the edits against the voice's own";
    }
    EXPECT_TRUE (bypassSeen);
    EXPECT_EQ (chains[0][6], 14);
    EXPECT_EQ (chains[4][7], 14) << "moved right";
    EXPECT_EQ (chains[5][6], 14) << "and back";
    EXPECT_EQ (chains[6], defaultRack);
}
