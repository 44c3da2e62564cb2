/*
 * Turns words about a vocal sound into changes on a Builder. Each phrase is tied to a function
 * taking a signed amount: above 0 asks for more of the quality, below 0 for less, and the size
 * says how firmly. The functions turn knobs, trim details, choose modes, set floors and ceilings,
 * and move pins. Many look at the mode chosen so far before choosing another, so the order in
 * which words are applied can change the result. The remaining functions are fixed look-up lists,
 * each built once on first use.
 */
#include "AssistantVocabulary.h"

#include <algorithm>
#include <cmath>
#include <map>

namespace jv::assistant
{
namespace
{
using knob::impact, knob::motion, knob::texture, knob::presence, knob::layers, knob::space;

// Details by knob, in the order of their parameters.
enum ImpactDetail : int { punchDetail, weightDetail, controlDetail, speedDetail };
// These values are passed to trim() as detail indices, so reordering the names would send a trim
// to another detail.
enum MotionDetail : int { rateDetail, depthDetail, feedbackDetail, mixDetail };
enum TextureDetail : int { warmthDetail, gritDetail, crushDetail, textureBlendDetail };
enum PresenceDetail : int { bodyDetail, clarityDetail, brightnessDetail, airDetail };
enum LayersDetail : int { voicesDetail, spreadDetail, humanizeDetail, layersBlendDetail };
enum SpaceDetail : int { distanceDetail, widthDetail, echoDetail, tailDetail };

// Mode indices, as in each knob's mode list.
enum ImpactMode : int { smoothMode, punchMode, aggressiveMode };
// Passed to select() and compared with the result of modeOf(); the position in the list is the
// meaning.
enum MotionMode : int { chorusMode, flangerMode, phaserMode, tremoloMode, filterMode };
enum TextureMode : int { cleanMode, analogMode, gritMode, digitalMode };
enum PresenceMode : int { naturalMode, forwardMode, radioMode, darkMode };
enum LayersMode : int { offMode, doubleMode, wideMode, harmonyMode, choirMode };
enum SpaceMode : int { roomMode, hallMode, echoMode, atmosphereMode };

// The mode planned so far, or the current one while the plan has none (a negative value). A later
// word thus sees what an earlier word selected.
int modeOf (const Builder& b, knob::Knob k) { return b.mode[(size_t) k] >= 0 ? b.mode[(size_t) k] : b.ctx.modes[(size_t) k]; }

/** 0.2 at least, 1 at most: a pin asked for at all is worth hearing. */
float audible (float v) { return v < 0.2f ? 0.2f : std::min (v, 1.0f); }

/** The Motion knob was silent in Chorus mode: the word means "start the chorus". */
bool motionAtRestInChorus (const Builder& b)
{
    const auto m = (size_t) motion;
    // A value already set in the plan counts before the current knob. Planned deltas are not
    // looked at, so an earlier turn does not end the state of rest.
    const auto start = std::isfinite (b.knobSet[m]) ? b.knobSet[m] : b.ctx.knobs[m];
    return start < 0.05f && modeOf (b, motion) == chorusMode;
}

/** More of an effect selects it; less turns Motion down only while it is the effect playing, unless the
    ask is firm. */
void motionEffect (Builder& b, float a, int effect, float floor)
{
    if (a > 0.0f)
    {
        select (b, motion, effect);
        turn (b, motion, 0.1f * a);
        // The small turn alone could leave a knob at rest barely open: from 0 with an amount of 1
        // it adds just 0.1. The floor makes the chosen effect heard.
        atLeast (b, motion, floor);
        return;
    }
    // With another effect playing, -0.3 does nothing, while -0.6 turns Motion down by 0.18
    // whatever is playing.
    if (a < -0.5f || modeOf (b, motion) == effect)
        turn (b, motion, 0.3f * a);
    // Beyond -1 the ask means none at all, so Motion is held at 0.
    if (a < -1.0f)
        atMost (b, motion, 0.0f);
}

// The amount is ignored: asking for more or for less tuning gets the same answer, and no knob
// moves. The line appears once even when several of these words are used.
void noTuning (Builder& b, float)
{
    const juce::String line ("Jovrin does no pitch correction or auto-tune: tune the vocal before it if you need to");
    b.suggestion.lines.addIfNotAlreadyThere (line);
}

void wah (Builder& b, float a) { motionEffect (b, a, filterMode, 0.45f); }
void chorus (Builder& b, float a) { motionEffect (b, a, chorusMode, 0.35f); }

void flanger (Builder& b, float a)
{
    motionEffect (b, a, flangerMode, 0.4f);
    // Feedback rises with the effect but is left alone when less is asked; motionEffect() has then
    // dealt with the knob itself.
    if (a > 0.0f)
        trim (b, motion, feedbackDetail, 0.15f * a);
}

void robotic (Builder& b, float a)
{
    // Shares the flanger's mode and floor. The difference lies in the details: three times the
    // feedback, and a faster rate.
    motionEffect (b, a, flangerMode, 0.4f);
    if (a > 0.0f)
    {
        trim (b, motion, feedbackDetail, 0.45f * a);
        trim (b, motion, rateDetail, 0.25f * a);
    }
}

void phaser (Builder& b, float a) { motionEffect (b, a, phaserMode, 0.4f); }
void tremolo (Builder& b, float a) { motionEffect (b, a, tremoloMode, 0.4f); }

void movement (Builder& b, float a)
{
    // More depth would go unheard with the knob almost closed, so the chorus is started instead.
    if (a > 0.0f && motionAtRestInChorus (b))
    {
        select (b, motion, chorusMode);
        turn (b, motion, 0.1f * a);
        atLeast (b, motion, 0.35f);
        return;
    }
    // Motion is already running here, so its mode is kept and the amount works both ways: -1 turns
    // the knob down by 0.2 and trims depth by 0.15.
    turn (b, motion, 0.2f * a);
    trim (b, motion, depthDetail, 0.15f * a);
}

void still (Builder& b, float a)
{
    // "Less static" is a wish for movement, so this mirrors movement() with the sign reversed: an
    // amount of -1 turns Motion up by 0.1.
    if (a < 0.0f && motionAtRestInChorus (b))
    {
        select (b, motion, chorusMode);
        turn (b, motion, -0.1f * a);
        atLeast (b, motion, 0.35f);
        return;
    }
    turn (b, motion, -0.2f * a);
    trim (b, motion, depthDetail, -0.15f * a);
    // Plain "static" at 1 still leaves some motion; a firmer ask is needed to stop it.
    if (a > 1.0f)
        atMost (b, motion, 0.0f);
}

void loud (Builder& b, float a)
{
    // Loudness comes mostly from Impact and its control detail, with a small share of Presence:
    // 0.2, 0.2 and 0.08 at an amount of 1. A negative amount reverses all three.
    turn (b, impact, 0.2f * a);
    trim (b, impact, controlDetail, 0.2f * a);
    turn (b, presence, 0.08f * a);
}

void clear (Builder& b, float a)
{
    turn (b, presence, 0.15f * a);
    trim (b, presence, clarityDetail, 0.25f * a);
    // Applies when Presence is in its natural mode, so a radio or dark character chosen earlier is
    // not lost to a wish for clarity.
    if (a > 0.5f && modeOf (b, presence) == naturalMode)
        select (b, presence, forwardMode);
}

void distant (Builder& b, float a)
{
    // Mostly the distance detail, with a little more Space. No mode is chosen, so the kind of
    // space stays.
    trim (b, space, distanceDetail, 0.35f * a);
    turn (b, space, 0.1f * a);
}

void lofi (Builder& b, float a)
{
    trim (b, texture, crushDetail, 0.35f * a);
    if (a > 0.0f)
    {
        // Crushing needs the digital mode and enough Texture to be heard. Asking for less lowers
        // both crush and Texture but keeps the mode.
        select (b, texture, digitalMode);
        atLeast (b, texture, 0.45f);
    }
    else
    {
        turn (b, texture, 0.15f * a);
    }
}

void aggressive (Builder& b, float a)
{
    turn (b, impact, 0.2f * a);
    trim (b, impact, punchDetail, 0.2f * a);
    turn (b, texture, 0.1f * a);
    // Between 0 and 0.6 the knobs rise and the mode stays. Any negative amount goes straight to
    // the smooth mode.
    if (a > 0.6f)
        select (b, impact, aggressiveMode);
    if (a < 0.0f)
        select (b, impact, smoothMode);
}

void smooth (Builder& b, float a)
{
    // The signs are reversed: smoother means less Impact, speed, Texture and brightness. At 1,
    // Impact drops by 0.12 and speed by 0.15.
    turn (b, impact, -0.12f * a);
    trim (b, impact, speedDetail, -0.15f * a);
    turn (b, texture, -0.08f * a);
    trim (b, presence, brightnessDetail, -0.08f * a);
    // "Less smooth" raises the knobs again but picks no mode, since several would fit.
    if (a > 0.5f)
        select (b, impact, smoothMode);
}

void punchy (Builder& b, float a)
{
    turn (b, impact, 0.15f * a);
    trim (b, impact, punchDetail, 0.3f * a);
    // Lifts Impact out of the smooth mode only; the aggressive mode is kept, being further in the
    // same direction.
    if (a > 0.0f && modeOf (b, impact) == smoothMode)
        select (b, impact, punchMode);
}

void dynamic (Builder& b, float a)
{
    // The reverse of loud() for Impact, with a gentler turn and no change to Presence.
    turn (b, impact, -0.15f * a);
    trim (b, impact, controlDetail, -0.2f * a);
}

void heavy (Builder& b, float a)
{
    // Weight and body are details, so no knob is turned here and the overall amount of each effect
    // stays.
    trim (b, impact, weightDetail, 0.3f * a);
    trim (b, presence, bodyDetail, 0.15f * a);
}

void warm (Builder& b, float a)
{
    trim (b, texture, warmthDetail, 0.25f * a);
    turn (b, texture, 0.08f * a);
    trim (b, presence, brightnessDetail, -0.08f * a);
    // Leaves the clean mode for the analog one but keeps grit and digital, so "warm" does not undo
    // a rougher sound asked for before.
    if (a > 0.0f && modeOf (b, texture) == cleanMode)
        select (b, texture, analogMode);
}

void gritty (Builder& b, float a)
{
    turn (b, texture, 0.25f * a);
    trim (b, texture, gritDetail, 0.2f * a);
    // A mild ask adds grit inside the current mode; above 0.5 the mode changes too.
    if (a > 0.5f)
        select (b, texture, gritMode);
}

void distorted (Builder& b, float a)
{
    turn (b, texture, 0.35f * a);
    trim (b, texture, gritDetail, 0.3f * a);
    if (a > 0.0f)
    {
        // Stronger than gritty(): any positive amount switches the mode, and the floor of 0.6
        // makes the result plain even from a closed knob.
        select (b, texture, gritMode);
        atLeast (b, texture, 0.6f);
    }
}

void clean (Builder& b, float a)
{
    turn (b, texture, -0.2f * a);
    trim (b, texture, gritDetail, -0.2f * a);
    // Above 0.5 the mode follows. "Less clean" raises Texture and grit but leaves open which
    // colour is wanted.
    if (a > 0.5f)
        select (b, texture, cleanMode);
}

void polished (Builder& b, float a)
{
    // The reduced amount also raises the bar for the clean mode: 1 becomes 0.6 and selects it, 0.8
    // becomes 0.48 and does not.
    clean (b, 0.6f * a);
    turn (b, presence, 0.1f * a);
    trim (b, presence, clarityDetail, 0.15f * a);
    turn (b, impact, 0.08f * a);
}

void bright (Builder& b, float a)
{
    turn (b, presence, 0.1f * a);
    trim (b, presence, brightnessDetail, 0.22f * a);
    // "Much less bright" is treated as "dark", but a radio character is kept, because the dark
    // mode would replace it.
    if (a < -0.4f && modeOf (b, presence) != radioMode)
        select (b, presence, darkMode);
}

void airy (Builder& b, float a)
{
    trim (b, presence, airDetail, 0.3f * a);
    turn (b, presence, 0.05f * a);
}

void dark (Builder& b, float a)
{
    turn (b, presence, -0.1f * a);
    trim (b, presence, brightnessDetail, -0.22f * a);
    // The same limits as in bright() with the sign turned, so "dark" and "less bright" agree on
    // the mode. This word also lowers the air detail.
    if (a > 0.4f && modeOf (b, presence) != radioMode)
        select (b, presence, darkMode);
    trim (b, presence, airDetail, -0.15f * a);
}

void thick (Builder& b, float a)
{
    trim (b, presence, bodyDetail, 0.25f * a);
    turn (b, layers, 0.08f * a);
}

void thin (Builder& b, float a)
{
    // The exact reverse of thick(), so the two words at equal amounts cancel out in the values
    // they add.
    trim (b, presence, bodyDetail, -0.25f * a);
    turn (b, layers, -0.08f * a);
}

void radio (Builder& b, float a)
{
    if (a > 0.0f)
    {
        select (b, presence, radioMode);
        // The mode alone would be faint on a low knob, hence the floor.
        atLeast (b, presence, 0.55f);
    }
    else if (modeOf (b, presence) == radioMode)
    {
        // Returns to the natural mode only from the radio mode; otherwise "less radio" has nothing
        // to undo.
        select (b, presence, naturalMode);
    }
}

void harsh (Builder& b, float a)
{
    trim (b, presence, brightnessDetail, 0.18f * a);
    // "Less harsh" at -1 raises the Deess pin by 0.2 besides lowering brightness. "More harsh"
    // leaves the pin alone.
    if (a < 0.0f)
        b.pinBy (EP::Deess, -0.2f * a);
}

// Unlike harsh(), works both ways: -1 raises the pin by 0.3 and 1 lowers it by as much.
void sibilant (Builder& b, float a) { b.pinBy (EP::Deess, -0.3f * a); }

void muddy (Builder& b, float a)
{
    // The pin moves in larger units than the knobs: "less muddy" at -1 takes 2.5 off it and 0.1
    // off body.
    b.pinBy (EP::MudDb, 2.5f * a);
    trim (b, presence, bodyDetail, 0.1f * a);
}

void doubled (Builder& b, float a)
{
    if (a > 0.0f)
    {
        // Any other layers mode already gives extra voices, so it stays and just gets stronger.
        if (modeOf (b, layers) == offMode)
            select (b, layers, doubleMode);
        turn (b, layers, 0.2f * a);
        atLeast (b, layers, 0.35f);
        trim (b, layers, voicesDetail, 0.2f * a);
    }
    else
    {
        // The amount is not positive here, so this turns Layers down, more steeply than the other
        // branch turns it up. The mode stays.
        turn (b, layers, 0.3f * a);
    }
}

void wide (Builder& b, float a)
{
    const auto m = modeOf (b, layers);
    // Off and double give way to the wide mode; harmony and choir are kept and spread further
    // through the details instead.
    if (a > 0.0f && (m == offMode || m == doubleMode))
        select (b, layers, wideMode);
    turn (b, layers, 0.2f * a);
    trim (b, layers, spreadDetail, 0.25f * a);
    trim (b, space, widthDetail, 0.2f * a);
    // A floor for "less wide" would push a low knob up, so it applies to positive amounts alone.
    if (a > 0.0f)
        atLeast (b, layers, 0.35f);
}

/** More of a voiced layer selects it; less of it, while it plays, falls back to plain doubles. */
void voicedLayer (Builder& b, float a, int voicing, float floor, int detail, float perAmount)
{
    if (a > 0.0f)
    {
        select (b, layers, voicing);
        atLeast (b, layers, floor);
        trim (b, layers, detail, perAmount * a);
    }
    else if (modeOf (b, layers) == voicing)
    {
        // Takes away the voicing but not the layers: the knob stays where it is. When another mode
        // plays, "less" changes nothing.
        select (b, layers, doubleMode);
    }
}

void harmony (Builder& b, float a) { voicedLayer (b, a, harmonyMode, 0.5f, voicesDetail, 0.1f); }
// Choir trims spread where harmony trims voices; floor, detail and rate are all that differ
// between the two.
void choir (Builder& b, float a) { voicedLayer (b, a, choirMode, 0.55f, spreadDetail, 0.15f); }

void angelic (Builder& b, float a)
{
    // Called for both signs, so "less angelic" falls back to doubles if a choir is playing and
    // leaves Space and air as they are.
    choir (b, a);
    if (a > 0.0f)
    {
        turn (b, space, 0.15f * a);
        select (b, space, hallMode);
        // Half strength, so at an amount of 1 the air detail gains 0.15 and Presence 0.025.
        airy (b, 0.5f * a);
    }
}

void mono (Builder& b, float a)
{
    turn (b, layers, -0.3f * a);
    trim (b, layers, spreadDetail, -0.25f * a);
    trim (b, space, widthDetail, -0.25f * a);
    // Up to 1.2 the layers are lowered and narrowed; only a firm ask switches them off.
    if (a > 1.2f)
        select (b, layers, offMode);
}

// Changes how much space there is, not which kind, so a hall or echo chosen by another word
// survives.
void reverb (Builder& b, float a) { turn (b, space, 0.2f * a); }

void hall (Builder& b, float a)
{
    if (a > 0.0f)
    {
        select (b, space, hallMode);
        atLeast (b, space, 0.45f);
    }
    // Outside the branch on purpose of both signs: "less hall" shortens the tail without changing
    // the mode.
    trim (b, space, tailDetail, 0.25f * a);
}

void room (Builder& b, float a)
{
    if (a > 0.0f)
        select (b, space, roomMode);
    // A room has a short tail, so more of it shortens the tail and less of it lengthens the tail.
    trim (b, space, tailDetail, -0.15f * a);
}

void echo (Builder& b, float a)
{
    if (a > 0.0f)
    {
        select (b, space, echoMode);
        atLeast (b, space, 0.4f);
        trim (b, space, echoDetail, 0.2f * a);
    }
    else
    {
        trim (b, space, echoDetail, 0.3f * a);
        // Set outright rather than lowered: with less echo wanted, throws would bring back what
        // was just reduced.
        b.pins[EP::ThrowAmount] = 0.0f;
    }
}

void throws (Builder& b, float a)
{
    echo (b, a);
    // Replaces the pin after echo() has run; for "less" echo() has already put it at 0. An amount
    // of 0.3 gives 0.15, which audible() lifts to 0.2.
    if (a > 0.0f)
        b.pins[EP::ThrowAmount] = audible (0.5f * a);
}

void atmospheric (Builder& b, float a)
{
    turn (b, space, 0.2f * a);
    if (a > 0.0f)
    {
        select (b, space, atmosphereMode);
        atLeast (b, space, 0.5f);
        // The mode, the floor and this pin work together. At an amount of 1 the pin is 0.45, and
        // weak asks still get 0.2.
        b.pins[EP::AtmosSend] = audible (0.45f * a);
    }
    else if (modeOf (b, space) == atmosphereMode)
    {
        // Leaves the atmosphere for a plain room, so some space remains after the turn above has
        // lowered it.
        select (b, space, roomMode);
    }
}

void dry (Builder& b, float a)
{
    turn (b, space, -0.25f * a);
    trim (b, space, distanceDetail, -0.2f * a);
    // "Dry" at 1 takes 0.25 off Space; past 1.2 the knob is also capped at 0.1, however high it
    // stood.
    if (a > 1.2f)
        atMost (b, space, 0.1f);
}

void intimate (Builder& b, float a)
{
    // Closeness is dryness first, in both directions: "less intimate" at -1 adds 0.25 to Space and
    // 0.2 to distance.
    dry (b, a);
    if (a > 0.0f)
    {
        select (b, impact, smoothMode);
        trim (b, presence, bodyDetail, 0.1f * a);
    }
}

// Adds to what other words have asked for, so "lively" and "reactive" together count twice.
void expressive (Builder& b, float a) { b.expressionDelta += 0.25f * a; }

using WordFunction = void (*) (Builder&, float);

// Phrases that mean the same share one function, so a synonym is added in one place. A phrase put
// in two rows would give two entries.
struct Row
{
    WordFunction apply;
    std::vector<const char*> phrases;
};
} // namespace

const std::vector<Entry>& vocabulary()
{
    static const std::vector<Entry> table = []
    {
        // Some phrases contain one from another row: "radio ready" is polished while "radio" is
        // the radio mode, and "delay throws" holds both "delay" and "throws". The rows are grouped
        // by meaning, not sorted by length.
        const Row rows[] {
            { noTuning, { "auto tune", "autotune", "autotuned", "pitch corrected", "pitch correction", "in tune", "hard tune",
                          "hard tuned", "natural tune", "tuned", "tune", "pitchy", "vocoder", "talkbox" } },
            { wah, { "auto wah", "autowah", "wah", "envelope filter", "filtered", "filter", "sweep" } },
            { chorus, { "chorus", "chorused", "shimmer", "shimmery", "lush" } },
            { flanger, { "flanger", "flanged", "flange", "jet" } },
            { robotic, { "metallic", "robotic", "robot" } },
            { phaser, { "phaser", "phased", "phasing", "swirl", "swirly" } },
            { tremolo, { "tremolo", "pulsing", "pulse", "choppy", "stutter" } },
            { movement, { "wobble", "wobbly", "modulated", "modulation", "movement", "moving" } },
            { still, { "static", "steady", "unmodulated" } },
            { loud, { "in your face", "loud", "louder", "compressed", "squashed", "controlled" } },
            { clear, { "up front", "upfront", "clear", "clearer", "clarity", "present", "presence", "forward", "intelligible" } },
            { distant, { "far away", "in the back", "distant", "far", "background", "behind" } },
            { lofi, { "lo fi", "lofi", "bitcrushed", "crushed", "digital", "glitchy", "glitch" } },
            { aggressive, { "aggressive", "angry", "hype", "hard", "energetic", "intense" } },
            { smooth, { "smooth", "smoother", "soft", "softer", "gentle", "mellow", "relaxed", "chill" } },
            { punchy, { "punchy", "punch", "snappy" } },
            { dynamic, { "dynamic", "open" } },
            { heavy, { "heavy", "weight", "weighty" } },
            { warm, { "warm", "warmer", "analog", "vintage", "tape" } },
            { gritty, { "gritty", "grit", "dirty", "raw", "crunchy", "crunch" } },
            { distorted, { "distorted", "distortion", "saturated", "overdriven", "fuzz", "fuzzy" } },
            { clean, { "clean", "cleaner", "pristine" } },
            { polished, { "polished", "pop", "professional", "radio ready", "commercial" } },
            { bright, { "bright", "brighter", "crisp", "crispy", "shiny", "sparkle", "sparkly" } },
            { airy, { "airy", "air", "breathy" } },
            { dark, { "dark", "darker", "muffled", "moody", "warm and dark" } },
            { thick, { "thick", "thicker", "full", "fuller", "fat", "rich", "body" } },
            { thin, { "thin", "thinner" } },
            { radio, { "telephone", "phone", "radio", "walkie talkie", "megaphone" } },
            { harsh, { "harsh", "harshness", "piercing", "shrill" } },
            { sibilant, { "sibilant", "sibilance", "esses", "ess" } },
            { muddy, { "muddy", "mud", "boomy", "boxy" } },
            { doubled, { "doubled", "doubles", "double", "stacked", "stacks", "stack", "layered", "layers" } },
            { wide, { "wide", "wider", "stereo", "spread", "huge", "big", "bigger" } },
            { harmony, { "harmony", "harmonies", "harmonized", "thirds" } },
            { choir, { "choir", "gospel", "backing vocals", "backing", "backings", "ensemble" } },
            { angelic, { "angelic", "ethereal", "heavenly", "church" } },
            { mono, { "mono", "narrow", "narrower", "focused" } },
            { reverb, { "reverb", "reverby", "wet", "wetter", "space", "spacious", "roomy", "ambience" } },
            { hall, { "hall", "cathedral", "epic", "cinematic", "massive" } },
            { room, { "room", "booth" } },
            { echo, { "echo", "echoes", "delay", "delays", "slapback", "slap" } },
            { throws, { "throws", "throw", "delay throws" } },
            { atmospheric, { "atmospheric", "atmosphere", "dreamy", "ambient", "drowned", "washed", "hazy", "haze",
                             "underwater", "spacey", "trippy" } },
            { dry, { "dry", "drier", "close", "closer" } },
            { intimate, { "intimate", "whispery" } },
            { expressive, { "expressive", "alive", "reactive", "lively" } },
        };

        std::vector<Entry> entries;
        // Flattens the rows in order: the flanger row becomes four entries with the same function.
        // The phrases are string literals, so their pointers outlive the local rows.
        for (const auto& row : rows)
            for (const auto* phrase : row.phrases)
                entries.push_back ({ phrase, row.apply });
        return entries;
    }();
    return table;
}

const std::vector<std::pair<const char*, const char*>>& presetWords()
{
    // Different words may lead to one preset, as "radio" and "hip hop" do. Several words, such as
    // "dark" and "pop", are also in vocabulary(), where they change knobs instead of naming a
    // preset.
    static const std::vector<std::pair<const char*, const char*>> words {
        { "drill", "Drill" },
        { "trap", "Melodic Trap" },
        { "underground", "Aggressive Underground" },
        { "street", "Raw Street" },
        { "radio", "Radio Hip-Hop" },
        { "hip hop", "Radio Hip-Hop" },
        { "rap", "Clean Rap" },
        { "ad libs", "Drowned Ad-Libs" },
        { "adlibs", "Drowned Ad-Libs" },
        { "pop", "Clean Pop" },
        { "psychedelic", "Psychedelic" },
        { "choir", "Choir Backing" },
        { "harmonies", "Harmonic Backing" },
        { "dark", "Dark Vocals" },
        { "distorted", "Distorted" },
        { "experimental", "Experimental Vox" },
        { "vintage", "Vintage Double" },
        { "intimate", "Intimate" },
        { "atmospheric", "Atmospheric" },
        { "stereo", "Stereo Melodic" },
    };
    return words;
}

const juce::StringArray& stopWords()
{
    // Contractions are spelled without the apostrophe, so "don't" matches only once its apostrophe
    // has been dropped. Words of degree and negation, such as "more" and "without", are here too,
    // though they are not sounds themselves.
    static const juce::StringArray words {
        "a", "an", "the", "and", "or", "but", "with", "of", "to", "my", "it", "its", "is", "be", "make", "sound", "sounds",
        "sounding", "vocal", "vocals", "voice", "like", "i", "want", "need", "please", "some", "bit", "lot", "little",
        "kind", "sort", "on", "in", "for", "that", "this", "me", "can", "you", "get", "give", "add", "keep", "also", "just",
        "feel", "feeling", "vibe", "style", "type", "track", "song", "beat", "so", "too", "very", "really", "super", "more",
        "less", "not", "no", "without", "much", "way", "slightly", "subtle", "touch", "extremely", "reduce", "remove",
        "lower", "fewer", "dont", "should", "would", "than", "over", "under", "all", "maybe", "um", "then", "while", "at",
        "end", "lines", "line", "key", "enough", "neither", "nor", "any", "anymore", "tweak", "change", "doesnt",
        "shouldnt", "wont", "arent", "nothing", "never"
    };
    return words;
}

int parseKeyName (const juce::String& spelling)
{
    // Semitones above C, with sharps and flats of the same pitch sharing a number: "c#" and "db"
    // are both 1. Keys are lower case and the look-up is case-sensitive, so "C" is not found.
    static const std::map<juce::String, int> notes {
        { "c", 0 }, { "c#", 1 }, { "db", 1 }, { "d", 2 }, { "d#", 3 }, { "eb", 3 }, { "e", 4 }, { "f", 5 }, { "f#", 6 },
        { "gb", 6 }, { "g", 7 }, { "g#", 8 }, { "ab", 8 }, { "a", 9 }, { "a#", 10 }, { "bb", 10 }, { "b", 11 }
    };
    const auto found = notes.find (spelling);
    // C itself is 0, so a caller has to test for a negative result and not for zero. Spellings
    // outside the table, such as "cb" or "e#", give -1.
    return found != notes.end() ? found->second : -1;
}
} // namespace jv::assistant
