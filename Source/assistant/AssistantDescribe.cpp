/*
 * Turns free text into a plan in one pass from left to right. The text is decoded to code points,
 * cleaned of punctuation and split into words; Reader then walks over the words and gathers their
 * effects in a Builder. Modifier words such as "less" or "very" touch no control themselves: they
 * set a factor that the next known phrase uses up. Sentence marks and "but" end the reach of such
 * a factor. Reader keeps references to the word lists, so these have to outlive it.
 */
#include "AssistantDescribe.h"

#include "AssistantVocabulary.h"
#include "Presets.h"

#include <cmath>
#include <unordered_map>
#include <unordered_set>

namespace jv::assistant
{
namespace
{
constexpr int maxCodePoints = 1000;
constexpr int maxNotUnderstood = 20;
// Phrases are matched over at most this many words, so a longer vocabulary entry would never be
// found.
constexpr int longestPhrase = 4;
// Each unrecognised word uses up one. "no" still acts on "reverb" with two such words between
// them, but not with three.
constexpr int modifierReach = 3;

// Stands as a word of its own in the lower-case list and is compared as a whole token.
const juce::String boundary ("|");

using Text = std::vector<juce::juce_wchar>;

/** Strict UTF-8 of at most `limit` code points. A byte that starts no valid sequence, or a sequence cut
    short, reads as U+FFFD: the juce::String may hold any bytes, and JUCE's own iteration trusts them. */
Text decode (const char* bytes, int limit, bool& longer)
{
    Text out;
    longer = false;
    const auto* p = reinterpret_cast<const unsigned char*> (bytes);
    while (*p != 0)
    {
        // Tested only while bytes remain, so a text of exactly the limit does not count as longer.
        if ((int) out.size() == limit)
        {
            longer = true;
            break;
        }

        const unsigned lead = *p;
        if (lead < 0x80)
        {
            out.push_back ((juce::juce_wchar) lead);
            ++p;
            continue;
        }

        int extra = 0;
        // low and high bound the next continuation byte. Only the first one after the lead can
        // have a narrower range; the loop widens them again after it.
        unsigned cp = 0, low = 0x80, high = 0xbf;
        // Leads 0xc0 and 0xc1 could only start overlong forms. Like stray continuation bytes and
        // leads above 0xf4, they leave extra at 0 and so count as invalid.
        if (lead >= 0xc2 && lead <= 0xdf)
        {
            extra = 1;
            cp = lead & 0x1f;
        }
        else if (lead >= 0xe0 && lead <= 0xef)
        {
            extra = 2;
            cp = lead & 0x0f;
            low = lead == 0xe0 ? 0xa0 : 0x80;    // no overlong forms
            high = lead == 0xed ? 0x9f : 0xbf;   // no surrogates
        }
        else if (lead >= 0xf0 && lead <= 0xf4)
        {
            extra = 3;
            cp = lead & 0x07;
            low = lead == 0xf0 ? 0x90 : 0x80;
            high = lead == 0xf4 ? 0x8f : 0xbf;   // nothing above U+10FFFF
        }

        int used = 1;
        bool valid = extra > 0;
        for (int k = 0; valid && k < extra; ++k)
        {
            const unsigned next = p[used];   // the terminator fails here, so reading stops at it
            if (next < low || next > high)
            {
                valid = false;
                break;
            }
            // Each continuation byte adds six bits: e2 82 ac gives 0x02, then 0x82, then 0x20ac.
            cp = (cp << 6) | (next & 0x3f);
            low = 0x80;
            high = 0xbf;
            ++used;
        }

        out.push_back (valid ? (juce::juce_wchar) cp : (juce::juce_wchar) 0xfffd);
        // A byte that broke the sequence is not counted in used, so it is read again as a new
        // start: e2 41 gives U+FFFD and then "A". used is at least 1, so the loop always moves on.
        p += used;
    }
    return out;
}

/** Quotes, dashes and apostrophes folded; sentence marks become boundaries; brackets and the like spaces. */
Text cleanUp (const Text& in)
{
    Text out;
    out.reserve (in.size() + in.size() / 2);
    for (const auto c : in)
    {
        switch (c)
        {
            case '\'': case 0x2018: case 0x2019:
                break;   // "don't" reads as "dont"
            case ',': case '.': case ';': case ':': case '!': case '?': case '\n':
                // The spaces make the mark a separate word even in "warm,bright".
                out.insert (out.end(), { ' ', '|', ' ' });
                break;
            case '-': case '(': case ')': case '"': case 0x201c: case 0x201d: case '/': case '&': case '+': case '\t': case '\r':
                out.push_back (' ');
                break;
            default:
                out.push_back (c);
        }
    }
    return out;
}

// Both lists have the same length and order, so one index serves both. raw keeps the capitals,
// which keyPhrase needs to tell "A" from "a".
struct Tokens
{
    juce::StringArray raw, lower;
};

Tokens split (const Text& text)
{
    Tokens t;
    size_t start = 0;
    // Runs one past the end so that the last word is closed without a space after it.
    for (size_t i = 0; i <= text.size(); ++i)
    {
        if (i < text.size() && text[i] != ' ')
            continue;
        if (i > start)
        {
            const juce::String token (juce::CharPointer_UTF32 (text.data() + start), i - start);
            // Only the plain space separates words here, so a run of other Unicode blanks can
            // arrive as a token and is dropped.
            if (token.containsNonWhitespaceChars())
            {
                t.raw.add (token);
                // "no reverb but wider" must not negate "wider", so "but" acts like a comma.
                t.lower.add (token == "but" || token == "But" ? boundary : token.toLowerCase());
            }
        }
        start = i + 1;
    }
    return t;
}

enum class Modifier { none, negation, softener, intensifier, more, too };

// The words are listed without apostrophes because cleanUp has already removed them.
Modifier modifierOf (const juce::String& token)
{
    static const std::unordered_map<juce::String, Modifier> words = []
    {
        std::unordered_map<juce::String, Modifier> m;
        for (const auto* w : { "less", "not", "no", "without", "fewer", "reduce", "remove", "lower", "dont", "isnt", "minus",
                               "cut", "never", "neither", "doesnt", "shouldnt", "wont", "arent", "nothing" })
            m.emplace (w, Modifier::negation);
        for (const auto* w : { "slightly", "subtle", "subtly", "touch", "bit", "little", "hint" })
            m.emplace (w, Modifier::softener);
        for (const auto* w : { "very", "really", "super", "much", "lots", "extremely", "way", "crazy", "insanely",
                               "massively", "heavily" })
            m.emplace (w, Modifier::intensifier);
        m.emplace ("more", Modifier::more);
        m.emplace ("extra", Modifier::more);
        m.emplace ("too", Modifier::too);
        return m;
    }();
    const auto found = words.find (token);
    return found != words.end() ? found->second : Modifier::none;
}

/** The first row of a phrase; phrases are unique, so a map finds what a scan in table order would. */
const Entry* findPhrase (const juce::String& phrase)
{
    static const std::unordered_map<juce::String, size_t> index = []
    {
        std::unordered_map<juce::String, size_t> m;
        const auto& rows = vocabulary();
        for (size_t i = 0; i < rows.size(); ++i)
            m.emplace (rows[i].phrase, i);
        return m;
    }();
    const auto found = index.find (phrase);
    return found != index.end() ? &vocabulary()[found->second] : nullptr;
}

const char* presetNamed (const juce::String& phrase)
{
    for (const auto& [word, preset] : presetWords())
        if (phrase == word)
            return preset;
    return nullptr;
}

int factoryIndexOf (const juce::String& name)
{
    const auto& presets = factoryPresets();
    for (size_t i = 0; i < presets.size(); ++i)
        if (presets[i].name.equalsIgnoreCase (name))
            return (int) i;
    return -1;
}

bool isStopWord (const juce::String& word)
{
    static const std::unordered_set<juce::String> words (stopWords().begin(), stopWords().end());
    return words.count (word) != 0;
}

// Invariant: i is the next unread word, and factor counts only while armed is above 0. Each path
// through step moves i forward, which is what ends the loop in read.
class Reader
{
public:
    Reader (const Tokens& t, const Context& ctx) : raw (t.raw), tokens (t.lower), count (t.lower.size()), builder (ctx) {}

