#pragma once

#include "JvRack.h"
#include "JvRackContext.h"

#include <array>
#include <bitset>
#include <limits>
#include <vector>

namespace jv::testing
{
/** A rack unit whose behaviour a test sets: a gain, a latency it really delays by, stepped controls,
    a NaN on a chosen call, and the Layers/Space send handshake. It logs what the rack asks of it into
    preallocated storage, so the log itself never allocates on the audio thread. */
class FakeUnit : public jv::rack::Unit
{
public:
    enum Event : int { prepared = 1, reset, processed };

    struct Call
    {
        Event event = prepared;
        int samples = 0;
        jv::rack::Controls controls {};
        float inputPeak = 0.0f;
        bool sendsPublished = false;
        float send0 = 0.0f;      // reverb left at sample 0, as a Space stage would read it
        float ramp0 = 0.0f;
        bool rampAllOnes = false;
    };

    explicit FakeUnit (jv::rack::StageContext& context) : ctx (context) { log.reserve (8192); }

    // Behaviour.
    float gain = 1.0f;
    int latency = 0;
    std::bitset<32> steppedControls;
    int nanOnProcessCall = -1;           // 0-based process call that outputs NaN
    float sendValue = -1.0f;             // >= 0: acts as a Layers stage publishing this value on every send

    void prepareUnit (double, int, int) override
    {
        ring.assign (2 * ringSize, 0.0f);
        add ({ prepared });
    }

    void resetUnit() override
    {
        std::fill (ring.begin(), ring.end(), 0.0f);
        add ({ reset });
    }

    int unitLatency() const override { return latency; }
    bool stepped (int control) const override { return control >= 0 && control < 32 && steppedControls[(size_t) control]; }
    void apply (const jv::rack::Controls& c) override { lastControls = c; }

    void process (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&, const brannoc::host::TransportSnapshot&) override
    {
        const int n = buffer.getNumSamples();
        Call call { processed, n, lastControls, buffer.getMagnitude (0, n), ctx.sendsPublished,
                    ctx.sends[0][0], ctx.sendRamp[0], ctx.rampAllOnes };
        add (call);

        for (int c = 0; c < 2; ++c)
        {
            auto* x = buffer.getWritePointer (c);
            auto* r = ring.data() + (size_t) c * ringSize;
            for (int i = 0; i < n; ++i)
            {
                r[(size_t) ((position + i) % ringSize)] = x[i];
                x[i] = gain * r[(size_t) ((position + i - latency + ringSize) % ringSize)];
            }
        }
        position = (position + n) % ringSize;

        if (processCalls++ == nanOnProcessCall)
            buffer.setSample (0, 0, std::numeric_limits<float>::quiet_NaN());

        if (sendValue >= 0.0f)
        {
            for (auto& row : ctx.sends)
                std::fill (row.begin(), row.begin() + n, sendValue);
            ctx.sendsPublished = true;
            ctx.layersRan = true;
        }
    }

    int count (Event e) const
    {
        int k = 0;
        for (const auto& c : log)
            k += c.event == e ? 1 : 0;
        return k;
    }

    std::vector<Call> log;
    int processCalls = 0;

private:
    static constexpr int ringSize = 16384 + 64;

    void add (const Call& c)
    {
        if (log.size() < log.capacity())
            log.push_back (c);
    }

    jv::rack::StageContext& ctx;
    jv::rack::Controls lastControls {};
    std::vector<float> ring;
    int position = 0;
};
} // namespace jv::testing
