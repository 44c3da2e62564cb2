// The audio path outside the rack: control frames, input and output stages, meters and hand-offs.
#include "PluginProcessor.h"

#if defined (__SSE2__)
 #include <emmintrin.h>
#endif


#include <cmath>
#include <mutex>

namespace
{
// Slightly above -55 dB, so the exact comparison in dB still decides at the edge.
const float expanderThreshold = std::pow (10.0f, -54.9f / 20.0f);
constexpr double pi = 3.14159265358979323846;

JovrinProcessor::KMeter::Biquad highShelf (double sampleRate, double hz, double db)
{
    const auto w = 2.0 * pi * std::min (0.45 * sampleRate, hz) / sampleRate;
    const auto a = std::pow (10.0, db / 40.0);
    const auto cw = std::cos (w), alpha = std::sin (w) / std::sqrt (2.0);
    const auto sa = 2.0 * std::sqrt (a) * alpha;
    const auto b0 = a * ((a + 1) + (a - 1) * cw + sa);
    const auto b1 = -2 * a * ((a - 1) + (a + 1) * cw);
    const auto b2 = a * ((a + 1) + (a - 1) * cw - sa);
    const auto a0 = (a + 1) - (a - 1) * cw + sa;
    const auto a1 = 2 * ((a - 1) - (a + 1) * cw);
    const auto a2 = (a + 1) - (a - 1) * cw - sa;
    return { (float) (b0 / a0), (float) (b1 / a0), (float) (b2 / a0), (float) (a1 / a0), (float) (a2 / a0) };
}

JovrinProcessor::KMeter::Biquad highPass (double sampleRate, double hz)
{
    const auto w = 2.0 * pi * std::min (0.45 * sampleRate, hz) / sampleRate;
    const auto cw = std::cos (w), alpha = std::sin (w);
    const auto a0 = 1 + alpha;
    return { (float) ((1 + cw) / 2 / a0), (float) (-(1 + cw) / a0), (float) ((1 + cw) / 2 / a0),
             (float) (-2 * cw / a0), (float) ((1 - alpha) / a0) };
}

float sanitiseInput (float v) noexcept
{
    return std::isfinite (v) ? std::clamp (v, -64.0f, 64.0f) : 0.0f;
}
} // namespace

//==============================================================================
void JovrinProcessor::KMeter::prepare (double sampleRate) noexcept
{
    shelfLeft = shelfRight = highShelf (sampleRate, 1681.0, 4.0);
    highPassLeft = highPassRight = highPass (sampleRate, 38.0);
    coefficient = std::exp (-1.0 / (3.0 * sampleRate));
    meanSquare = 0.0;
    validTime = 0.0;
}