    Suggestion read (bool cut)
    {
        while (i < count)
            step();

        auto& lines = builder.suggestion.lines;
        if (heardAnything)
            lines.add ("Heard: " + heard.joinIntoString (", "));
        else
            lines.add ("Nothing in that description maps to a control yet. Try words like brighter, warmer, wider, "
                       "more reverb, harmonies, robotic, dry, punchy.");
        if (cut)
            lines.add ("Only the first " + juce::String (maxCodePoints) + " characters were read.");
        if (const auto preset = builder.suggestion.presetIndex; preset >= 0)
            lines.add ("The \"" + factoryPresets()[(size_t) preset].name + "\" preset is a close starting point.");
        return builder.finish();
    }

private:
    bool at (int index, const char* word) const { return index >= 0 && index < count && tokens[index] == word; }

    // Modifiers are tested first, so a vocabulary phrase cannot begin with one of those words.
    // Keys come before phrases, so that "minor" is taken together with its note.
    void step()
    {
        const auto& token = tokens[i];
        if (token == boundary)
        {
            ++i;
            armed = 0;
            carry = false;
            return;
        }

        switch (const auto modifier = modifierOf (token))
        {
            case Modifier::negation:
            case Modifier::softener:
            case Modifier::intensifier:
            {
                const auto own = modifier == Modifier::negation ? -1.0f : modifier == Modifier::softener ? 0.5f : 1.6f;
                // Modifiers in a row multiply: "a bit less" gives 0.5 and then -0.5, "not very"
                // gives -1 and then -1.6. A second negation turns the sign back.
                const auto scaled = modifier == Modifier::negation ? -factor : factor * own;
                // After a carried negation a new modifier starts afresh; otherwise "no reverb and
                // less delay" would turn into more delay.
                factor = carry ? own : (armed > 0 ? scaled : own);
                arm();
                return;
            }
            case Modifier::more:
                // "much more" keeps the 1.6 already set; alone, or after a carried negation,
                // "more" means plain 1.
                if (armed <= 0 || carry)
                    factor = 1.0f;
                arm();
                return;
            case Modifier::too:
                // Too much of something asks for less, so the result is negative whatever the sign
                // before: "way too bright" gives -1.6, and "not too bright" stays at -1.
                factor = carry ? -1.0f : (armed > 0 ? -std::abs (factor) : -1.0f);
                arm();
                return;
            case Modifier::none:
                break;
        }

        if (keyPhrase())
            return;
        if (! phrase())
            unknownWord();
    }

