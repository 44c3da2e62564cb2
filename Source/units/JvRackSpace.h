#pragma once

#include "JvRack.h"
#include "JvRackBusStrip.h"
#include "JvRackFdnReverb.h"

#include <array>

namespace jv
{
/** Engine of the Space stage: the main reverb behind its pre-delay, the atmosphere reverb behind a
    filtered two-tap feed, and the tempo-synced ping-pong echo with phrase-end throws, each ducked
    under the voice. It renders the three wet returns into its work buffers. */
class SpaceProcessor
{
public:
    enum Mode { room = 0, hall = 1, echo = 2, atmosphere = 3 };

    using Block = rack::SpaceBlock;

    static constexpr int maxChunk = rack::maxChunk;
    /** Repeats never grow, whatever feedback the context asks for. */
    static constexpr float maxFeedback = 0.95f;
    /** The sends in, and the returns out, in the rows of the context's send buffers. */
    static constexpr int numBuffers = rack::numSends;
    using Sends = std::array<const float*, numBuffers>;

    /** Message thread: sizes every ring for the rate and resets. */
    void prepare (double sampleRate);
    /** Clears every tail, the phrase detector and the throw count. */
    void reset() noexcept;
    void apply (const Block& block) noexcept;
    /** Renders numSamples (at most maxChunk) of the three returns from the six sends (reverb,
        delay, atmosphere; left then right) into `work`. voiceActivity is 0..1. */
    void process (const Sends& sends, float voiceActivity, int numSamples) noexcept;

    /** The dry voice's tone filters and level glides, which the Space unit may hand to processAvx:
        their recursions then step beside the echo's filters, where each would otherwise wait on its own. */
    struct Dry
    {
        const float* left = nullptr;   // the dry copies
        const float* right = nullptr;
        CookbookBiquad* toneLeft = nullptr;
        CookbookBiquad* toneRight = nullptr;
        float* gain = nullptr;   // the glides' current values, moved on
        float* mix = nullptr;
        float gainTarget = 1.0f, mixTarget = 0.0f;
        float* outLeft = nullptr;   // (dry + (tone - dry) * mix) * gain
        float* outRight = nullptr;
    };
    /** process, with `dry` worked out beside the echo where the echo time rests: returns whether it
        was, else the caller works it out itself. Only where the processor has AVX. */
    bool processAvx (const Sends& sends, float voiceActivity, int numSamples, const Dry& dry) noexcept;
    /** Tests and benches: false keeps processAvx off AVX-512's registers where the processor has them. */
    static inline bool widestLoops = true;

    /** Below 40 BPM (or no usable tempo) a beat lasts 1.5 s; above 300 BPM it is 300. */
    static double secondsPerBeat (double tempo) noexcept;
    /** The echo's time in beats for a Space mode. */
    static double echoBeats (int mode) noexcept;
    /** The atmosphere reverb's settings for a reverb size of 0..1. */
    static FdnReverb::Settings atmosphereSettings (float size) noexcept;

    const Block& getBlock() const noexcept { return block; }
    int getThrowCount() const noexcept { return throwCount; }
    float echoTimeTargetSamples() const noexcept { return echoTimeTarget; }

    std::array<std::array<float, maxChunk>, numBuffers> work {};

private:
    template <bool wide>
    bool processWith (const Sends& sends, float voiceActivity, int numSamples, const Dry* dry) noexcept;
    void detectPhrase (float activity, int numSamples) noexcept;

    /** The atmosphere runs at half the rate, down and back up through a half-band low-pass. This
        takes the chunk's feed down and gives the reverb's inputs at the half rate; returns how many. */
    int atmosphereDown (const std::array<float, maxChunk>& feed, int numSamples) noexcept;
    /** The reverb's half-rate output back up into the atmosphere work buffers; `wide` (only where the
        processor has AVX) filters both channels in one register. */
    void atmosphereUp (int numSamples, int numHalf, bool wide) noexcept;

    /** The half-band filter's even coefficients at the full rate (the centre is 0.5, the other odd
        ones 0): 35 taps, 17 samples of delay each way. */
    static constexpr int halfTaps = 18, halfDelay = 17;
    static constexpr int maxHalf = maxChunk / 2;

