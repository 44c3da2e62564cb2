// The audio path outside the rack: control frames, input and output stages, meters and hand-offs.
#include "PluginProcessor.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <mutex>

#if defined (__SSE2__)
 #include <emmintrin.h>
#endif
#if defined (__x86_64__)
 #include <immintrin.h>
#endif

namespace
{
// The finite test has to come first, because clamping gives no useful answer for a NaN. An
// infinity also becomes 0 rather than full scale: 100 gives 64, -100 gives -64, and +inf gives 0.
float sanitiseInput (float v) noexcept
{
    return std::isfinite (v) ? std::clamp (v, -64.0f, 64.0f) : 0.0f;
}

#if defined (__SSE2__)
/** Denormals flushed and read as zero for its scope. The control register is written only when a
    bit is missing: hosts often flush already, and a write costs far more than the read. */
class FlushDenormals
{
public:
    FlushDenormals() noexcept : saved (_mm_getcsr())
    {
        // The test is true when at least one of the two bits is absent. With saved 0x1f80 the
        // union is 0x9fc0, which differs, so the register is written; with saved 0x9fc0 the union
        // is the same and the write is skipped.
        if ((saved | flushBits) != saved)
            _mm_setcsr (saved | flushBits);
    }
    ~FlushDenormals() noexcept
    {
        // This repeats the constructor's test on the same saved value, so it writes back exactly
        // when the constructor wrote. Restoring the whole register also brings back the caller's
        // exception flags as they were on entry.
        if ((saved | flushBits) != saved)
            _mm_setcsr (saved);
    }
    // A copy would hold the same saved value and restore the register a second time, at the end of
    // some other scope.
    FlushDenormals (const FlushDenormals&) = delete;
    FlushDenormals& operator= (const FlushDenormals&) = delete;

private:
    static constexpr unsigned flushBits = 0x8040u;   // flush to zero (bit 15), denormals are zero (bit 6)
    const unsigned saved;
};
#else
using FlushDenormals = juce::ScopedNoDenormals;
#endif

#if defined (__x86_64__)
/** The largest of the eight lanes, taken as the four-lane loops take theirs. */
__attribute__ ((target ("avx"), always_inline)) inline float highestLane (__m256 v) noexcept
{
    // Folding the upper four lanes onto the lower leaves four maxima, so the rest can be the same
    // scalar reduction as in the four-lane code.
    const auto four = _mm_max_ps (_mm256_castps256_ps128 (v), _mm256_extractf128_ps (v, 1));
    alignas (16) float lanes[4];
    _mm_store_ps (lanes, four);
    return std::max (std::max (lanes[0], lanes[1]), std::max (lanes[2], lanes[3]));
}

/** The resting input stage's four-lane step eight samples at a time, over the whole eights of n;
    returns how many it did and leaves their peak in peak. */
template <bool WritesRack>
__attribute__ ((target ("avx"))) int restingInputAvx (const float* inL, const float* inR, float* dryL, float* dryR,
                                                     float* mono, float* workL, float* workR, float inGain,
                                                     float expanderGain, int n, float& peak) noexcept
{
    const auto openGain = _mm256_set1_ps (expanderGain);
    const auto gain = _mm256_set1_ps (inGain), half = _mm256_set1_ps (0.5f);
    const auto largest = _mm256_set1_ps (std::numeric_limits<float>::max());
    const auto magnitude = _mm256_castsi256_ps (_mm256_set1_epi32 (0x7fffffff));
    const auto low = _mm256_set1_ps (-64.0f), high = _mm256_set1_ps (64.0f);
    // sanitiseInput's choices: non-finite to 0, the rest clamped.
    auto sanitise = [&] (__m256 v) __attribute__ ((target ("avx"), always_inline))
    {
        // The ordered compare is false for a NaN, and an infinity is above the largest float, so
        // both get an all-zero mask and come out as 0. Whatever min and max make of those lanes is
        // masked away.
        return _mm256_and_ps (_mm256_cmp_ps (_mm256_and_ps (v, magnitude), largest, _CMP_LE_OQ),
                              _mm256_min_ps (high, _mm256_max_ps (low, v)));
    };
    auto peaks = _mm256_setzero_ps();
    int i = 0;
    for (; i + 8 <= n; i += 8)
    {
        const auto a = _mm256_loadu_ps (inL + i), b = _mm256_loadu_ps (inR + i);
        const auto x = sanitise (a), y = sanitise (b);
        _mm256_storeu_ps (dryL + i, x);
        _mm256_storeu_ps (dryR + i, y);
        const auto m = _mm256_mul_ps (_mm256_mul_ps (_mm256_add_ps (x, y), half), gain);
        _mm256_storeu_ps (mono + i, m);
        // The max instruction returns its second operand when either one is NaN. The running peaks
        // must therefore stay second; swapped, one NaN would replace the peak gathered so far.
        peaks = _mm256_max_ps (_mm256_and_ps (m, magnitude), peaks);   // a NaN left out, as std::max does
        if constexpr (WritesRack)
        {
            const auto expanded = _mm256_mul_ps (m, openGain);
            _mm256_storeu_ps (workL + i, expanded);
            _mm256_storeu_ps (workR + i, expanded);
        }
    }
    // The peak is overwritten, not merged, so the caller must start from nothing and let later
    // loops add to it. With n below 8 the loop never runs, the peak is 0 and the return value is
    // 0.
    peak = highestLane (peaks);
    return i;
}

/** The mix, its clamp and the scope tap's two signals with the output peak, eight samples at a time
    over the whole eights of n: the four-lane loops' operations in their order. Resting, the three
    smoothers' values are abTrims[0], bypassTrims[0] and bypassMixes[0] for every sample. Returns how
    many it did; a non-finite mix sets nonFinite. */
template <bool Rests>
__attribute__ ((target ("avx"))) int mixAvx (const float* limitedL, const float* limitedR, const float* dl,
                                            const float* dr, const float* abTrims, const float* bypassTrims,
                                            const float* bypassMixes, float* mixedL, float* mixedR, float* tapDry,
                                            float* tapOut, int n, int& nonFinite, float& peak) noexcept
{
    const auto one = _mm256_set1_ps (1.0f), half = _mm256_set1_ps (0.5f);
    // When resting, the caller passes the addresses of single floats, so nothing past element 0
    // may be read through these three pointers. Otherwise these first values are replaced at the
    // start of each step.
    auto a = _mm256_set1_ps (abTrims[0]), t = _mm256_set1_ps (bypassTrims[0]), m = _mm256_set1_ps (bypassMixes[0]);
    const auto largest = _mm256_set1_ps (std::numeric_limits<float>::max());
    const auto magnitude = _mm256_castsi256_ps (_mm256_set1_epi32 (0x7fffffff));
    const auto low = _mm256_set1_ps (-jv::Limiter::ceiling), high = _mm256_set1_ps (jv::Limiter::ceiling);
    auto peaks = _mm256_setzero_ps();
    int bad = 0, i = 0;
    for (; i + 8 <= n; i += 8)
    {
        if constexpr (! Rests)
        {
            a = _mm256_loadu_ps (abTrims + i);
            t = _mm256_loadu_ps (bypassTrims + i);
            m = _mm256_loadu_ps (bypassMixes + i);
        }
        const auto wet = _mm256_sub_ps (one, m);
        const auto dryLeft = _mm256_loadu_ps (dl + i), dryRight = _mm256_loadu_ps (dr + i);
        const auto left = _mm256_add_ps (_mm256_mul_ps (_mm256_mul_ps (_mm256_loadu_ps (limitedL + i), a), wet),
                                         _mm256_mul_ps (_mm256_mul_ps (dryLeft, t), m));
        const auto right = _mm256_add_ps (_mm256_mul_ps (_mm256_mul_ps (_mm256_loadu_ps (limitedR + i), a), wet),
                                          _mm256_mul_ps (_mm256_mul_ps (dryRight, t), m));
        // A lane is good only if both channels are finite, so a bad left sample silences the right
        // one at the same instant too. If lane 2 alone is bad, the move mask is 0xfb, and the
        // exclusive or below leaves 0x04, which marks the chunk.
        const auto good = _mm256_and_ps (_mm256_cmp_ps (_mm256_and_ps (left, magnitude), largest, _CMP_LE_OQ),
                                         _mm256_cmp_ps (_mm256_and_ps (right, magnitude), largest, _CMP_LE_OQ));
        bad |= _mm256_movemask_ps (good) ^ 0xff;
        const auto outLeft = _mm256_and_ps (good, _mm256_min_ps (high, _mm256_max_ps (low, left)));
        const auto outRight = _mm256_and_ps (good, _mm256_min_ps (high, _mm256_max_ps (low, right)));
        _mm256_storeu_ps (mixedL + i, outLeft);
        _mm256_storeu_ps (mixedR + i, outRight);
        // The dry tap takes the delayed input before the bypass trim, while the output tap takes
        // the mix after its clamp.
        _mm256_storeu_ps (tapDry + i, _mm256_mul_ps (_mm256_add_ps (dryLeft, dryRight), half));
        _mm256_storeu_ps (tapOut + i, _mm256_mul_ps (_mm256_add_ps (outLeft, outRight), half));
        peaks = _mm256_max_ps (peaks, _mm256_max_ps (_mm256_and_ps (outLeft, magnitude), _mm256_and_ps (outRight, magnitude)));
    }
    // The flag is gathered with an or, so a fault seen earlier stays set; the peak is again simply
    // assigned.
    nonFinite |= bad != 0 ? 1 : 0;
    peak = highestLane (peaks);
    return i;
}
#endif
} // namespace