    // Ends the step of a modifier word and renews the full reach, so a chain of modifiers does not
    // wear itself out.
    void arm()
    {
        carry = false;
        armed = modifierReach;
        ++i;
    }

    /** "in A minor", "key of c major", "f sharp minor"; a bare "a" only where it cannot be the article. */
    bool keyPhrase()
    {
        auto note = tokens[i];
        auto next = i + 1;
        // Folds "f sharp" into "f#" and moves the expected place of "major" or "minor" one word
        // on.
        if (at (next, "sharp") || at (next, "flat"))
        {
            note += at (next, "sharp") ? "#" : "b";
            next = i + 2;
        }

        const auto pc = parseKeyName (note);
        if (pc < 0 || next >= count)
            return false;
        const auto& quality = tokens[next];
        const auto major = quality == "major" || quality == "maj";
        if (! major && quality != "minor" && quality != "min" && quality != "m")
            return false;

        const auto introduced = at (i - 1, "in") || at (i - 1, "key") || (at (i - 2, "key") && at (i - 1, "of"));
        // "a minor boost" is not a key. Without "in" or "key" before it, the pair must end its
        // clause, and it must also start the clause or be written with a capital "A".
        if (tokens[i] == "a" && ! introduced)
        {
            if (next + 1 < count && tokens[next + 1] != boundary)
                return false;
            if (! (i == 0 || tokens[i - 1] == boundary || raw[i] == "A"))
                return false;
        }

        // A later key in the text replaces an earlier one.
        builder.key = pc;
        builder.scale = major ? 1 : 2;
        heard.add (juce::String (keyNames[(size_t) pc]) + (major ? " major" : " minor"));
        heardAnything = true;
        armed = 0;
        i = next + 1;
        return true;
    }

