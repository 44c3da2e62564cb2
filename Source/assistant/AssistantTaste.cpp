/*
 * Learns from A/B choices which way the user leans, and turns that into a plan for the knobs and
 * modes. A choice passes from two snapshots through a fingerprint check into a model reloaded from
 * disk, is blended in and written back, all of the file work under one lock. Planning reads such a
 * model and fills a Builder with small knob nudges and winning modes. The same two thresholds
 * decide what the summary says and what the plan does, so the text and the changes agree. NaN
 * marks an absent value throughout.
 */
#include "AssistantTaste.h"

#include "PluginProcessor.h"

#include <cmath>

namespace jv::assistant
{
namespace
{
// One choice adds 0.3 of the knob difference to a lean of 0, so a difference of 0.2 gives 0.06 and
// counts, while 0.05 gives 0.015 and does not.
constexpr float leanThreshold = 0.03f;
// Votes shrink to 0.85 before each new one, so picking the same mode from 0 gives 1, 1.85, then
// 2.57: the third choice in a row is the first to win.
constexpr float winningVotes = 2.0f;

/** A number from the file inside lo..hi; anything that is not a number reads as 0, as JUCE converts it. */
float clamped (const juce::var& v, float lo, float hi)
{
    // Clamped as a double before narrowing, so a huge number in the file cannot overflow the
    // float. NaN is caught first because it would pass through jlimit, and load() converts one
    // result to int.
    const auto d = (double) v;
    return std::isnan (d) ? 0.0f : (float) juce::jlimit ((double) lo, (double) hi, d);
}

// Tells a real number from the null that toVar() writes for "no preference"; a plain conversion
// would turn that null into a preference of 0.
bool isNumber (const juce::var& v) { return v.isInt() || v.isInt64() || v.isDouble(); }

// Fixed decimals keep tiny float differences out of the fingerprint: 0.50001 and 0.50002 both give
// "0.500".
juce::String threeDecimals (float v) { return std::isnan (v) ? juce::String ("nan") : juce::String (v, 3); }

// Whole values lose their decimals, so 2.0 gives "2". The bound of 1.0e15 keeps the cast inside
// the range of int64.
juce::String plainNumber (float v)
{
    if (std::isnan (v))
        return "nan";
    if (std::isfinite (v) && v == std::floor (v) && std::abs (v) < 1.0e15f)
        return juce::String ((juce::int64) v);
    return juce::String (v);
}

// One "knob,mode;" group for each knob, such as "0.500,2;". A value absent from the snapshot
// appears as "nan", so it still takes part in the key.
juce::String digest (const juce::ValueTree& side)
{
    juce::String d;
    for (int k = 0; k < numKnobs; ++k)
        d << threeDecimals (valueIn (side, knobIds[(size_t) k])) << "," << plainNumber (valueIn (side, modeIds[(size_t) k])) << ";";
    return d;
}

// Bounds both the stored votes and the list of mode names, since an index from here is used in
// both.
int numModesOf (int knob) { return juce::jmin (TasteModel::numModes, modeChoices (knob).size()); }

/** The first mode with the most votes. */
int bestMode (const TasteModel& t, int knob)
{
    // Ties go to the lower index, and a knob without votes gives mode 0. The result therefore
    // means something only after its votes are checked against winningVotes.
    int best = 0;
    for (int m = 1; m < numModesOf (knob); ++m)
        if (t.modes[(size_t) knob][(size_t) m] > t.modes[(size_t) knob][(size_t) best])
            best = m;
    return best;
}

/** A mode value rounded halves to even and clamped to the stored modes. */
int modeIndex (float v) { return (int) juce::jlimit (0.0, (double) TasteModel::numModes - 1, std::nearbyint ((double) v)); }

// A value missing on either side counts as no difference, so nothing is learned from it.
bool knobDiffers (float chosen, float other) { return std::isfinite (chosen) && std::isfinite (other) && std::abs (chosen - other) > 0.01f; }

bool modeDiffers (float chosen, float other)
{
    // Compared after rounding, so 1.9 and 2.1 are the same mode. Since both must be finite,
    // modeIndex() gets no NaN from record().
    return std::isfinite (chosen) && std::isfinite (other) && std::nearbyint ((double) chosen) != std::nearbyint ((double) other);
}
} // namespace

float valueIn (const juce::ValueTree& snapshot, const juce::String& id)
{
    // The first child with the id wins. If it has no "value", the result is 0 and not NaN.
    for (const auto& child : snapshot)
        if (child.getProperty ("id").toString() == id)
            return (float) (double) child.getProperty ("value");
    return TasteModel::none;
}

juce::String comparisonFingerprint (const juce::ValueTree& chosen, const juce::ValueTree& other)
{
    const auto a = digest (chosen), b = digest (other);
    // The text order has no meaning as a number; it just has to come out the same whichever side
    // was chosen.
    return a.compare (b) <= 0 ? a + "|" + b : b + "|" + a;
}

FileState TasteModel::load()
{
    juce::var root;
    const auto state = readJson (file, maxFileBytes, root);
    if (state != FileState::read)
        return state;
    if (! root.isObject() || root.getProperty ("format", {}).toString() != format)
        return FileState::damaged;   // ignored, and so replaced by the next choice unless set aside

    // Clamped before the conversion to int, which would be undefined for a number out of range. A
    // missing count reads as 0.
    count = (int) clamped (root.getProperty ("count", {}), 0.0f, (float) maxCount);
    // A shorter array leaves the remaining knobs as they were, and extra entries are ignored.
    if (const auto* a = root.getProperty ("lean", {}).getArray())
        for (int k = 0; k < juce::jmin (a->size(), numKnobs); ++k)
            lean[(size_t) k] = clamped ((*a)[k], -1.0f, 1.0f);
    if (const auto* a = root.getProperty ("preferred", {}).getArray())
        for (int k = 0; k < juce::jmin (a->size(), numKnobs); ++k)
        {
            const auto& v = (*a)[k];
            // Anything but a finite number becomes none, so fromTaste() falls back on the lean
            // instead of aiming at 0.
            preferred[(size_t) k] = isNumber (v) && std::isfinite ((double) v) ? clamped (v, 0.0f, 1.0f) : none;
        }
    if (const auto* a = root.getProperty ("modes", {}).getArray())
        for (int k = 0; k < juce::jmin (a->size(), numKnobs); ++k)
            if (const auto* votes = (*a)[k].getArray())
                for (int m = 0; m < juce::jmin (votes->size(), numModes); ++m)
                    modes[(size_t) k][(size_t) m] = clamped ((*votes)[m], -100.0f, 100.0f);
    return FileState::read;
}

juce::StringArray TasteModel::summary() const
{
    juce::StringArray lines;
    for (int k = 0; k < numKnobs; ++k)
    {
        const juce::String knob (knobNames[(size_t) k]);
        // A knob can give two lines, one or none. Lines follow knob order and not strength, and
        // record() shows just the first.
        if (std::abs (lean[(size_t) k]) > leanThreshold)
            lines.add ("You tend to prefer " + juce::String (lean[(size_t) k] > 0.0f ? "more " : "less ") + knob);
        const auto best = bestMode (*this, k);
        if (modes[(size_t) k][(size_t) best] >= winningVotes)
            lines.add (knob + ": you usually pick " + modeChoices (k)[best]);
    }
    if (lines.isEmpty())
        lines.add ("No clear preference yet");
    return lines;
}

juce::var TasteModel::toVar() const
{
    juce::Array<juce::var> leans, prefs, votes;
    for (int k = 0; k < numKnobs; ++k)
    {
        leans.add ((double) lean[(size_t) k]);
        // An absent preference is written as null. Left as NaN it would be saved as 0 by
        // writeJson() and come back as a real preference.
        prefs.add (std::isnan (preferred[(size_t) k]) ? juce::var() : juce::var ((double) preferred[(size_t) k]));
        juce::Array<juce::var> knobVotes;
        for (auto v : modes[(size_t) k])
            knobVotes.add ((double) v);
        votes.add (knobVotes);
    }
    auto* root = new juce::DynamicObject();
    root->setProperty ("format", format);
    root->setProperty ("count", count);
    root->setProperty ("lean", leans);
    root->setProperty ("preferred", prefs);
    root->setProperty ("modes", votes);
    return juce::var (root);
}

juce::String TasteModel::record (JovrinProcessor& processor, int side, juce::String& lastComparison)
{
    // Any value other than 0 means B, so 1 - side is a valid index for the other side.
    side = side != 0 ? 1 : 0;
    const auto chosen = processor.comparisonSnapshot (side);
    const auto other = processor.comparisonSnapshot (1 - side);
    const auto key = comparisonFingerprint (chosen, other);
    // This check and the one for equal sides come before the lock, so a choice that teaches
    // nothing neither waits nor touches the file.
    if (key == lastComparison)
        return "Already noted for this comparison. Change A or B, then compare again.";

    std::array<float, numKnobs> vc {}, vo {}, mc {}, mo {};
    bool differs = false;
    for (int k = 0; k < numKnobs; ++k)
    {
        vc[(size_t) k] = valueIn (chosen, knobIds[(size_t) k]);
        vo[(size_t) k] = valueIn (other, knobIds[(size_t) k]);
        mc[(size_t) k] = valueIn (chosen, modeIds[(size_t) k]);
        mo[(size_t) k] = valueIn (other, modeIds[(size_t) k]);
        differs = differs || knobDiffers (vc[(size_t) k], vo[(size_t) k]) || modeDiffers (mc[(size_t) k], mo[(size_t) k]);
    }
    if (! differs)
        return "A and B have the same knobs and modes here, so there is nothing to learn. Change one side first.";

    // Held to the end of the method, across load, update and write. Released earlier, it would let
    // another copy's choice be overwritten.
    const UserFileLock guard (file);
    if (! guard.locked)
        return lockTimedOut;

    // Afresh from the file, so that choices other copies recorded meanwhile count.
    *this = TasteModel { file };
    // Kept for writeJsonOver(), which has to know whether a damaged file must be set aside. In
    // that case learning restarts from the defaults.
    const auto state = load();

    // Votes of all knobs fade, even where the sides agree, so old habits give way. A mode picked
    // every time levels off near 1 / 0.15, about 6.7 votes.
    for (auto& knob : modes)
        for (auto& v : knob)
            v *= 0.85f;
    for (size_t k = 0; k < (size_t) numKnobs; ++k)
    {
        if (knobDiffers (vc[k], vo[k]))
        {
            // Moves 30% of the way to the new difference. With 0.7 chosen over 0.3 and a lean of
            // 0, the lean becomes 0.12, and the same choice again makes it 0.204.
            lean[k] += 0.3f * ((vc[k] - vo[k]) - lean[k]);
            // The first chosen value is taken whole, because averaging with NaN would stay NaN for
            // good.
            preferred[k] = std::isnan (preferred[k]) ? vc[k] : preferred[k] + 0.3f * (vc[k] - preferred[k]);
        }
        if (modeDiffers (mc[k], mo[k]))
        {
            // The rejected mode loses half of what the chosen one gains, so being turned down
            // counts, but less than being picked.
            modes[k][(size_t) modeIndex (mc[k])] += 1.0f;
            modes[k][(size_t) modeIndex (mo[k])] -= 0.5f;
        }
    }
    // load() caps what it reads at maxCount, so this cannot overflow however long the file is
    // used.
    ++count;

    juce::File copy;
    // The model in memory already holds the choice at this point. A retry does not count it twice,
    // because the next call starts again from the file.
    if (const auto saved = writeJsonOver (file, state, toVar(), copy); saved.failed())
        return "Could not save your A/B choices: " + saved.getErrorMessage();

    lastComparison = key;
    // Once a damaged file was set aside, saying so matters more than the summary, and both do not fit.
    const auto noted = "Noted (" + juce::String (count) + " choices).";
    return copy != juce::File() ? noted + keptNote : noted + " " + summary()[0];
}

Suggestion fromTaste (const TasteModel& taste, const Context& ctx)
{
    Builder b (ctx);
    // A single choice is too little to plan from, so the user gets a hint and no knob or mode is
    // changed.
    if (taste.count < 2)
    {
        b.suggestion.lines.add ("Compare A and B and tell the Assistant which you prefer a few times; it learns which way you lean.");
        return b.finish();
    }

    for (int k = 0; k < numKnobs; ++k)
    {
        const auto lean = taste.lean[(size_t) k];
        if (std::abs (lean) > leanThreshold)
        {
            const auto preferred = taste.preferred[(size_t) k];
            // Without a stored preference the lean is read as an offset from the middle: 0.2 aims
            // at 0.7.
            const auto target = std::isfinite (preferred) ? preferred : juce::jlimit (0.0f, 1.0f, lean + 0.5f);
            // At most 0.2 per plan: a preference of 0.8 with the knob at 0.4 gives 0.2, not 0.4.
            const auto delta = juce::jlimit (-0.2f, 0.2f, target - ctx.knobs[(size_t) k]);
            // A nudge against the lean is never planned.
            if ((lean > 0.0f && delta > 0.01f) || (lean < 0.0f && delta < -0.01f))
                b.knobDelta[(size_t) k] += delta;
        }
        const auto best = bestMode (taste, k);
        // A mode already in use is not planned again, so the plan holds real changes.
        if (taste.modes[(size_t) k][(size_t) best] >= winningVotes && ctx.modes[(size_t) k] != best)
            b.mode[(size_t) k] = best;
    }

    b.suggestion.lines.add ("From " + juce::String (taste.count) + " of your A/B choices:");
    b.suggestion.lines.addArray (taste.summary());
    return b.finish();
}
} // namespace jv::assistant