//==============================================================================
void JovrinProcessor::prepareToPlay (double newSampleRate, int maximumBlockSize)
{
    // Both locks are held to the end of the function. Code that takes the two together must keep
    // this order, state first and rack second, or two threads could each wait for the other.
    const std::lock_guard<Mutex> state (stateMutex);
    const std::lock_guard<Mutex> rack (rackMutex);

    applyMoves (0, true);

    // The rate is a divisor further on, in the gain coefficient and in the seconds per sample, so
    // a zero or negative rate is replaced before anything is derived from it.
    sampleRate = newSampleRate > 0.0 ? newSampleRate : 48000.0;
    blockSize = std::max (frameLength, maximumBlockSize);
    const auto rate = (float) sampleRate;

    expander.prepare (rate);
    analyzer.prepare (sampleRate, frameLength);
    // This is 1.5 ms in whole samples: at 48000 Hz, 0.0015 * 48000 gives 72.
    limiterLookahead = (int) std::lround (0.0015 * sampleRate);
    limiter.prepare (sampleRate, limiterLookahead);
    int drySize = 1;
    // The size is rounded up to a power of two so that positions wrap with a plain mask. At 48000
    // Hz the ring needs 72 + 131104 = 131176 places, so it gets 262144 and the mask becomes
    // 262143.
    while (drySize < limiterLookahead + 131104)
        drySize <<= 1;
    for (auto& ring : dryRing)
        ring.assign ((size_t) drySize, 0.0f);
    dryMask = drySize - 1;
    dryWrite = 0;
    // This is the part of the distance to the target that is left after one sample, for a 20 ms
    // time constant. At 48000 Hz it is exp(-1/960), about 0.99896, so after 960 samples roughly
    // 37% of a gain change remains.
    gainCoefficient = std::exp (-1.0f / (0.02f * rate));
    knobSmoothing = smoothingFor (sampleRate);

    // The flags are cleared before any prepareUnit call below, so no unit carries its flag over
    // from an earlier sample rate.
    units.forEach ([] (int, int, jv::rack::Unit& u) { u.prepared.store (false); });
    readFrame (true);
    for (int s = 0; s < numSlots; ++s)
        prepareUnit (s, frame.types[(size_t) s]);
    // Units a scene or comparison side will need are ready before the first recall.
    for (int i = 0; i < numScenes; ++i)
        prepareTypesOf (scenes[i]);
    for (int i = 0; i < 2; ++i)
        prepareTypesOf (comparisons[i]);

    // One frame is enough however large the host's block is, because render never passes
    // processChunk more than frameLength samples.
    work.setSize (2, frameLength);
    dryWork.setSize (2, frameLength);
    emptyMidi.ensureSize (256);
    for (auto& m : meters)
        m.prepare (sampleRate);

    voiceCapture.prepare (sampleRate);

    for (int s = 0; s < numSlots; ++s)
    {
        slotStates[(size_t) s].prepare (sampleRate);
        sendDelays[(size_t) s].prepare (jv::rack::numSends + 1, brannoc::rack::SlotState<numControls>::maxLatency);
        sendDelayLatency[(size_t) s] = 0;
    }
    restingSlots = 0;
    guard.prepare (sampleRate);

    // The release store pairs with the acquire load in render: an audio thread that sees true also
    // sees the rings, masks and coefficients written above. Until then render answers with
    // silence.
    prepared.store (true, std::memory_order_release);
    reset();
    appliedQuality = -1;
    // This must come before the latency is reported, because totalLatency tests appliedQuality to
    // decide whether the limiter's lookahead counts.
    applyQuality ((int) read (raw.quality, 1.0f));
    updateRackLatency (0);
    setLatencySamples (totalLatency());
}

// Clears signal history but keeps every allocation and coefficient. Putting the sample counter
// back to 0 makes the next block begin with computeFrame, and the flags set here make that frame
// read its controls and buses afresh.
void JovrinProcessor::reset()
{
    expander.reset();
    analyzer.reset();
    limiter.reset();
    for (auto& ring : dryRing)
        std::fill (ring.begin(), ring.end(), 0.0f);
    dryWrite = 0;
    for (int s = 0; s < numSlots; ++s)
    {
        auto& st = slotStates[(size_t) s];
        if (auto* u = usableUnit (s, st.processType))
            u->resetUnit();
        st.clearRun();
        sendDelays[(size_t) s].clear();
        sendDelayLatency[(size_t) s] = 0;
    }
    restingSlots = 0;
    sampleCounter = 0;
    // The next computeFrame snaps: the gains, trims and bypass jump to their targets instead of
    // ramping from values left by earlier audio. It also skips the mode comparison, so a
    // difference from the old modes does not start the guard.
    firstFrame = true;
    busesRead = false;
    controlsRead = false;
    slotResetMask = 0;
    guard.reset();
    latencyState = idle;
    hold = 0;
    clickGuardRequest.store (false);
}

