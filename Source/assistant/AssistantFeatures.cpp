/*
 * Converts a record of audio measurements to and from a JSON-like var and gives names to voice
 * ranges, notes and scales. One table of keys and member pointers drives both directions, so a
 * float field added there is written and read alike. Reading starts from the default record and
 * replaces only what is present and usable.
 */
#include "AssistantFeatures.h"

#include "Params.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace jv::assistant
{
namespace
{
// A pointer to member lets one loop reach the fields by name without repeating each of them in
// toVar and fromVar.
struct FloatField
{
    const char* key;
    float AudioFeatures::* field;
};

// The JSON order: keyConfidence is written before key and scale, chroma last.
constexpr std::array<FloatField, 18> floatFields { {
    { "seconds", &AudioFeatures::seconds },
    { "activeSeconds", &AudioFeatures::activeSeconds },
    { "lufs", &AudioFeatures::lufs },
    { "crestDb", &AudioFeatures::crestDb },
    { "dynamicRangeDb", &AudioFeatures::dynamicRangeDb },
    { "lowRatio", &AudioFeatures::lowRatio },
    { "mudRatio", &AudioFeatures::mudRatio },
    { "presenceRatio", &AudioFeatures::presenceRatio },
    { "airRatio", &AudioFeatures::airRatio },
    { "sibilanceRatio", &AudioFeatures::sibilanceRatio },
    { "width", &AudioFeatures::width },
    { "reverb", &AudioFeatures::reverb },
    { "pitchSpreadCents", &AudioFeatures::pitchSpreadCents },
    { "voicedFraction", &AudioFeatures::voicedFraction },
    { "medianHz", &AudioFeatures::medianHz },
    { "lowHz", &AudioFeatures::lowHz },
    { "highHz", &AudioFeatures::highHz },
    { "keyConfidence", &AudioFeatures::keyConfidence },
} };

/** A value as a float: a text that is not a number reads as 0; NaN when it is not finite as a float. */
float asFloat (const juce::var& v)
{
    const auto f = (float) (double) v;
    // NaN marks the value as unusable; callers test for it and keep their default.
    return std::isfinite (f) ? f : std::numeric_limits<float>::quiet_NaN();
}

/** A whole number clamped into lo..hi, the fraction cut off; fallback when missing or not finite. */
int asIndex (const juce::var& object, const char* key, int lo, int hi, int fallback)
{
    // Tested first because a missing property would convert to 0, which is a valid index.
    if (! object.hasProperty (key))
        return fallback;
    const auto d = (double) object[key];
    // Clamped while still a double, so a huge number cannot overflow the int. For a range of 0 to
    // 11, 11.9 gives 11 and 40 gives 11 too.
    return std::isfinite (d) ? (int) std::clamp (std::trunc (d), (double) lo, (double) hi) : fallback;
}
} // namespace

juce::var AudioFeatures::toVar() const
{
    auto* o = new juce::DynamicObject();
    for (const auto& f : floatFields)
    {
        const auto v = this->*f.field;
        // JSON has no form for NaN or infinity, so such a value is written as 0.
        o->setProperty (f.key, std::isfinite (v) ? (double) v : 0.0);
        // key and scale are ints and do not fit the float table, so they are slipped in after this
        // field to hold the order.
        if (f.field == &AudioFeatures::keyConfidence)
        {
            o->setProperty ("key", key);
            o->setProperty ("scale", scale);
        }
    }
    juce::Array<juce::var> c;
    for (auto x : chroma)
        c.add ((double) x);
    o->setProperty ("chroma", c);
    return o;
}

AudioFeatures AudioFeatures::fromVar (const juce::var& v)
{
    AudioFeatures a;
    if (! v.isObject())
        return a;

    // An unusable value counts as missing, so one bad field does not spoil the others.
    for (const auto& f : floatFields)
        if (v.hasProperty (f.key))
            if (const auto x = asFloat (v[f.key]); std::isfinite (x))
                a.*f.field = x;

    // -1 is both the lowest value let through and the fallback; noteName gives an empty string for
    // it.
    a.key = asIndex (v, "key", -1, 11, -1);
    a.scale = asIndex (v, "scale", 0, numScales - 1, 0);

    if (const auto* c = v["chroma"].getArray())
        for (int i = 0; i < std::min (c->size(), 12); ++i)
            if (const auto x = asFloat (c->getReference (i)); std::isfinite (x))
                a.chroma[(size_t) i] = x;
    return a;
}

juce::String voiceRangeName (float hz)
{
    // Written as a negation so that NaN ends up here as well as zero and negative values.
    if (! (hz > 0.0f))
        return "unknown range";
    // Upper limits are exclusive: 119.9 Hz is "bass", and exactly 120 Hz is already "baritone".
    if (hz < 120.0f)
        return "bass";
    if (hz < 160.0f)
        return "baritone";
    if (hz < 220.0f)
        return "tenor";
    if (hz < 300.0f)
        return "alto / high tenor";
    if (hz < 400.0f)
        return "mezzo";
    return "soprano";
}

juce::String noteName (int pitchClass)
{
    // The check accepts 0 and guards the array, so an index outside the table gives an empty
    // string.
    return juce::isPositiveAndBelow (pitchClass, numKeys) ? juce::String (keyNames[(size_t) pitchClass]) : juce::String();
}

juce::String scaleName (int scale)
{
    return juce::isPositiveAndBelow (scale, numScales) ? juce::String (scaleNames[(size_t) scale]) : juce::String();
}
} // namespace jv::assistant
