/*
 * Holds a table of one-click sound changes and turns a chosen row into a plan. A row pairs its two
 * texts with a recipe, which writes turns, limits, trims, modes and pins into a Builder.
 * fromQuickAction makes that Builder on the caller's Context, runs the recipe, adds the
 * description as a note and lets finish() work out the edits. builtInActions exposes the texts in
 * table order, so a position in its list is the index fromQuickAction expects; reordering rows
 * changes what an index means.
 */
#include "AssistantQuickActions.h"

namespace jv::assistant
{
namespace
{
using knob::impact, knob::motion, knob::texture, knob::presence, knob::layers, knob::space;

/** Conditional modes read the sound the plan starts from, not the plan. */
bool isIn (const Builder& b, knob::Knob k, int m) { return b.ctx.modes[(size_t) k] == m; }

// The recipe is a plain function pointer, so the table's lambdas cannot capture anything; what
// they know of the current sound comes through the Builder.
struct Row
{
    const char* label;
    const char* description;
    void (*recipe) (Builder&);
};

// Mode numbers are positions in each knob's mode list; details are Punch, Weight, Control, Speed of Impact,
// and so on in the order of the detail parameters.
const Row rows[] {
    { "More Aggressive", "More punch, a harder compressor and a little grit", [] (Builder& b)
      {
          // finish() limits the sum: a knob at 0.9 ends at 1.0, not 1.1.
          turn (b, impact, 0.2f);
          turn (b, texture, 0.1f);
          trim (b, impact, 0, 0.2f);
          select (b, impact, 2);
      } },
    { "Smoother", "Gentler compression, softer highs", [] (Builder& b)
      {
          turn (b, impact, -0.12f);
          turn (b, texture, -0.08f);
          trim (b, impact, 3, -0.15f);
          trim (b, presence, 2, -0.08f);
          select (b, impact, 0);
      } },
    { "Brighter", "More presence and air", [] (Builder& b)
      {
          turn (b, presence, 0.13f);
          trim (b, presence, 2, 0.22f);
          trim (b, presence, 3, 0.18f);
      } },
    { "Warmer", "Analog warmth, slightly darker top", [] (Builder& b)
      {
          turn (b, texture, 0.08f);
          trim (b, texture, 0, 0.25f);
          trim (b, presence, 2, -0.08f);
          // Switches only from mode 0, so any other mode already in use is kept.
          if (isIn (b, texture, 0))
              select (b, texture, 1);
      } },
    { "Clearer", "Clarity forward, less mud", [] (Builder& b)
      {
          turn (b, presence, 0.15f);
          trim (b, presence, 1, 0.25f);
          trim (b, presence, 0, -0.08f);
          if (isIn (b, presence, 0))
              select (b, presence, 1);
          // Relative to the live setting, as this recipe plans no earlier pin: a live 0 dB becomes
          // -2 dB, within the setting's range.
          b.pinBy (EP::MudDb, -2.0f);
      } },
    { "Wider", "Stereo layers and a wider room", [] (Builder& b)
      {
          turn (b, layers, 0.2f);
          // The floor acts after the turn: a knob at 0.1 goes to 0.3 and is lifted to 0.35, while
          // one at 0.5 goes to 0.7 and the floor changes nothing.
          atLeast (b, layers, 0.35f);
          trim (b, layers, 1, 0.25f);
          trim (b, space, 1, 0.2f);
          // Modes 0 and 1 move up to 2; a higher mode stays as it is.
          if (isIn (b, layers, 0) || isIn (b, layers, 1))
              select (b, layers, 2);
      } },
    { "Add Doubles", "Doubled vocal", [] (Builder& b)
      {
          turn (b, layers, 0.2f);
          atLeast (b, layers, 0.35f);
          trim (b, layers, 0, 0.2f);
          if (isIn (b, layers, 0))
              select (b, layers, 1);
      } },
    { "Add Harmonies", "In-key harmony voices", [] (Builder& b)
      {
          // A floor without a turn: a knob at 0.2 rises to 0.5, one at 0.7 stays. The mode below
          // is selected whatever was active.
          atLeast (b, layers, 0.5f);
          trim (b, layers, 0, 0.1f);
          select (b, layers, 3);
      } },
    { "Add Choir", "A choir behind the lead", [] (Builder& b)
      {
          atLeast (b, layers, 0.55f);
          trim (b, layers, 1, 0.15f);
          select (b, layers, 4);
      } },
    { "More Space", "More reverb", [] (Builder& b) { turn (b, space, 0.2f); } },
    { "Drier", "Pull the reverb and delay back", [] (Builder& b)
      {
          // Stops at 0: a knob at 0.1 does not go negative.
          turn (b, space, -0.25f);
          trim (b, space, 0, -0.2f);
          trim (b, space, 2, -0.15f);
      } },
    { "Delay Throws", "Echoes in the gaps between phrases", [] (Builder& b)
      {
          atLeast (b, space, 0.4f);
          trim (b, space, 2, 0.2f);
          select (b, space, 2);
          // Written as an absolute value, not through pinBy, so running the action again gives the
          // same pin instead of a higher one.
          b.pins[EP::ThrowAmount] = 0.5f;
      } },
    { "Atmosphere", "A long, dark wash behind the vocal", [] (Builder& b)
      {
          turn (b, space, 0.2f);
          atLeast (b, space, 0.5f);
          select (b, space, 3);
          b.pins[EP::AtmosSend] = 0.45f;
      } },
    { "Chorus", "A lush chorus shimmer under the voice", [] (Builder& b)
      {
          turn (b, motion, 0.1f);
          atLeast (b, motion, 0.35f);
          // 0 is a real mode here; -1 is the value that leaves a mode untouched.
          select (b, motion, 0);
      } },
    { "Phaser", "A slow, swirling phaser sweep", [] (Builder& b)
      {
          turn (b, motion, 0.1f);
          atLeast (b, motion, 0.4f);
          select (b, motion, 2);
      } },
    { "Auto-Wah", "A filter that opens as you sing louder", [] (Builder& b)
      {
          turn (b, motion, 0.1f);
          atLeast (b, motion, 0.45f);
          select (b, motion, 4);
      } },
    { "Less Harsh", "Tame sibilance and brightness", [] (Builder& b)
      {
          trim (b, presence, 2, -0.18f);
          // Two steps, the second from the first: the pin ends 0.38 above the live De-Ess.
          b.pinBy (EP::Deess, 0.2f);
          b.pinBy (EP::Deess, 0.18f);
      } },
    { "Radio Ready", "Polished, loud, forward", [] (Builder& b)
      {
          turn (b, impact, 0.2f);
          turn (b, texture, -0.12f);
          turn (b, presence, 0.148f);
          trim (b, impact, 2, 0.12f);
          trim (b, texture, 1, -0.12f);
          trim (b, presence, 1, 0.15f);
          select (b, texture, 0);
      } },
    { "Lo-Fi", "Crushed, digital texture", [] (Builder& b)
      {
          atLeast (b, texture, 0.45f);
          trim (b, texture, 2, 0.35f);
          select (b, texture, 3);
      } },
    { "Reset Details", "All Level 2 details back to the preset's values", [] (Builder& b)
      {
          // The delta is the distance to neutral: a detail at 0.7 gets -0.2 and lands on 0.5.
          // Details closer to 0.5 than the edit threshold give no edit.
          for (size_t j = 0; j < (size_t) numDetails; ++j)
              b.detailDelta[j] += 0.5f - b.ctx.details[j];
      } },
};

// Derived from the table, so the bounds check below follows when a row is added.
constexpr int numRows = (int) (sizeof (rows) / sizeof (rows[0]));
} // namespace

const std::vector<QuickAction>& builtInActions()
{
    // Built on the first call and kept until the program ends, so callers may hold on to the
    // returned reference.
    static const std::vector<QuickAction> actions = []
    {
        std::vector<QuickAction> out;
        for (const auto& row : rows)
            out.push_back ({ row.label, row.description });
        return out;
    }();
    return actions;
}

Suggestion fromQuickAction (int index, const Context& ctx)
{
    Builder b (ctx);
    // A bad index skips recipe and note, and finish() on an untouched Builder returns no edits.
    if (index >= 0 && index < numRows)
    {
        rows[index].recipe (b);
        b.suggestion.lines.add (rows[index].description);
    }
    return b.finish();
}
} // namespace jv::assistant