    // Needs i + m to be within count; phrase ensures this by how it finds n.
    juce::String join (int m) const
    {
        auto phrase = tokens[i];
        for (int k = 1; k < m; ++k)
            phrase << " " << tokens[i + k];
        return phrase;
    }

    bool phrase()
    {
        // Limits the window to the words left before the next boundary, so no phrase spans a
        // comma.
        int n = 0;
        while (n < longestPhrase && i + n < count && tokens[i + n] != boundary)
            ++n;

        auto& suggestion = builder.suggestion;
        // The first preset found in the text stays. No words are consumed here, so the same words
        // can also match the vocabulary below.
        for (int m = n; m >= 1 && suggestion.presetIndex < 0; --m)
            if (const auto* preset = presetNamed (join (m)))
                suggestion.presetIndex = factoryIndexOf (preset);

        // Longest first, so a phrase of several words wins over a shorter one at its start.
        for (int m = n; m >= 1; --m)
        {
            const auto text = join (m);
            const auto* entry = findPhrase (text);
            if (entry == nullptr)
                continue;

            auto amount = armed > 0 ? factor : 1.0f;
            const auto& first = tokens[i];
            if (carry && first.length() >= 5 && first.endsWith ("er"))
                amount = 1.0f;   // "no reverb and brighter": a comparative asks for more on its own

            auto used = m;
            // "not bright enough" turns -1 into +1, a request for more. "bright enough" becomes 0,
            // which leaves the control alone and is only reported.
            if (at (i + m, "enough"))
            {
                amount = amount < 0.0f ? -amount : 0.0f;
                ++used;
            }

            if (std::abs (amount) > 0.000001f)
            {
                entry->apply (builder, amount);
                const auto* prefix = amount < 0.0f ? "less " : amount > 1.2f ? "very " : amount < 0.8f ? "a bit " : "";
                heard.add (prefix + text);
            }
            else
            {
                heard.add (text + " as it is");
            }

            const auto wasArmed = armed > 0;
            i += used;
            heardAnything = true;
            // The joining word is left for the next step. Only a negation that came from a
            // modifier is carried on, and each further item in the list can pass it along again.
            if (wasArmed && amount < 0.0f && (at (i, "or") || at (i, "and") || at (i, "nor")))
            {
                carry = true;   // "no reverb or delay": the negation reaches across the list
                factor = amount;
                armed = modifierReach;
            }
            else
            {
                armed = 0;
                carry = false;
            }
            return true;
        }
        return false;
    }

    void unknownWord()
    {
        const auto& word = tokens[i];
        auto& unknown = builder.suggestion.notUnderstood;
        // Stop words, short words, numbers and repeats are left out of the report, yet they use up
        // reach below like other words.
        if (! isStopWord (word) && word.length() >= 3 && ! word.containsOnly ("0123456789")
            && unknown.size() < maxNotUnderstood && ! unknown.contains (word))
            unknown.add (word);
        if (armed > 0)
            --armed;
        ++i;
    }

    const juce::StringArray& raw;
    const juce::StringArray& tokens;
    const int count;
    Builder builder;
    int i = 0;
    // Sign gives the direction and size the strength; 1 is a plain request.
    float factor = 1.0f;
    int armed = 0;
    // Set while factor was inherited from the previous item of a list instead of being given by a
    // modifier of its own.
    bool carry = false;
    juce::StringArray heard;
    bool heardAnything = false;
};
} // namespace

Suggestion describe (const juce::String& text, const Context& ctx)
{
    bool cut = false;
    // Kept in a named local because the Reader below only refers to it.
    const auto tokens = split (cleanUp (decode (text.toRawUTF8(), maxCodePoints, cut)));
    return Reader (tokens, ctx).read (cut);
}
} // namespace jv::assistant
