/*
 * Colours a mono block in place: a delayed dry copy is set aside while the signal is crushed,
 * shaped at twice the rate, cleared of DC and scaled to the dry level, then the two are blended
 * and tilted by a pair of shelves. prepare has to come before process, because it measures the
 * delay and sizes the ring that holds the dry copy. Filters, envelopes, ring and crusher keep
 * their state between blocks, so consecutive blocks join without a seam until reset clears them.
 * The rack unit at the end only translates the stage context into Settings.
 */
#include "JvRackTexture.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace jv
{
void Crusher::process (float* x, int n, float amount) noexcept
{
    // The negated test also sends NaN out here, before it can reach the conversion to int below.
    if (! (amount > 0.001f))
        return;

    // An amount of 0.5 gives 2^10 * 0.5 = 512 steps per unit and a hold of trunc(3.5) = 3, so one
    // input sample in four is taken and lasts four samples.
    const auto steps = std::exp2 (16.0f - 12.0f * amount) * 0.5f;
    const auto hold = (int) (amount * 7.0f);
    for (int i = 0; i < n; ++i)
    {
        if (counter <= 0)
        {
            held = std::round (x[i] * steps) / steps;
            counter = hold;
        }
        else
        {
            --counter;
        }
        x[i] = held;
    }
}

void TextureProcessor::prepare (double newSampleRate) noexcept
{
    using K = CookbookBiquad::Kind;
    sampleRate = newSampleRate > 0.0 ? newSampleRate : 48000.0;

    oversampler.prepare (1, maxBlock, false);
    latencySamples = (int) std::lround (oversampler.getLatencyInSamples());

    // The dry path waits for the wet path, so the blend never combs.
    auto size = 1;
    // The size is a power of two so that a mask can wrap the read index, even when it is negative:
    // a latency of 20 needs 88 and gets 128, with mask 127.
    while (size < latencySamples + 68)
        size <<= 1;
    dryRing.assign ((size_t) size, 0.0f);
    dryMask = size - 1;

    const auto upRate = 2.0 * sampleRate;
    preEmphasis.design (K::peaking, upRate, 1500.0, 0.7, 6.0);
    deEmphasis.design (K::peaking, upRate, 1500.0, 0.7, -6.0);
    dcBlocker.design (K::highPass, sampleRate, 15.0, 0.7071);
    designWarmth();

    dryAttack = dryRelease = wetAttack = wetRelease = onePoleCoefficient (0.3, sampleRate);
    reset();
}

namespace
{
bool sameBits (float a, float b) noexcept { return std::memcmp (&a, &b, sizeof a) == 0; }

// With y = x, the feedback terms cancel the feedforward ones only if b1 equals a1 and b2 equals a2
// to the bit. Identical infinities or NaNs would pass the bit comparison too, yet never cancel,
// hence the finite checks.
bool passesAtRest (const CookbookBiquad& f) noexcept
{
    return f.b0 == 1.0f && sameBits (f.b1, f.a1) && sameBits (f.b2, f.a2) && std::isfinite (f.b1) && std::isfinite (f.b2);
}
} // namespace

bool TextureProcessor::restsAtZero (const CookbookBiquad& f) noexcept
{
    return sameBits (f.s1, 0.0f) && sameBits (f.s2, 0.0f);
}

void TextureProcessor::designWarmth() noexcept
{
    // A warmth of +5 dB lifts the lows by 3 dB and cuts the highs by 5 dB; a negative one tilts
    // the other way.
    warmthLow.design (CookbookBiquad::Kind::lowShelf, sampleRate, 250.0, 1.0, 0.6 * cachedWarmth);
    warmthHigh.design (CookbookBiquad::Kind::highShelf, sampleRate, 4500.0, 1.0, -cachedWarmth);
    warmthPasses = passesAtRest (warmthLow) && passesAtRest (warmthHigh);
}

void TextureProcessor::reset() noexcept
{
    oversampler.reset();
    std::fill (dryRing.begin(), dryRing.end(), 0.0f);
    dryWrite = 0;
    for (auto* b : { &preEmphasis, &deEmphasis, &dcBlocker, &warmthLow, &warmthHigh })
        b->clear();
    dryEnv = wetEnv = 0.0f;
    crusher.reset();
}

void TextureProcessor::apply (const Settings& s) noexcept
{
    // The comparison is with the value last designed, not the last one received, so a slow drift
    // in tiny steps still adds up to a redesign.
    if (std::abs (s.warmthDb - cachedWarmth) > 0.01f)
    {
        cachedWarmth = s.warmthDb;
        designWarmth();
    }
    mode = s.mode;
    // Clean stays clean: its drive stops at 6 dB.
    driveGain = std::pow (10.0f, 0.05f * (mode == clean ? std::min (s.driveDb, 6.0f) : s.driveDb));
    satMix = std::clamp (s.mix, 0.0f, 1.0f);
    // Digital is never without crushing: its floor of 0.3 holds each value for trunc(2.1) = 2
    // extra samples. The upper clamp limits the hold to 7.
    loFi = std::clamp (mode == digital ? std::max (s.loFi, 0.3f) : s.loFi, 0.0f, 1.0f);
}

void TextureProcessor::process (float* p, int n) noexcept
{
    n = std::min (n, maxBlock);
    if (n < 1 || dryRing.empty())
        return;

    float dry[maxBlock];
    for (int i = 0; i < n; ++i)
    {
        // Writing before reading lets a latency of 0 return the current sample. The copy is taken
        // ahead of the crusher, so the dry side stays uncrushed.
        dryRing[(size_t) dryWrite] = p[i];
        dry[i] = dryRing[(size_t) ((dryWrite - latencySamples) & dryMask)];
        dryWrite = (dryWrite + 1) & dryMask;
    }

    crusher.process (p, n, loFi);

    oversampler.processUp (&p, n);
    auto* s = oversampler.upsampled (0);
    const auto upCount = n * oversampler.factor;
    if (baselineLoops)
        return processInOrder (s, upCount, dry, p, n);

    // The filters run on copies, which the compiler keeps in registers: stores to the block could
    // alias the members. Grit starts from the emphasis pair's state, so it runs in every mode.
    {
        auto pre = preEmphasis, de = deEmphasis;
        const auto drive = driveGain;
        auto emphasis = [&pre, &de, drive] (float v) noexcept
        {
            const auto e = std::clamp (pre.processSample (v) * drive, -1.5f, 1.5f);
            // The cubic meets the clamp smoothly: at 1.5 it gives 1.5 - 0.5 = 1 with a slope of
            // zero, so the output flattens at 1 without a corner.
            return de.processSample (e - 0.14814815f * e * e * e);
        };
        if (mode == grit)
            for (int i = 0; i < upCount; ++i)
                s[i] = emphasis (s[i]);
        else if (mode == analog)
            for (int i = 0; i < upCount; ++i)
            {
                const auto v = s[i];
                emphasis (v);
                // The 0.25 offset makes the curve lopsided, which adds even harmonics. Subtracting
                // tanh(0.25) brings silence back to about 0, and the DC blocker takes out the
                // shift that depends on the signal.
                s[i] = std::tanh (v * drive + 0.25f) - 0.244919f;
            }
        else
            for (int i = 0; i < upCount; ++i)
            {
                const auto v = s[i];
                emphasis (v);
                s[i] = std::tanh (v * drive);
            }
        preEmphasis.s1 = pre.s1; preEmphasis.s2 = pre.s2;
        deEmphasis.s1 = de.s1; deEmphasis.s2 = de.s2;
    }
    oversampler.processDown (&p, n);

    auto dc = dcBlocker;
    auto dryE = dryEnv, wetE = wetEnv;
    const auto dA = dryAttack, dR = dryRelease, wA = wetAttack, wR = wetRelease, blend = satMix;
    // The shelves take a pass of their own, so neither loop runs out of registers.
    auto normal = true;
    for (int i = 0; i < n; ++i)
    {
        const auto w = dc.processSample (p[i]);
        const auto u = dry[i];
        const auto au = std::abs (u), aw = std::abs (w);
        dryE = (dryE - au) * (dryE < au ? dA : dR) + au;
        wetE = (wetE - aw) * (wetE < aw ? wA : wR) + aw;
        // Dry at 0.2 against wet at 0.4 gives a gain of 0.5, while 0.2 against 0.01 would give 20
        // and stops at 4. A wet level near zero uses 1 instead of dividing by it.
        const auto k = wetE > 1.0e-6f ? std::clamp (dryE / wetE, 0.25f, 4.0f) : 1.0f;
        const auto y = (w * k - u) * blend + u;
        const auto size = std::abs (y);
        // One failing sample sends the whole block through the shelves. NaN fails both
        // comparisons, so it goes that way as well.
        normal &= (size >= std::numeric_limits<float>::min()) & (size <= 1.0e30f);
        p[i] = y;
    }
    dcBlocker.s1 = dc.s1; dcBlocker.s2 = dc.s2;
    dryEnv = dryE;
    wetEnv = wetE;

    // Flat shelves resting at +0 hand every normal sample back as it is and stay at +0 (b0 = 1,
    // b1 = a1, b2 = a2): b0 x + 0 is x, and b1 x - a1 x is +0. Zeros, denormals (under DAZ) and
    // sums that could overflow take the filters.
    if (warmthPasses && normal && restsAtZero (warmthLow) && restsAtZero (warmthHigh))
        return;
    auto low = warmthLow, high = warmthHigh;
    for (int i = 0; i < n; ++i)
        p[i] = high.processSample (low.processSample (p[i]));
    warmthLow.s1 = low.s1; warmthLow.s2 = low.s2;
    warmthHigh.s1 = high.s1; warmthHigh.s2 = high.s2;
}

// Takes over from process once the block is upsampled, with the same arithmetic but the filter
// states updated in the members. A change to the curves or the level match in one route has to be
// made in the other too.
void TextureProcessor::processInOrder (float* s, int upCount, const float* dry, float* p, int n) noexcept
{
    for (int i = 0; i < upCount; ++i)
    {
        const auto v = s[i];
        auto e = std::clamp (preEmphasis.processSample (v) * driveGain, -1.5f, 1.5f);
        const auto g = deEmphasis.processSample (e - 0.14814815f * e * e * e);
        if (mode == grit)
            s[i] = g;
        else if (mode == analog)
            s[i] = std::tanh (v * driveGain + 0.25f) - 0.244919f;
        else
            s[i] = std::tanh (v * driveGain);
    }
    oversampler.processDown (&p, n);

    for (int i = 0; i < n; ++i)
    {
        const auto w = dcBlocker.processSample (p[i]);
        const auto u = dry[i];
        const auto au = std::abs (u), aw = std::abs (w);
        dryEnv = (dryEnv - au) * (dryEnv < au ? dryAttack : dryRelease) + au;
        wetEnv = (wetEnv - aw) * (wetEnv < aw ? wetAttack : wetRelease) + aw;
        const auto k = wetEnv > 1.0e-6f ? std::clamp (dryEnv / wetEnv, 0.25f, 4.0f) : 1.0f;
        const auto y = (w * k - u) * satMix + u;
        p[i] = warmthHigh.processSample (warmthLow.processSample (y));
    }
}
} // namespace jv

namespace jv::rack
{
// Values pass on as they are; apply limits mix and Lo-Fi. A mode other than analog or grit gets
// the plain tanh curve.
TextureProcessor::Settings TextureUnit::settingsFrom (const StageContext& context) const
{
    const auto& s = context.settings;
    TextureProcessor::Settings v;
    v.driveDb = s[EP::Drive];
    v.mix = s[EP::SatMix];
    v.loFi = s[EP::LoFi];
    v.warmthDb = s[EP::Warmth];
    v.mode = context.modes[knob::texture];
    return v;
}
} // namespace jv::rack