    double sampleRate = 48000.0;
    FdnReverb mainReverb;
    FdnReverb atmosReverb;   // at half the rate: its feed is low-passed at 5 kHz
    DelayLine preDelayLeft, preDelayRight, echoLeft, echoRight, capture;
    DelayLine atmosFeed;     // at half the rate
    // The filters' inputs in runs that move back to the front only when full: the feed before the
    // half-band at the full rate, the reverb's output after it at the half rate.
    static constexpr int upKept = halfTaps + 2;   // the 17 the filter needs, rounded up to whole fours
    // The 34 the filter needs, rounded up to whole fours: the chunk's stores then fall on aligned fours,
    // where the filter's gather of them need not wait (one in four would otherwise split a cache line).
    static constexpr int downKept = 2 * halfDelay + 2;
    static constexpr int downLength = downKept + 4 * maxChunk, upLength = upKept + 4 * maxHalf;
    alignas (16) std::array<float, downLength + 8> downHistory {};
    alignas (16) std::array<std::array<float, upLength>, 2> upHistory {};
    int downAt = downKept, upAt = upKept;   // where the next samples go
    alignas (16) std::array<std::array<float, maxHalf>, 2> halfIn {};
    std::array<float, halfTaps / 2> halfBandDown {}, halfBandUp {};   // the side taps' pairs, scaled for each way
    bool atmosOdd = false;   // the next sample falls between two half-rate ones
    bool atmosQuiet = true;  // the atmosphere's feed has been zero since the reset
    CookbookBiquad echoLowLeft, echoLowRight, echoHighLeft, echoHighRight, atmosHigh, atmosLow;
    Block block;
    float echoTimeCurrent = -1.0f, echoTimeTarget = 24000.0f;
    float echoTimeCoeff = 0.0f;
    float reverbDuck = 1.0f, delayDuck = 1.0f, atmosDuck = 1.0f;
    float duckCoeff = 0.0f;
    double voicedSeconds = 0.0;
    bool phraseActive = false;
    int throwRemaining = 0, throwLength = 0, throwOffset = 0, throwCount = 0;
    int throwSpan = 0;   // length of the throw under way: a tempo change must not bend its window
    int framePhase = 0;
    int atmosTapLeft = 0, atmosTapRight = 0;   // at half the rate, less the filters' delay
    float decaySize = -1.0f, sizeDecay = 0.0f;   // the main decay last worked out, and its size
};

namespace rack
{
/** Rack unit type 6: the Space stage. Returns the three effect buses through their strips and
    darkens and lowers the dry voice with Distance. Sends come from the Layers stage when it
    published them this frame, else from this stage's input times the lead bus's send amounts. */
class SpaceUnit final : public StageUnit
{
public:
    explicit SpaceUnit (StageContext& context);

    void prepareUnit (double sampleRate, int blockSize, int numChannels) override;
    int unitLatency() const override { return 0; }

    void resetStage() override;
    void applySettings() override;
    void processStage (juce::AudioBuffer<float>& buffer) override;

    const SpaceProcessor& getEngine() const noexcept { return engine; }

private:
    void processPiece (float* left, float* right, int offset, int numSamples, bool usePublished) noexcept;
    /** processPiece's body, built once for every processor and once for AVX. */
    template <bool wide>
    void processPieceWith (float* left, float* right, int offset, int numSamples, bool usePublished) noexcept;
    void processPieceAvx (float* left, float* right, int offset, int numSamples, bool usePublished) noexcept;

    double sampleRate = 48000.0;
    bool avx = false;
    SpaceProcessor engine;
    std::array<BusStrip, 3> returns;   // buses 5, 6, 7
    std::array<CookbookBiquad, 2> dryTone;
    float lastDistance = -1.0f;
    float dryGainCurrent = 1.0f, dryGainTarget = 1.0f;
    float toneMixCurrent = 0.0f, toneMixTarget = 0.0f;
    std::array<std::array<float, SpaceProcessor::maxChunk>, SpaceProcessor::numBuffers> ownSends {};
    std::array<float, SpaceProcessor::maxChunk> dryLeft {}, dryRight {};
    std::array<float, SpaceProcessor::maxChunk> dryOutLeft {}, dryOutRight {};
};
} // namespace rack
} // namespace jv