void JovrinProcessor::KMeter::push (const float* left, const float* right, int n, double secondsPerSample) noexcept
{
    auto ms = meanSquare, valid = validTime;
    const auto c = coefficient;
   #if defined (__SSE2__)
    // Left and right run as two lanes of one register: the same float operations in the same order.
    struct Lanes
    {
        __m128 b0, b1, b2, a1, a2, z1, z2;
        Lanes (const Biquad& l, const Biquad& r) noexcept
            : b0 (_mm_setr_ps (l.b0, r.b0, 0, 0)), b1 (_mm_setr_ps (l.b1, r.b1, 0, 0)), b2 (_mm_setr_ps (l.b2, r.b2, 0, 0)),
              a1 (_mm_setr_ps (l.a1, r.a1, 0, 0)), a2 (_mm_setr_ps (l.a2, r.a2, 0, 0)),
              z1 (_mm_setr_ps (l.s1, r.s1, 0, 0)), z2 (_mm_setr_ps (l.s2, r.s2, 0, 0)) {}
        __m128 process (__m128 x) noexcept
        {
            const auto y = _mm_add_ps (_mm_mul_ps (b0, x), z1);
            z1 = _mm_add_ps (_mm_sub_ps (_mm_mul_ps (b1, x), _mm_mul_ps (a1, y)), z2);
            z2 = _mm_sub_ps (_mm_mul_ps (b2, x), _mm_mul_ps (a2, y));
            return y;
        }
        void store (Biquad& l, Biquad& r) const noexcept
        {
            alignas (16) float s1[4], s2[4];
            _mm_store_ps (s1, z1);
            _mm_store_ps (s2, z2);
            l.s1 = s1[0]; r.s1 = s1[1];
            l.s2 = s2[0]; r.s2 = s2[1];
        }
    };
    Lanes shelf (shelfLeft, shelfRight), highPass (highPassLeft, highPassRight);
    for (int i = 0; i < n; ++i)
    {
        const auto y = highPass.process (shelf.process (_mm_setr_ps (left[i], right[i], 0, 0)));
        const auto l = _mm_cvtss_f32 (y);
        const auto r = _mm_cvtss_f32 (_mm_shuffle_ps (y, y, _MM_SHUFFLE (1, 1, 1, 1)));
   #else
    auto sl = shelfLeft, sr = shelfRight, hl = highPassLeft, hr = highPassRight;
    for (int i = 0; i < n; ++i)
    {
        const auto l = hl.processSample (sl.processSample (left[i]));
        const auto r = hr.processSample (sr.processSample (right[i]));
   #endif
        const auto p = ((double) l * l + (double) r * r) * 0.5;
        if (p > 1e-8)
        {
            ms = p + (ms - p) * c;
            valid += secondsPerSample;
        }
    }
   #if defined (__SSE2__)
    shelf.store (shelfLeft, shelfRight);
    highPass.store (highPassLeft, highPassRight);
   #else
    shelfLeft = sl; shelfRight = sr; highPassLeft = hl; highPassRight = hr;
   #endif
    meanSquare = ms;
    validTime = valid;
}

float JovrinProcessor::KMeter::loudness() const noexcept
{
    if (validTime < 0.75)
        return -100.0f;
    return (float) (10.0 * std::log10 (std::max (meanSquare, 1e-12)) - 0.691);
}

//==============================================================================
void JovrinProcessor::VoiceCapture::write (const float* mono, int n) noexcept
{
    const auto r = request.load (std::memory_order_acquire);
    if (r != seen)
    {
        seen = r;
        count = 0;
        captured.store (0, std::memory_order_release);
        active.store (r, std::memory_order_release);
    }
    if (r == done || buffer.empty())
        return;
    const auto take = std::min (n, (int) buffer.size() - count);
    std::copy (mono, mono + take, buffer.begin() + count);
    count += take;
    captured.store (count, std::memory_order_release);
    if (count >= (int) buffer.size())
    {
        done = r;
        completed.store (r, std::memory_order_release);
    }
}

bool JovrinProcessor::VoiceCapture::start() noexcept
{
    if (wanted.load() <= 0)
        return false;
    request.fetch_add (1);
    return true;
}

bool JovrinProcessor::VoiceCapture::collect (std::vector<float>& out)
{
    const auto c = completed.load (std::memory_order_acquire);
    if (c == taken || c != request.load() || buffer.empty())
        return false;
    out = buffer;
    taken = c;
    return true;
}

//==============================================================================
void JovrinProcessor::prepareToPlay (double newSampleRate, int maximumBlockSize)
{
    const std::lock_guard<Mutex> state (stateMutex);
    const std::lock_guard<Mutex> rack (rackMutex);

    applyMoves (0, true);

    sampleRate = newSampleRate > 0.0 ? newSampleRate : 48000.0;
    blockSize = std::max (frameLength, maximumBlockSize);
    const auto rate = (float) sampleRate;

    expanderAttack = std::exp (-1.0f / (0.001f * rate));
    expanderRelease = std::exp (-1.0f / (0.05f * rate));
    expanderOpen = std::exp (-1.0f / (0.002f * rate));
    expanderClose = std::exp (-1.0f / (0.08f * rate));
    analyzer.prepare (sampleRate, frameLength);
    limiterLookahead = (int) std::lround (0.0015 * sampleRate);
    limiter.prepare (sampleRate, limiterLookahead);
    int drySize = 1;
    while (drySize < limiterLookahead + 131104)
        drySize <<= 1;
    for (auto& ring : dryRing)
        ring.assign ((size_t) drySize, 0.0f);
    dryMask = drySize - 1;
    dryWrite = 0;
    gainCoefficient = std::exp (-1.0f / (0.02f * rate));

    units.forEach ([] (int, int, jv::rack::Unit& u) { u.prepared.store (false); });
    readFrame();
    for (int s = 0; s < numSlots; ++s)
        prepareUnit (s, frame.types[(size_t) s]);
    // Units a scene or comparison side will need are ready before the first recall.
    for (int i = 0; i < numScenes; ++i)
        prepareTypesOf (scenes[i]);
    for (int i = 0; i < 2; ++i)
        prepareTypesOf (comparisons[i]);

    work.setSize (2, frameLength);
    dryWork.setSize (2, frameLength);
    emptyMidi.ensureSize (256);
    for (auto& m : meters)
        m.prepare (sampleRate);

    voiceCapture.buffer.assign ((size_t) (10.0 * sampleRate), 0.0f);
    voiceCapture.wanted.store ((int) voiceCapture.buffer.size());
    const auto r = voiceCapture.request.load();
    voiceCapture.seen = voiceCapture.done = voiceCapture.taken = r;
    voiceCapture.count = 0;
    voiceCapture.captured.store (0);
    voiceCapture.active.store (r);
    voiceCapture.completed.store (r);

    for (int s = 0; s < numSlots; ++s)
    {
        slotStates[(size_t) s].prepare (sampleRate);
        sendDelays[(size_t) s].prepare (jv::rack::numSends + 1, brannoc::rack::SlotState<numControls>::maxLatency);
        sendDelayLatency[(size_t) s] = 0;
    }
    guard.prepare (sampleRate);

    prepared.store (true, std::memory_order_release);
    reset();
    appliedQuality = -1;
    applyQuality ((int) read (raw.quality, 1.0f));
    updateRackLatency (0);
    setLatencySamples (totalLatency());
}

void JovrinProcessor::reset()
{
    expanderEnvelope = 0.0f;
    expanderGain = 1.0f;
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
    sampleCounter = 0;
    firstFrame = true;
    slotResetMask = 0;
    guard.reset();
    latencyState = idle;
    hold = 0;
    clickGuardRequest.store (false);
}

int JovrinProcessor::totalLatency() const noexcept
{
    return totalRackLatency.load() + (appliedQuality == 1 ? limiterLookahead : 0);
}

void JovrinProcessor::applyQuality (int quality) noexcept
{
    const auto q = quality > 0 ? 1 : 0;
    appliedQuality = requestedQuality = q;
    limiter.setLookahead (q == 1 ? limiterLookahead : 0);
    pendingReportedLatency.store (totalRackLatency.load() + (q == 1 ? limiterLookahead : 0));
    deferredWork.store (true);
}

//==============================================================================
void JovrinProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    const juce::ScopedNoDenormals noDenormals;
    midi.clear();

    const auto numIn = std::min (getTotalNumInputChannels(), buffer.getNumChannels());
    const auto numOut = std::min (getTotalNumOutputChannels(), buffer.getNumChannels());
    const auto numSamples = buffer.getNumSamples();
    if (numIn <= 0 || numOut <= 0 || numSamples <= 0 || ! prepared.load (std::memory_order_acquire))
    {
        if (! buffer.hasBeenCleared())
            buffer.clear();
        return;
    }

    if (auto* head = getPlayHead())
        if (const auto position = head->getPosition())
            if (const auto bpm = position->getBpm())
                tempo = *bpm;

    const auto inRight = numIn >= 2 ? 1 : 0;
    const auto outRight = numOut >= 2 ? 1 : -1;
    buffer.setNotClear();

    for (int done = 0; done < numSamples;)
    {
        const auto position = (int) (sampleCounter % frameLength);
        if (position == 0)
            computeFrame();

        const auto n = std::min (frameLength - position, numSamples - done);
        processChunk (buffer, done, n, inRight, outRight);

        sampleCounter += n;
        done += n;
        if (sampleCounter % frameLength == 0 && analyzer.samplesSinceAnalysis() > 0)
            analyzer.analyseFrame (frameControls.expression);
    }

    for (int ch = 2; ch < buffer.getNumChannels(); ++ch)
        buffer.clear (ch, 0, numSamples);
}