// Gives the delay through the wet path, which processChunk also applies to the dry signal. It
// follows the applied quality and not the requested one, so the dry delay changes together with
// the limiter's lookahead. With 100 samples in the rack and a lookahead of 72, it is 172 in the
// mix quality and 100 in tracking.
int JovrinProcessor::totalLatency() const noexcept
{
    return totalRackLatency.load() + (appliedQuality == qualityMix ? limiterLookahead : 0);
}

// The applied quality and the limiter's lookahead change together here, which keeps the delayed
// dry signal in line with the wet one. The host is not told directly: the new total is stored
// first and the deferred work flag raised after it, so whoever sees the flag finds the value
// ready.
void JovrinProcessor::applyQuality (int quality) noexcept
{
    const auto q = quality > 0 ? qualityMix : qualityTracking;
    appliedQuality = requestedQuality = q;
    limiter.setLookahead (q == qualityMix ? limiterLookahead : 0);
    pendingReportedLatency.store (totalRackLatency.load() + (q == qualityMix ? limiterLookahead : 0));
    deferredWork.store (true);
}

//==============================================================================
void JovrinProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    render (buffer, midi, false);
}

// Bypass goes through the full path with just a flag set, so the rack, the delays and the limiter
// keep running. The mix can then fade to the delayed dry signal at unchanged latency, and fade
// back without a cold start.
void JovrinProcessor::processBlockBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    render (buffer, midi, true);
}

// Cuts the host's block at frame boundaries, whatever its size. The sample counter runs on between
// calls, so a frame may begin in one block and end in a later one; controls are worked out at each
// frame's start and analysis at its end.
void JovrinProcessor::render (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi, bool bypassedByHost) noexcept
{
    const FlushDenormals noDenormals;
    midi.clear();

    const auto numIn = std::min (getTotalNumInputChannels(), buffer.getNumChannels());
    const auto numOut = std::min (getTotalNumOutputChannels(), buffer.getNumChannels());
    const auto numSamples = buffer.getNumSamples();
    // Without channels, samples or finished preparation nothing may touch the rings or work
    // buffers, so the block leaves silent. The sample counter is left alone too.
    if (numIn <= 0 || numOut <= 0 || numSamples <= 0 || ! prepared.load (std::memory_order_acquire))
    {
        if (! buffer.hasBeenCleared())
            buffer.clear();
        return;
    }

    // The flag acts through bypassTarget, which computeFrame sets, so a change in the middle of a
    // frame waits for the next frame start and is then faded.
    hostBypass = bypassedByHost;
    // The last known tempo is passed in as a starting point. The host's fields overwrite it just
    // where the play head supplies them, so a missing tempo or position leaves its validity mark
    // untouched here.
    auto clock = jv::rack::unitTransport (hostTransport.bpm);
    if (auto* head = getPlayHead())
        if (const auto position = head->getPosition())
        {
            if (const auto bpm = position->getBpm())
            {
                clock.bpm = *bpm;
                clock.bpmValid = true;
            }
            if (const auto ppq = position->getPpqPosition())
            {
                clock.ppqPosition = *ppq;
                clock.ppqValid = true;
            }
            clock.isPlaying = position->getIsPlaying();
        }
    hostTransport = clock;

    // A mono input is read twice as left and right, so the half-sum in processChunk gives back the
    // input at its own level. For outputs, -1 means that there is no right channel.
    const auto inRight = numIn >= 2 ? 1 : 0;
    const auto outRight = numOut >= 2 ? 1 : -1;
    buffer.setNotClear();

    for (int done = 0; done < numSamples;)
    {
        const auto position = (int) (sampleCounter % frameLength);
        if (position == 0)
            computeFrame();

        // A chunk ends at the frame's end or the block's end, whichever comes first. Were
        // frameLength 64, a counter at 40 and a block of 100 would give chunks of 24, 64 and 12,
        // with computeFrame run before the second and the third.
        const auto n = std::min (frameLength - position, numSamples - done);
        processChunk (buffer, done, n, inRight, outRight);

        sampleCounter += n;
        done += n;
        // The analysis runs as the frame closes, before the next computeFrame, which reads its
        // results. A frame left open at the end of a block is analysed in the later call that
        // completes it.
        if (sampleCounter % frameLength == 0 && analyzer.samplesSinceAnalysis() > 0)
            analyzer.analyseFrame (frameControls.expression);
    }

    // The chunks write channels 0 and 1 at most, so anything the host left in the others would
    // otherwise pass through.
    for (int ch = 2; ch < buffer.getNumChannels(); ++ch)
        buffer.clear (ch, 0, numSamples);
}

// Takes one reading of the parameters into frameControls and frameParams. The rest of the frame
// works from these copies, so a parameter that moves meanwhile cannot be seen with two values
// inside one frame.
void JovrinProcessor::readFrameControls() noexcept
{
    auto& fc = frameControls;
    for (int k = 0; k < jv::numKnobs; ++k)
    {
        fc.knobs[(size_t) k] = read (raw.knobs[(size_t) k], 0.5f);
        fc.modes[(size_t) k] = (int) read (raw.modes[(size_t) k]);
        fc.mapLocks[(size_t) k] = read (raw.mapLocks[(size_t) k]) > 0.5f;
    }
    for (int d = 0; d < jv::numDetails; ++d)
        fc.details[(size_t) d] = read (raw.details[(size_t) d], 0.5f);
    fc.expression = read (raw.expression, 0.5f);
    fc.morphAmount = read (raw.morphAmount);
    fc.morphTarget = read (raw.morphTarget);

    auto& o = frameParams;
    o.quality = read (raw.quality, 1.0f);
    o.key = read (raw.key, 9.0f);
    o.scale = read (raw.scale);
    o.inGain = read (raw.inGain);
    o.outGain = read (raw.outGain);
    o.bypass = read (raw.bypass);
    o.abMatch = read (raw.abMatch);
}

// Runs at a frame start before any of the frame's samples are processed. It turns parameters and
// the latest analysis into the stage context and into gain, trim and bypass targets; processChunk
// then moves the current values towards those targets sample by sample.
void JovrinProcessor::computeFrame() noexcept
{
    readFrame();

    // Only a parameter moves these; the counter is bumped after the value is stored.
    const auto changes = parameterChanges.load (std::memory_order_acquire);
    // The counter was read before the parameters, and that earlier reading is the one remembered.
    // A parameter that moves during the read leaves the counter ahead of it, so the next frame
    // reads again and no change is lost.
    if (! reuseFrames || ! controlsRead || changes != controlChanges)
    {
        readFrameControls();
        controlChanges = changes;
        controlsRead = true;
    }
    const auto& params = frameParams;

    // Read first: an exchange is a locked instruction, and the request is rare.
    if (clickGuardRequest.load (std::memory_order_relaxed) && clickGuardRequest.exchange (false))
        guard.startContinuation();

    // Just the request is noted here. The latency and the dry delay follow appliedQuality, which
    // stays as it is until applyQuality runs.
    requestedQuality = (int) params.quality > 0 ? qualityMix : qualityTracking;

    // Bit s stands for slot s, so a mask of 5 resets slots 0 and 2. The mask is cleared afterwards
    // so that each request is served once.
    if (slotResetMask != 0)
        for (int s = 0; s < numSlots; ++s)
            if ((slotResetMask >> s) & 1u)
                resetSlot (s);
    slotResetMask = 0;

    // The audio thread never waits for this lock. If it is taken, the versions still differ and
    // the next frame tries again. Inside the lock the version is read once more, as it may have
    // moved since the test, so that it matches the copy just made.
    if (publishedVersion.load (std::memory_order_acquire) != audioArchVersion && archLock.tryEnter())
    {
        audioArch = publishedArch;
        audioArchVersion = publishedVersion.load (std::memory_order_relaxed);
        archLock.exit();
        frameEvaluator.archChanged();
    }

    // The pending request is tested before firstFrame on purpose: the exchange then uses it up on
    // a first frame as well. With the order reversed it would survive and cause a second snap one
    // frame later.
    const auto snap = (snapRequest.load (std::memory_order_relaxed) && snapRequest.exchange (false)) || firstFrame;
    const auto c = snap ? 0.0f : (reuseFrames ? knobSmoothing : smoothingFor (sampleRate));

    const auto& fc = frameControls;
    jv::smoothKnobs (smoothedKnobs, fc.knobs, c);

    // These readings come from analysis done at the end of an earlier frame, so the delivery acts
    // on the knobs one frame behind the sound it was measured from.
    const jv::Delivery delivery { analyzer.padX(), analyzer.padY(), analyzer.onset(), analyzer.held(), analyzer.whisper() };
    if (! reuseFrames)
        plainFrame = jv::computeFrame (audioArch, morphList, smoothedKnobs, fc, delivery);
    const auto& result = reuseFrames ? frameEvaluator.compute (audioArch, morphList, smoothedKnobs, fc, delivery) : plainFrame;
   #pragma GCC unroll 6
    for (int k = 0; k < jv::numKnobs; ++k)
        effectiveKnobs[(size_t) k].store (result.effective[(size_t) k], std::memory_order_relaxed);

    // In place, not through a call to memcmp.
    auto modesMoved = false;
    // This compares with the modes of the previous frame, so it has to stay ahead of fillFrame,
    // which is given the stage context together with the new modes. The plain or visits every knob
    // without a branch.
    for (int k = 0; k < jv::numKnobs; ++k)
        modesMoved = modesMoved | (result.modes[(size_t) k] != stageContext.modes[(size_t) k]);
    // After a reset there is no earlier frame whose modes mean anything, so the first frame does
    // not count as a mode change.
    if (! firstFrame && modesMoved)
        guard.startContinuation();

    const auto key = (int) params.key;
    const auto scale = (int) params.scale;
    const auto busesMoved = ! busesRead || changes != busChanges;
    if (busesMoved)
    {
        readBuses (buses);
        busChanges = changes;
        busesRead = true;
    }
    jv::rack::fillFrame (stageContext, result.settings, result.modes, key, scale, hostTransport.bpm, buses,
                         analyzer.activity(), busesMoved || ! reuseFrames);
    // When frames are reused, the tail's inputs are published as they stand and no estimate is
    // computed here; otherwise the estimate itself is stored.
    if (reuseFrames)
        publishTailInputs (stageContext.space);
    else
        tailEstimate.store (jv::rack::tailEstimate (stageContext.space), std::memory_order_relaxed);

    inGainTarget = inGainDb.gain (params.inGain);
    outGainTarget = outGainDb.gain (params.outGain);
    // Either the plug-in's own parameter or the host's bypass call is enough. The target is 0 or
    // 1, and the ramp in processChunk supplies the values between.
    bypassTarget = params.bypass > 0.5f || hostBypass ? 1.0f : 0.0f;

    // The trims' targets must be fresh before the snap below copies them into the current values.
    updateTrims();

    if (snap)
    {
        // With current equal to target, the next chunk finds nothing to ramp and can take its
        // resting paths.
        inGainCurrent = inGainTarget;
        outGainCurrent = outGainTarget;
        bypassCurrent = bypassTarget;
        abTrimCurrent = abTrimTarget;
        bypassTrimCurrent = bypassTrimTarget;
    }

    padX.store (analyzer.padX(), std::memory_order_relaxed);
    padY.store (analyzer.padY(), std::memory_order_relaxed);
    voiceActivity.store (analyzer.activity(), std::memory_order_relaxed);

    publishTelemetry (result.settings);
    firstFrame = false;

    // This happens before any chunk of the frame, so processChunk can work out its ring positions
    // once per chunk and not once per sample.
    updateRackLatency (frameLength);
}

void JovrinProcessor::publishTailInputs (const jv::rack::SpaceBlock& space) noexcept
{
    using Words = decltype (tailInputs);
    // The tempo is as wide as two 32-bit words. Copying its bytes splits it without any
    // conversion, so the value can be put together again exactly.
    std::uint32_t tempo[2];
    static_assert (sizeof (tempo) == sizeof (space.tempo));
    std::memcpy (tempo, &space.tempo, sizeof (tempo));
    // The stores below place words by position, not by name: pair i holds words 2i and 2i + 1. The
    // tempo therefore straddles pairs 0 and 1. Renumbering the words without rewriting the stores
    // would mix the values up, and this stops the build.
    static_assert (tailMode == 0 && tailTempo == 1 && tailTempoHigh == 2 && tailDelayFeedback == 3 && tailDelaySend == 4
                   && tailThrow == 5 && tailReverbSize == 6 && tailReverbSend == 7 && tailAtmosSend == 8 && numTailWords == 9);
    tailInputs.publishWith ([&] (auto& p)
    {
        constexpr auto relaxed = std::memory_order_relaxed;
        p[0].store (Words::pairOf (Words::fromInt (space.mode), tempo[0]), relaxed);
        p[1].store (Words::pairOf (tempo[1], Words::fromFloat (space.delayFeedback)), relaxed);
        p[2].store (Words::pairOf (Words::fromFloat (space.delaySend), Words::fromFloat (space.throwAmount)), relaxed);
        p[3].store (Words::pairOf (Words::fromFloat (space.reverbSize), Words::fromFloat (space.reverbSend)), relaxed);
        // Nine words fill four and a half pairs, so the last half is padded with 0.
        p[4].store (Words::pairOf (Words::fromFloat (space.atmosSend), 0u), relaxed);
    });
}