void JovrinProcessor::computeFrame() noexcept
{
    readFrame();

    if (clickGuardRequest.exchange (false))
        guard.startContinuation();

    requestedQuality = (int) read (raw.quality, 1.0f) > 0 ? 1 : 0;

    for (int s = 0; s < numSlots; ++s)
        if ((slotResetMask >> s) & 1u)
            resetSlot (s);
    slotResetMask = 0;

    if (publishedVersion.load (std::memory_order_acquire) != audioArchVersion && archLock.tryEnter())
    {
        audioArch = publishedArch;
        audioArchVersion = publishedVersion.load (std::memory_order_relaxed);
        archLock.exit();
    }

    const auto snap = snapRequest.exchange (false) || firstFrame;
    const auto c = snap ? 0.0f : std::exp (-(float) frameLength / (0.04f * (float) sampleRate));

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
    jv::smoothKnobs (smoothedKnobs, fc.knobs, c);

    const jv::Delivery delivery { analyzer.padX(), analyzer.padY(), analyzer.onset(), analyzer.held(), analyzer.whisper() };
    const auto result = jv::computeFrame (audioArch, morphList, smoothedKnobs, fc, delivery);
    for (int k = 0; k < jv::numKnobs; ++k)
        effectiveKnobs[(size_t) k].store (result.effective[(size_t) k], std::memory_order_relaxed);

    if (! firstFrame && result.modes != stageContext.modes)
        guard.startContinuation();

    const auto key = (int) read (raw.key, 9.0f);
    const auto scale = (int) read (raw.scale);
    std::array<jv::BusSettings, jv::numBuses> buses;
    readBuses (buses);
    jv::rack::fillFrame (stageContext, result.settings, result.modes, key, scale, tempo, buses, analyzer.activity());
    tailEstimate.store (jv::rack::tailEstimate (stageContext.space), std::memory_order_relaxed);

    inGainTarget = std::pow (10.0f, read (raw.inGain) / 20.0f);
    outGainTarget = std::pow (10.0f, read (raw.outGain) / 20.0f);
    bypassTarget = read (raw.bypass) > 0.5f ? 1.0f : 0.0f;

    updateTrims();

    if (snap)
    {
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

    updateRackLatency (frameLength);
}

void JovrinProcessor::updateTrims() noexcept
{
    const auto matching = read (raw.abMatch) > 0.5f;
    const auto a = meters[0].loudness(), b = meters[1].loudness();
    const auto dry = meters[2].loudness(), processed = meters[3].loudness();

    abTrimDb = 0.0f;
    if (matching && a > -90.0f && b > -90.0f)
        abTrimDb = std::clamp (std::min (a, b) - (abSide.load (std::memory_order_relaxed) == 1 ? b : a), -12.0f, 0.0f);
    auto bypassTrimDb = 0.0f;
    if (matching && dry > -90.0f && processed > -90.0f)
        bypassTrimDb = std::clamp (processed - dry, -12.0f, 0.0f);

    abTrimTarget = std::pow (10.0f, abTrimDb / 20.0f);
    bypassTrimTarget = std::pow (10.0f, bypassTrimDb / 20.0f);
}

void JovrinProcessor::readBuses (std::array<jv::BusSettings, jv::numBuses>& out) const noexcept
{
    for (int b = 0; b < jv::numBuses; ++b)
    {
        const auto& r = raw.buses[(size_t) b];
        auto& s = out[(size_t) b];
        s.level = read (r[0]);
        s.pan = read (r[1]);
        s.width = read (r[2], 1.0f);
        s.mute = read (r[3]) > 0.5f;
        s.solo = read (r[4]) > 0.5f;
        s.lowcut = read (r[5], 20.0f);
        s.highcut = read (r[6], 20000.0f);
        s.drive = read (r[7]);
        s.comp = read (r[8]);
        s.rsend = read (r[9]);
        s.dsend = read (r[10]);
        s.asend = read (r[11]);
    }
}

void JovrinProcessor::publishTelemetry (const jv::EngineSettings& settings) noexcept
{
    Telemetry::Words w {};
    for (int i = 0; i < jv::numEngineSettings; ++i)
        w[(size_t) i] = Telemetry::fromFloat (settings[(size_t) i]);
    const float delivery[] = { analyzer.activity(), analyzer.rawTargetY(), analyzer.rawTargetX(),
                               analyzer.onset(), analyzer.held(), analyzer.whisper() };
    for (int i = 0; i < 6; ++i)
        w[(size_t) (54 + i)] = Telemetry::fromFloat (delivery[i]);
    w[60] = Telemetry::fromFloat (meters[0].loudness());
    w[61] = Telemetry::fromFloat (meters[1].loudness());
    w[62] = Telemetry::fromFloat (abTrimDb);
    const auto note = stageContext.detectedNote >= 0 ? stageContext.detectedNote
                                                     : (analyzer.pitchValid() ? analyzer.currentNote() : -1);
    w[63] = Telemetry::fromInt (note);
    w[64] = Telemetry::fromInt (stageContext.throwCount);
    for (int i = 0; i < 8; ++i)
        w[(size_t) (65 + i)] = Telemetry::fromInt (stageContext.voiceNotes[(size_t) i]);
    telemetry.publish (w);
}

void JovrinProcessor::processChunk (juce::AudioBuffer<float>& buffer, int start, int n, int inRight, int outRight) noexcept
{
    const auto frameStart = sampleCounter % frameLength == 0;
    chunkAllFinite = true;

    auto* inL = buffer.getReadPointer (0, start);
    auto* inR = buffer.getReadPointer (inRight, start);
    std::array<float, frameLength> dryL, dryR, mono {};   // dry: only the first n are used

    float inputPeak = 0.0f;
    for (int i = 0; i < n; ++i)
    {
        const auto x = sanitiseInput (inL[i]);
        const auto y = sanitiseInput (inR[i]);
        dryL[(size_t) i] = x;
        dryR[(size_t) i] = y;
        inGainCurrent = (inGainCurrent - inGainTarget) * gainCoefficient + inGainTarget;
        const auto m = (x + y) * 0.5f * inGainCurrent;
        analyzer.feed (m);
        inputPeak = std::max (inputPeak, std::abs (m));
        mono[(size_t) i] = m;
    }

    voiceCapture.write (mono.data(), n);

    for (int i = 0; i < n; ++i)
    {
        const auto a = std::abs (mono[(size_t) i]);
        expanderEnvelope = a + (expanderEnvelope - a) * (a <= expanderEnvelope ? expanderRelease : expanderAttack);
        // One dB down for every dB below -55, at most 30: keeps the noise between phrases out of the chain.
        auto wanted = 1.0f;
        if (expanderEnvelope < expanderThreshold)
        {
            const auto level = 20.0f * std::log10 (std::max (1e-9f, expanderEnvelope));
            if (level < -55.0f)
                wanted = std::pow (10.0f, std::max (level + 55.0f, -30.0f) / 20.0f);
        }
        expanderGain = wanted + (expanderGain - wanted) * (expanderGain > wanted ? expanderClose : expanderOpen);
        mono[(size_t) i] *= expanderGain;
    }

    auto* workL = work.getWritePointer (0);
    auto* workR = work.getWritePointer (1);
    std::copy (mono.begin(), mono.begin() + n, workL);
    std::copy (mono.begin(), mono.begin() + n, workR);
    processRack (n, frameStart);

    auto toward = [this] (float& current, float target)
    {
        const auto next = (current - target) * gainCoefficient + target;
        current = next == current ? target : next;
    };

    const auto delay = totalLatency();
    const auto secondsPerSample = 1.0 / sampleRate;
    const auto side = abSide.load (std::memory_order_relaxed) == 1 ? 1 : 0;
    auto* outL = buffer.getWritePointer (0, start);
    auto* outR = outRight >= 0 ? buffer.getWritePointer (outRight, start) : nullptr;

    // Smoothers and ring positions in locals: every float store in the loops below could otherwise
    // alias them and force a reload per sample.
    std::array<float, frameLength> limitedL, limitedR, delayedL, delayedR;
    auto outGain = outGainCurrent;
    for (int i = 0; i < n; ++i)
    {
        outGain = (outGain - outGainTarget) * gainCoefficient + outGainTarget;
        limitedL[(size_t) i] = workL[i] * outGain;
        limitedR[(size_t) i] = workR[i] * outGain;
    }
    outGainCurrent = outGain;
    limiter.process (limitedL.data(), limitedR.data(), n);

    auto* ringL = dryRing[0].data();
    auto* ringR = dryRing[1].data();
    auto write = dryWrite;
    for (int i = 0; i < n; ++i)
    {
        ringL[write] = dryL[(size_t) i];
        ringR[write] = dryR[(size_t) i];
        const auto back = (write - delay) & dryMask;
        delayedL[(size_t) i] = ringL[back];
        delayedR[(size_t) i] = ringR[back];
        write = (write + 1) & dryMask;
    }
    dryWrite = write;

    auto abTrim = abTrimCurrent, bypassTrim = bypassTrimCurrent, bypassMix = bypassCurrent;
    auto allFinite = true;
    float outputPeak = 0.0f;
    for (int i = 0; i < n; ++i)
    {
        const auto l = limitedL[(size_t) i], r = limitedR[(size_t) i];
        const auto dl = delayedL[(size_t) i], dr = delayedR[(size_t) i];
        toward (abTrim, abTrimTarget);
        toward (bypassTrim, bypassTrimTarget);
        toward (bypassMix, bypassTarget);
        auto left = l * abTrim * (1.0f - bypassMix) + dl * bypassTrim * bypassMix;
        auto right = r * abTrim * (1.0f - bypassMix) + dr * bypassTrim * bypassMix;
        if (! std::isfinite (left) || ! std::isfinite (right))
        {
            left = right = 0.0f;
            allFinite = false;
        }
        // The dry side of the bypass is the input itself, up to 64 after sanitising: hold it to the
        // ceiling too, so no input ever leaves louder than the limited path.
        left = std::clamp (left, -jv::Limiter::ceiling, jv::Limiter::ceiling);
        right = std::clamp (right, -jv::Limiter::ceiling, jv::Limiter::ceiling);

        scopeTap.write ((dl + dr) * 0.5f, (left + right) * 0.5f);
        outputPeak = std::max ({ outputPeak, std::abs (left), std::abs (right) });
        if (outR != nullptr)
        {
            outL[i] = left;
            outR[i] = right;
        }
        else
            outL[i] = (left + right) * 0.5f;
    }
    abTrimCurrent = abTrim;
    bypassTrimCurrent = bypassTrim;
    bypassCurrent = bypassMix;
    if (! allFinite)
        chunkAllFinite = false;

    if (bypassTarget < 1.0f)
    {
        meters[3].push (limitedL.data(), limitedR.data(), n, secondsPerSample);
        meters[2].push (delayedL.data(), delayedR.data(), n, secondsPerSample);
        meters[(size_t) side].push (limitedL.data(), limitedR.data(), n, secondsPerSample);
    }

    inputMeter.store (std::max (inputMeter.load (std::memory_order_relaxed) * 0.995f, inputPeak), std::memory_order_relaxed);
    outputMeter.store (std::max (outputMeter.load (std::memory_order_relaxed) * 0.995f, outputPeak), std::memory_order_relaxed);

    float* outs[] = { outL, outR };
    guard.process (outs, outR != nullptr ? 2 : 1, n, chunkAllFinite);
}