// Matches loudness by turning the louder signal down, never by raising the quieter one. With A at
// -14 and B at -18, listening to A gives -18 - (-14) = -4 dB and listening to B gives 0. The
// bypass trim does the same for the dry signal against the processed one. Both start at 0 dB and
// stay there when matching is off.
void JovrinProcessor::updateTrims() noexcept
{
    abTrimDb = 0.0f;
    auto bypassTrimDb = 0.0f;
    if (frameParams.abMatch > 0.5f)
    {
        const auto a = meters[sideA].loudness(), b = meters[sideB].loudness();
        // The processed meter is most often the twin of the side being heard.
        const auto side = abSide.load (std::memory_order_relaxed) == 1 ? sideB : sideA;
        const auto dry = meters[dryPath].loudness(), processed = meters[processedPath].loudness (meters[side]);
        // Both sides need a real reading. Without the -90 test, a silent side at -100 against one
        // at -14 would ask for -86 dB, and the clamp would still leave the side being heard 12 dB
        // down.
        if (a > -90.0f && b > -90.0f)
            abTrimDb = std::clamp (std::min (a, b) - (abSide.load (std::memory_order_relaxed) == 1 ? b : a), -12.0f, 0.0f);
        if (dry > -90.0f && processed > -90.0f)
            bypassTrimDb = std::clamp (processed - dry, -12.0f, 0.0f);
    }

    abTrimTarget = abTrimGain.gain (abTrimDb);
    bypassTrimTarget = bypassTrimGain.gain (bypassTrimDb);
}

void JovrinProcessor::readBuses (std::array<jv::BusSettings, jv::numBuses>& out) const noexcept
{
    for (int b = 0; b < jv::numBuses; ++b)
    {
        const auto& r = raw.buses[(size_t) b];
        auto& s = out[(size_t) b];
        using namespace jv::busProp;
        // The names in the brackets are positions in the bus's row of parameters, brought in by
        // the using directive; they are not the fields of the same name on the left.
        s.level = read (r[level]);
        s.pan = read (r[pan]);
        s.width = read (r[width], 1.0f);
        s.mute = read (r[mute]) > 0.5f;
        s.solo = read (r[solo]) > 0.5f;
        s.lowcut = read (r[lowcut], 20.0f);
        s.highcut = read (r[highcut], 20000.0f);
        s.drive = read (r[drive]);
        s.comp = read (r[comp]);
        s.rsend = read (r[rsend]);
        s.dsend = read (r[dsend]);
        s.asend = read (r[asend]);
    }
}

void JovrinProcessor::publishTelemetry (const jv::EngineSettings& settings) noexcept
{
    // Everything is worked out first, so the record stays odd only while the words are stored.
    const auto a = meters[sideA].loudness(), b = meters[sideB].loudness();
    // The delivery and the two loudness readings lie side by side, as their words do.
    static_assert (Telemetry::firstDelivery % 2 == 0 && Telemetry::loudnessA == Telemetry::firstDelivery + Telemetry::numDelivery);
    // The order of this list is the order of the published words, with the Y target ahead of X, so
    // it must not be changed alone. The array also hides the read member function inside this
    // method.
    const float read[Telemetry::numDelivery + 2] = { analyzer.activity(), analyzer.rawTargetY(), analyzer.rawTargetX(),
                                                     analyzer.onset(), analyzer.held(), analyzer.whisper(), a, b };
    // The stage context's note wins when it has one. Otherwise the analyzer's current note is used
    // if its pitch is valid, and -1 stands for no note.
    const auto note = stageContext.detectedNote >= 0 ? stageContext.detectedNote
                                                     : (analyzer.pitchValid() ? analyzer.currentNote() : -1);
    const auto& voices = stageContext.voiceNotes;
    // Values are stored two at a time, so each group has to begin on an even word; an odd start
    // would put a value in its neighbour's half. These checks tie the layout to the index
    // arithmetic below.
    static_assert (Telemetry::firstSetting == 0 && jv::numEngineSettings % 2 == 0 && Telemetry::abTrimDb % 2 == 0
                   && Telemetry::note == Telemetry::abTrimDb + 1 && Telemetry::throwCount % 2 == 0
                   && Telemetry::firstVoiceNote == Telemetry::throwCount + 1 && Telemetry::numVoiceNotes == 8
                   && Telemetry::numWords == Telemetry::firstVoiceNote + 8);
    telemetry.publishWith ([&] (auto& p)
    {
        constexpr auto relaxed = std::memory_order_relaxed;
        // Atomic stores are never merged: unrolled, each pair is one load and one store.
       #pragma GCC unroll 27
        for (int i = 0; i < jv::numEngineSettings / 2; ++i)
            p[(size_t) i].store (Telemetry::pairAt (settings.data() + 2 * i), relaxed);
        constexpr int firstRead = Telemetry::firstDelivery / 2;
       #pragma GCC unroll 4
        for (int i = 0; i < (Telemetry::numDelivery + 2) / 2; ++i)
            p[(size_t) (firstRead + i)].store (Telemetry::pairAt (read + 2 * i), relaxed);
        p[Telemetry::abTrimDb / 2].store (Telemetry::pairOf (Telemetry::fromFloat (abTrimDb), Telemetry::fromInt (note)), relaxed);
        p[Telemetry::throwCount / 2].store (Telemetry::pairOf (Telemetry::fromInt (stageContext.throwCount),
                                                               Telemetry::fromInt (voices[0])), relaxed);
        // The throw count shares its pair with voice 0, so the remaining voices start one pair
        // later. If the throw count were word 62, voice 0 would be word 63, and 63 / 2 + 1 = 32 is
        // the pair of words 64 and 65, voices 1 and 2. Voices 3 to 6 take the next two pairs, and
        // voice 7 ends up alone with a 0.
        constexpr int firstVoicePair = Telemetry::firstVoiceNote / 2 + 1;   // voices 1 and 2 onwards
       #pragma GCC unroll 3
        for (int i = 0; i < 3; ++i)
            p[(size_t) (firstVoicePair + i)].store (Telemetry::pairAt (voices.data() + 1 + 2 * i), relaxed);
        p[Telemetry::numPairs - 1].store (Telemetry::pairOf (Telemetry::fromInt (voices[7]), 0u), relaxed);
    });
}

// Takes at most one frame's samples and must not cross a frame boundary, since the local arrays
// are frameLength long. The signal goes from sanitised mono through the expander, rack, output
// gain and limiter, is mixed with the equally delayed dry input, then is metered and guarded.
// Input and output may share memory, so every input sample is read before any output is written.
void JovrinProcessor::processChunk (juce::AudioBuffer<float>& buffer, int start, int n, int inRight, int outRight) noexcept
{
    const auto frameStart = sampleCounter % frameLength == 0;
    chunkAllFinite = true;

    auto* inL = buffer.getReadPointer (0, start);
    auto* inR = buffer.getReadPointer (inRight, start);
    std::array<float, frameLength> dryL, dryR, mono;   // only the first n are used

    // The rack's latency moves only at a frame start, so the dry rings' reads are known before the
    // input stage: where no read of the chunk reaches a place it writes after it and its span does
    // not wrap, the input stage writes the dry samples straight into the rings.
    const auto delay = totalLatency();
    auto* ringL = dryRing[0].data();
    auto* ringR = dryRing[1].data();
    // The mask also handles a delay that reaches behind the ring's start: with dryWrite 10, delay
    // 72 and mask 262143, the read position is 262082.
    const auto ringSize = dryMask + 1, back = (dryWrite - delay) & dryMask;
    // The left side is the delay, wrapped to the ring. A read could meet a place written later in
    // the chunk only if the delay came within n samples of the whole ring. With 262144 places and
    // n = 32, delays up to 262112 pass. A delay of 0 passes too, since it reads what was just
    // written.
    const auto writeThenRead = ((dryWrite - back) & dryMask) <= ringSize - n;
    const auto dryInRing = restingPaths && writeThenRead && dryWrite + n <= ringSize;
    auto* toDryL = dryInRing ? ringL + dryWrite : dryL.data();
    auto* toDryR = dryInRing ? ringR + dryWrite : dryR.data();

    // Two recursions run best beside others: the analyzer's filter rides in the meters' pass after the
    // rack when the meters run, else beside the expander's envelope. While the expander stays open its
    // gain needs no envelope, so the envelope rides in the meters' pass too.
    static_assert (frameLength <= jv::InputExpander::maxRun);
    // While the bypass target is 1 the meters get no new samples, so the loudness readings behind
    // the trims are not fed during bypass.
    const auto metering = bypassTarget < 1.0f;
    const auto listenBeside = metering && listenBesideMeters;
    const auto envelopeBeside = listenBeside && envelopeBesideMeters && expander.staysOpen();
    auto* workL = work.getWritePointer (0);
    auto* workR = work.getWritePointer (1);

    // A gain that has reached its target stays there: the ramp's step would give the target again.
    float inputPeak = 0.0f;
    auto inGain = inGainCurrent;
    const auto inTarget = inGainTarget, coefficient = gainCoefficient;
    // An open expander whose gain rests is a multiply: the input loop then hands the rack its input too.
    const auto restingInput = restingPaths && inGain == inTarget && envelopeBeside && expander.openGainRests();
    const auto expanderGain = expander.gainNow();
    if (inGain == inTarget)
    {
        int i = 0;
       #if defined (__x86_64__)
        // The processor is asked at run time, since these functions use instructions beyond the
        // baseline. The loops share the index: with n = 31, eight lanes do 24 samples, four lanes
        // do 4 more, and the scalar loop does the last 3.
        if (restingPaths && __builtin_cpu_supports ("avx"))
            i = restingInput ? restingInputAvx<true> (inL, inR, toDryL, toDryR, mono.data(), workL, workR,
                                                      inGain, expanderGain, n, inputPeak)
                             : restingInputAvx<false> (inL, inR, toDryL, toDryR, mono.data(), workL, workR,
                                                       inGain, expanderGain, n, inputPeak);
       #endif
       #if defined (__SSE2__)
        // Four samples a step, each lane sanitiseInput's choices and the peak's.
        {
            const auto openGain = _mm_set1_ps (expanderGain);
            const auto gain = _mm_set1_ps (inGain), half = _mm_set1_ps (0.5f);
            const auto largest = _mm_set1_ps (std::numeric_limits<float>::max());
            const auto magnitude = _mm_castsi128_ps (_mm_set1_epi32 (0x7fffffff));
            const auto low = _mm_set1_ps (-64.0f), high = _mm_set1_ps (64.0f);
            auto sanitise = [&] (__m128 v)
            {
                const auto finite = _mm_cmple_ps (_mm_and_ps (v, magnitude), largest);
                return _mm_and_ps (finite, _mm_min_ps (high, _mm_max_ps (low, v)));
            };
            auto peaks = _mm_setzero_ps();
            for (; i + 4 <= n; i += 4)
            {
                const auto x = sanitise (_mm_loadu_ps (inL + i)), y = sanitise (_mm_loadu_ps (inR + i));
                _mm_storeu_ps (toDryL + i, x);
                _mm_storeu_ps (toDryR + i, y);
                const auto m = _mm_mul_ps (_mm_mul_ps (_mm_add_ps (x, y), half), gain);
                _mm_storeu_ps (mono.data() + i, m);
                peaks = _mm_max_ps (_mm_and_ps (m, magnitude), peaks);   // a NaN left out, as std::max does
                if (restingInput)
                {
                    const auto expanded = _mm_mul_ps (m, openGain);
                    _mm_storeu_ps (workL + i, expanded);
                    _mm_storeu_ps (workR + i, expanded);
                }
            }
            alignas (16) float lanes[4];
            _mm_store_ps (lanes, peaks);
            // The earlier peak is kept in the maximum, because the eight-lane step may already
            // have covered most of the chunk.
            inputPeak = std::max (inputPeak, std::max (std::max (lanes[0], lanes[1]), std::max (lanes[2], lanes[3])));
        }
       #endif
        for (; i < n; ++i)
        {
            const auto x = sanitiseInput (inL[i]);
            const auto y = sanitiseInput (inR[i]);
            toDryL[i] = x;
            toDryR[i] = y;
            mono[(size_t) i] = (x + y) * 0.5f * inGain;
            inputPeak = std::max (inputPeak, std::abs (mono[(size_t) i]));
            if (restingInput)
                workL[i] = workR[i] = mono[(size_t) i] * expanderGain;
        }
    }
    else
        for (int i = 0; i < n; ++i)
        {
            const auto x = sanitiseInput (inL[i]);
            const auto y = sanitiseInput (inR[i]);
            toDryL[i] = x;
            toDryR[i] = y;
            // The gain steps before it is used, so the first sample already moves. From 1.0
            // towards 0.5 with a coefficient of 0.99896, it is about 0.99948.
            if (inGain != inTarget)
                inGain = (inGain - inTarget) * coefficient + inTarget;
            const auto m = (x + y) * 0.5f * inGain;
            inputPeak = std::max (inputPeak, std::abs (m));
            mono[(size_t) i] = m;
        }
    inGainCurrent = inGain;
    auto expansion = expander.startRun();
    // The expander's envelope and the analyzer's filter must each see every mono sample once, by
    // one of three routes: both here in the analyzer's feed, the envelope here and the filter in
    // the meters' pass, or both in the meters' pass. Staging hands the samples over for the later
    // filter run.
    if (listenBeside)
    {
        if (! envelopeBeside)
            for (int i = 0; i < n; ++i)
                expansion.follow (mono[(size_t) i]);
        analyzer.stage (mono.data(), n);
    }
    else
        analyzer.feed (mono.data(), n, [&expansion, &mono] (int i) { expansion.follow (mono[(size_t) i]); });

    // The capture takes mono after the input gain but before the expander, so it keeps the quiet
    // passages that the expander would turn down.
    voiceCapture.write (mono.data(), n);

    // The rack takes the expanded signal; mono stays as it came for the analyzer's filter.
    if (! restingInput)
    {
        if (envelopeBeside)
            expander.openRun (mono.data(), workL, n);
        else
        {
            std::copy_n (mono.data(), n, workL);
            // This completes the run that was started above, so it must come after follow has been
            // called for all n samples.
            expander.finishRun (expansion, workL);
        }
        // The rack starts from the same signal in both channels, as the input stage folded the two
        // inputs to mono.
        std::copy (workL, workL + n, workR);
    }
    processRack (n, start, frameStart);

    const auto secondsPerSample = 1.0 / sampleRate;
    const auto side = abSide.load (std::memory_order_relaxed) == 1 ? 1 : 0;
    // From here on, writing may overwrite the input, so nothing below may read inL or inR. outR
    // stays null for a mono output, and later code tests that.
    auto* outL = buffer.getWritePointer (0, start);
    auto* outR = outRight >= 0 ? buffer.getWritePointer (outRight, start) : nullptr;

    // Smoothers and ring positions in locals: every float store in the loops below could otherwise
    // alias them and force a reload per sample.
    std::array<float, frameLength> limitedL, limitedR, delayedL, delayedR;
    const float* dl = delayedL.data();
    const float* dr = delayedR.data();
    auto outGain = outGainCurrent;
    const auto outTarget = outGainTarget;
    // A resting output gain is handed to the limiter along with the samples. A moving one has to
    // be applied sample by sample first, and the limiter then works in place.
    if (outGain == outTarget)
        limiter.processScaled (workL, workR, outGain, limitedL.data(), limitedR.data(), n);
    else
    {
        for (int i = 0; i < n; ++i)
        {
            if (outGain != outTarget)
                outGain = (outGain - outTarget) * coefficient + outTarget;
            limitedL[(size_t) i] = workL[i] * outGain;
            limitedR[(size_t) i] = workR[i] * outGain;
        }
        outGainCurrent = outGain;
        limiter.process (limitedL.data(), limitedR.data(), n);
    }

    auto write = dryWrite;
    if (writeThenRead)
    {
        // No read of this chunk reaches a place the chunk writes after it: write all, then read all.
        auto copyIn = [write, ringSize, n] (const float* from, float* ring)
        {
            // The span is split where the ring ends. With 262144 places, write at 262130 and n =
            // 32, 14 samples go to the end and 18 to the start; the second copy is empty when
            // nothing wraps.
            const auto first = std::min (n, ringSize - write);
            std::copy (from, from + first, ring + write);
            std::copy (from + first, from + n, ring);
        };
        auto copyOut = [back, ringSize, n] (const float* ring, float* to)
        {
            const auto first = std::min (n, ringSize - back);
            std::copy (ring + back, ring + back + first, to);
            std::copy (ring, ring + n - first, to + first);
        };
        if (! dryInRing)
        {
            copyIn (dryL.data(), ringL);
            copyIn (dryR.data(), ringR);
        }
        // Read in place where the delayed span does not wrap: nothing writes the rings until the next chunk.
        if (back + n <= ringSize)
        {
            dl = ringL + back;
            dr = ringR + back;
        }
        else
        {
            copyOut (ringL, delayedL.data());
            copyOut (ringR, delayedR.data());
        }
        write = (write + n) & dryMask;
    }
    else
        for (int i = 0; i < n; ++i)
        {
            // Each sample is stored before its delayed partner is read. A delay of 0 therefore
            // returns the sample itself, and a delay close to the ring's length still reads the
            // old value before a later step overwrites it.
            ringL[write] = dryL[(size_t) i];
            ringR[write] = dryR[(size_t) i];
            const auto from = (write - delay) & dryMask;
            delayedL[(size_t) i] = ringL[from];
            delayedR[(size_t) i] = ringR[from];
            write = (write + 1) & dryMask;
        }
    dryWrite = write;

    // Each smoother's values first, then the mix over whole arrays, then what is written per sample.
    auto ramp = [coefficient, n] (float& current, float target, float* values)
    {
        auto v = current;
        if (v == target)
        {
            std::fill (values, values + n, v);
            return;
        }
        for (int i = 0; i < n; ++i)
        {
            if (v != target)
            {
                // Near the target the step can become smaller than the float's resolution and give
                // v back unchanged. Without the jump to the target the value would stick just
                // short of it, and the resting path, which tests for equality, would never be
                // reached.
                const auto next = (v - target) * coefficient + target;
                v = next == v ? target : next;
            }
            values[(size_t) i] = v;
        }
        current = v;
    };
    // In stereo the mix goes straight to the outputs: the inputs were all read by now.
    std::array<float, frameLength> abTrims, bypassTrims, bypassMixes, monoL, monoR;
    auto* mixedL = outR != nullptr ? outL : monoL.data();
    auto* mixedR = outR != nullptr ? outR : monoR.data();
    auto abTrim = abTrimCurrent, bypassTrim = bypassTrimCurrent, bypassMix = bypassCurrent;
    // Resting smoothers give every sample their values: the mix takes them as they are.
    const auto mixRests = restingPaths && abTrim == abTrimTarget && bypassTrim == bypassTrimTarget && bypassMix == bypassTarget;
    if (! mixRests)
    {
        ramp (abTrim, abTrimTarget, abTrims.data());
        ramp (bypassTrim, bypassTrimTarget, bypassTrims.data());
        ramp (bypassMix, bypassTarget, bypassMixes.data());
    }

    // The eight-lane mix writes the tap's signals too: the tap's own loop then starts where it ended.
    std::array<float, frameLength> tapDry, tapOut;
    float outputPeak = 0.0f;
    int nonFinite = 0, done = 0;
   #if defined (__x86_64__)
    if (restingPaths && __builtin_cpu_supports ("avx"))
    {
        if (mixRests)
            done = mixAvx<true> (limitedL.data(), limitedR.data(), dl, dr, &abTrim, &bypassTrim, &bypassMix, mixedL,
                                 mixedR, tapDry.data(), tapOut.data(), n, nonFinite, outputPeak);
        else
            done = mixAvx<false> (limitedL.data(), limitedR.data(), dl, dr, abTrims.data(), bypassTrims.data(),
                                  bypassMixes.data(), mixedL, mixedR, tapDry.data(), tapOut.data(), n, nonFinite,
                                  outputPeak);
    }
   #endif
    // Marks where the eight-lane mix ended, because done moves on in the next loop while the tap
    // arrays are filled only up to here. With n = 31 this is 24: the four-lane mix takes done to
    // 28, and the tap loops go back to 24.
    const auto tapped = done;
   #if defined (__SSE2__)
    // Four samples a step, each lane the same float operations as the loop below.
    {
        const auto one = _mm_set1_ps (1.0f), largest = _mm_set1_ps (std::numeric_limits<float>::max());
        const auto magnitude = _mm_castsi128_ps (_mm_set1_epi32 (0x7fffffff));
        const auto low = _mm_set1_ps (-jv::Limiter::ceiling), high = _mm_set1_ps (jv::Limiter::ceiling);
        auto finite = [&] (__m128 v) { return _mm_cmple_ps (_mm_and_ps (v, magnitude), largest); };
        // The loop is written once and given a source for the three smoothers: either constants
        // set up beforehand or loads from the ramped arrays.
        auto mixAll = [&] (auto trimsAt)
        {
            for (; done + 4 <= n; done += 4)
            {
                __m128 a, t, m;
                trimsAt (done, a, t, m);
                const auto wet = _mm_sub_ps (one, m);
                const auto left = _mm_add_ps (_mm_mul_ps (_mm_mul_ps (_mm_loadu_ps (limitedL.data() + done), a), wet),
                                              _mm_mul_ps (_mm_mul_ps (_mm_loadu_ps (dl + done), t), m));
                const auto right = _mm_add_ps (_mm_mul_ps (_mm_mul_ps (_mm_loadu_ps (limitedR.data() + done), a), wet),
                                               _mm_mul_ps (_mm_mul_ps (_mm_loadu_ps (dr + done), t), m));
                const auto good = _mm_and_ps (finite (left), finite (right));
                nonFinite |= _mm_movemask_ps (good) != 0xf ? 1 : 0;
                // std::clamp's max then min, operands in the order that keeps its choices.
                _mm_storeu_ps (mixedL + done, _mm_and_ps (good, _mm_min_ps (high, _mm_max_ps (low, left))));
                _mm_storeu_ps (mixedR + done, _mm_and_ps (good, _mm_min_ps (high, _mm_max_ps (low, right))));
            }
        };
        if (mixRests)
        {
            const auto a = _mm_set1_ps (abTrim), t = _mm_set1_ps (bypassTrim), m = _mm_set1_ps (bypassMix);
            mixAll ([a, t, m] (int, __m128& at, __m128& tt, __m128& mt) { at = a; tt = t; mt = m; });
        }
        else
            mixAll ([&] (int i, __m128& a, __m128& t, __m128& m)
            {
                a = _mm_loadu_ps (abTrims.data() + i);
                t = _mm_loadu_ps (bypassTrims.data() + i);
                m = _mm_loadu_ps (bypassMixes.data() + i);
            });
    }
   #endif
    for (int i = done; i < n; ++i)
    {
        const auto l = limitedL[(size_t) i], r = limitedR[(size_t) i];
        const auto a = mixRests ? abTrim : abTrims[(size_t) i];
        const auto t = mixRests ? bypassTrim : bypassTrims[(size_t) i];
        const auto m = mixRests ? bypassMix : bypassMixes[(size_t) i];
        // The bypass value m fades between the trimmed wet and dry signals. With l = 0.8, a = 0.5,
        // m = 0.25, a dry sample of 0.4 and t = 1, the result is 0.3 + 0.1 = 0.4.
        auto left = l * a * (1.0f - m) + dl[i] * t * m;
        auto right = r * a * (1.0f - m) + dr[i] * t * m;
        const auto bad = ! std::isfinite (left) || ! std::isfinite (right);
        nonFinite |= bad ? 1 : 0;
        // The dry side of the bypass is the input itself, up to 64 after sanitising: hold it to the
        // ceiling too, so no input ever leaves louder than the limited path.
        mixedL[i] = bad ? 0.0f : std::clamp (left, -jv::Limiter::ceiling, jv::Limiter::ceiling);
        mixedR[i] = bad ? 0.0f : std::clamp (right, -jv::Limiter::ceiling, jv::Limiter::ceiling);
    }

    // Every mixed sample is finite, so the peak is the same in any order.
    done = tapped;
   #if defined (__SSE2__)
    {
        const auto half = _mm_set1_ps (0.5f);
        const auto magnitude = _mm_castsi128_ps (_mm_set1_epi32 (0x7fffffff));
        auto peaks = _mm_setzero_ps();
        for (; done + 4 <= n; done += 4)
        {
            const auto left = _mm_loadu_ps (mixedL + done), right = _mm_loadu_ps (mixedR + done);
            const auto dryLeft = _mm_loadu_ps (dl + done), dryRight = _mm_loadu_ps (dr + done);
            _mm_storeu_ps (tapDry.data() + done, _mm_mul_ps (_mm_add_ps (dryLeft, dryRight), half));
            _mm_storeu_ps (tapOut.data() + done, _mm_mul_ps (_mm_add_ps (left, right), half));
            peaks = _mm_max_ps (peaks, _mm_max_ps (_mm_and_ps (left, magnitude), _mm_and_ps (right, magnitude)));
        }
        alignas (16) float lanes[4];
        _mm_store_ps (lanes, peaks);
        outputPeak = std::max (outputPeak, std::max (std::max (lanes[0], lanes[1]), std::max (lanes[2], lanes[3])));
    }
   #endif
    for (int i = done; i < n; ++i)
    {
        const auto left = mixedL[i], right = mixedR[i];
        tapDry[(size_t) i] = (dl[i] + dr[i]) * 0.5f;
        tapOut[(size_t) i] = (left + right) * 0.5f;
        outputPeak = std::max ({ outputPeak, std::abs (left), std::abs (right) });
    }
    // The dry tap comes from the delayed dry signal, so the scope gets input and output aligned in
    // time.
    scopeTap.write (tapDry.data(), tapOut.data(), n);
    // A mono output is the half-sum already made for the tap. Both halves are within the ceiling,
    // so their mean is too.
    if (outR == nullptr)
        std::copy (tapOut.begin(), tapOut.begin() + n, outL);
    abTrimCurrent = abTrim;
    bypassTrimCurrent = bypassTrim;
    bypassCurrent = bypassMix;
    // The flag is only ever lowered here, so a false set earlier in the chunk is not undone.
    if (nonFinite != 0)
        chunkAllFinite = false;

    if (metering)
    {
        auto listening = analyzer.listening();
        // The follower is passed on by address, so it has to live until pushThree returns.
        auto follower = expander.follower();
        const jv::KMeter::Beside brightness { listening.filter, mono.data(), listening.squares, listening.filtered,
                                              envelopeBeside ? &follower : nullptr };
        // The meters take the limited signal and the delayed dry signal before either trim is
        // applied. If they measured the trimmed mix, each trim would change the reading it is
        // computed from. Just the meter of the side being heard is fed; the other side keeps its
        // last reading for comparison.
        jv::KMeter::pushThree (meters[processedPath], limitedL.data(), limitedR.data(), meters[dryPath], dl,
                               dr, meters[(size_t) side], limitedL.data(), limitedR.data(), n, secondsPerSample,
                               listenBeside ? &brightness : nullptr);
    }

    // The fall is per chunk and not per second: a peak of 1.0 reads 0.995 after one silent chunk
    // and takes about 138 chunks to halve, so shorter chunks make the meter fall faster.
    inputMeter.store (std::max (inputMeter.load (std::memory_order_relaxed) * 0.995f, inputPeak), std::memory_order_relaxed);
    outputMeter.store (std::max (outputMeter.load (std::memory_order_relaxed) * 0.995f, outputPeak), std::memory_order_relaxed);

    float* outs[] = { outL, outR };
    // The guard comes last and works on the host's buffer itself, so the scope and the output peak
    // show the mix before the guard has touched it. It is told whether the chunk had non-finite
    // samples, which the mix has already replaced with 0.
    guard.process (outs, outR != nullptr ? 2 : 1, n, chunkAllFinite);
}
