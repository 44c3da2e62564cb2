/*
 * Keeps the user's quick actions in a JSON file and turns a chosen one into a plan of edits.
 * Everything read from the file passes through sanitised, and readFile also reports whether
 * anything was lost on the way. add and remove take the file lock, read the file again, change
 * that fresh list and hand it to save together with the state of that read. The member list is a
 * snapshot used for display and for looking up an index; a saved change shows in it only after the
 * next reload.
 */
#include "AssistantCustomActions.h"

#include "AssistantDescribe.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>

namespace jv::assistant
{
namespace
{
// Indexed by the edit kind in toVar, so the order has to follow the values of Edit::param,
// Edit::pin and Edit::unpin.
constexpr const char* kindNames[] { "param", "pin", "unpin" };

bool allowedFor (const Edit& e)
{
    if (e.kind == Edit::param)
        return CustomActions::isAllowedParam (e.id);
    // Pins name a setting rather than a parameter, so their ids are looked up in a different
    // table. A kind outside the three is refused.
    return (e.kind == Edit::pin || e.kind == Edit::unpin) && findSetting (e.id) >= 0;
}

/** A JSON number as a float; false for one a float cannot hold (1e39 is finite only as a double). */
bool toFloat (const juce::var& v, float& out)
{
    // The range is tested on the double, before narrowing, so the cast below only sees values a
    // float can represent.
    const auto d = (double) v;
    if (! std::isfinite (d) || std::abs (d) > (double) std::numeric_limits<float>::max())
        return false;
    out = (float) d;
    return true;
}

auto named (const juce::String& name)
{
    // The name is captured by value, so the predicate does not depend on the caller's string
    // staying alive. Ignoring case makes "Warm" and "warm" the same action.
    return [name] (const CustomAction& a) { return a.name.equalsIgnoreCase (name); };
}

juce::String quoted (const juce::String& s) { return "\"" + s + "\""; }

/** Writes the list over the file as it was read; done is the status on success. */
juce::String save (const CustomActions& owner, const std::vector<CustomAction>& list, FileState state, const juce::String& done)
{
    // If the write leaves a file in here, the success message gets keptNote appended.
    juce::File copy;
    if (const auto written = writeJsonOver (owner.file, state, owner.toVar (list), copy); written.failed())
        return written.getErrorMessage();
    return copy != juce::File() ? done + keptNote : done;
}
} // namespace

// The result can still have an empty name, or neither text nor edits; callers have to test for
// that before storing it.
CustomAction sanitised (const CustomAction& action)
{
    CustomAction s;
    // Trimming comes before cutting, so leading blanks do not use up the limit.
    s.name = action.name.trim().substring (0, CustomActions::maxName);
    s.text = action.text.trim().substring (0, CustomActions::maxText);
    for (const auto& e : action.plan)
    {
        // Counts the edits kept so far, so refused ones do not take up places.
        if ((int) s.plan.size() >= CustomActions::maxEdits)
            break;
        // An id that is too long drops the whole edit instead of being cut, because a shortened id
        // would no longer name the same control.
        if (! allowedFor (e) || ! std::isfinite (e.value) || e.id.length() > CustomActions::maxId)
            continue;
        s.plan.push_back (e);
        s.plan.back().label = e.label.substring (0, CustomActions::maxLabel);
    }
    return s;
}

bool CustomActions::isAllowedParam (const juce::String& id)
{
    // Built on the first call and kept for the life of the process; initialisation of a local
    // static is thread-safe.
    static const std::set<juce::String> allowed = [] {
        std::set<juce::String> ids;
        for (int k = 0; k < numKnobs; ++k)
        {
            ids.insert (knobIds[(size_t) k]);
            ids.insert (modeIds[(size_t) k]);
            for (int d = 0; d < detailsPerKnob; ++d)
                ids.insert (detailId (k, d));
        }
        for (const char* id : { "expression", "key", "scale" })
            ids.insert (id);
        // The sends are the last three properties, and only the voice buses have them.
        for (int b = 0; b < numBuses; ++b)
            for (int p = 0; p < (b < numSendBuses ? numBusProps : numBusProps - 3); ++p)
                ids.insert (busId (b, p));
        return ids;
    }();
    return allowed.count (id) > 0;
}

// Takes no lock itself, so callers hold one around it. Problems do not stop the read: the usable
// part is returned and the state turns to damaged.
std::vector<CustomAction> CustomActions::readFile (FileState* state) const
{
    juce::var root;
    auto found = readJson (file, maxFileBytes, root);
    std::vector<CustomAction> list;

    const auto* entries = root.getProperty ("actions", {}).getArray();
    // Only a file that was read successfully is downgraded here; a missing one keeps its own
    // state.
    if (entries == nullptr && found == FileState::read)
        found = FileState::damaged;

    for (const auto& element : entries != nullptr ? *entries : juce::Array<juce::var>())
    {
        // Counts usable actions, not array elements. Once 64 are kept, one more element of
        // whatever quality ends the loop and marks the file damaged.
        if ((int) list.size() >= maxActions)
        {
            found = FileState::damaged;   // the rest would be lost by the next save
            break;
        }

        CustomAction read;
        read.name = element.getProperty ("name", {}).toString();
        read.text = element.getProperty ("text", {}).toString();
        bool lossy = false;
        if (const auto* edits = element.getProperty ("plan", {}).getArray())
        {
            for (const auto& item : *edits)
            {
                if ((int) read.plan.size() >= maxEdits)
                {
                    lossy = true;
                    break;
                }
                Edit e;
                const auto kind = item.getProperty ("kind", {}).toString();
                // A missing or unknown kind reads as param, so its id must then pass the parameter
                // list in sanitised.
                e.kind = kind == "pin" ? Edit::pin : (kind == "unpin" ? Edit::unpin : Edit::param);
                const auto id = item.getProperty ("id", {}).toString();
                const auto label = item.getProperty ("label", {}).toString();
                e.id = id.substring (0, maxId);
                e.label = label.substring (0, maxLabel);
                // Compared with the uncut strings, because after this point the cut can no longer
                // be seen.
                lossy = lossy || e.id != id || e.label != label;
                // A missing value converts to 0 and is accepted; only a number that does not fit a
                // float drops the edit.
                if (e.id.isEmpty() || ! toFloat (item.getProperty ("value", {}), e.value))
                {
                    lossy = true;
                    continue;
                }
                read.plan.push_back (e);
            }
        }

        auto clean = sanitised (read);
        // A smaller plan means sanitised refused an edit. Name and text are compared after
        // trimming, so surrounding blanks alone do not count as a loss.
        lossy = lossy || clean.plan.size() != read.plan.size() || clean.name != read.name.trim() || clean.text != read.text.trim();
        if (lossy)
            found = FileState::damaged;
        // An action needs a name to be found by and something to do, either text or edits.
        if (clean.name.isNotEmpty() && (clean.text.isNotEmpty() || ! clean.plan.empty()))
            list.push_back (std::move (clean));
        else
            found = FileState::damaged;
    }

    if (state != nullptr)
        *state = found;
    return list;
}

void CustomActions::reload()
{
    // Covers both the read and the assignment, as readFile does not lock.
    const juce::ScopedLock lock (userFileMutex());
    actions = readFile();
}

// Unlike save, this takes no account of the state in which the file was last read.
juce::Result CustomActions::write (const std::vector<CustomAction>& list) const
{
    return writeJson (file, toVar (list));
}

juce::var CustomActions::toVar (const std::vector<CustomAction>& list)
{
    juce::Array<juce::var> entries;
    for (const auto& a : list)
    {
        juce::Array<juce::var> plan;
        for (const auto& e : a.plan)
        {
            // The var wrapped around it takes over ownership by reference counting, so there is no
            // delete.
            auto* edit = new juce::DynamicObject();
            // A kind outside the three is written as param, which keeps the index inside
            // kindNames.
            edit->setProperty ("kind", kindNames[e.kind == Edit::pin || e.kind == Edit::unpin ? e.kind : Edit::param]);
            edit->setProperty ("id", e.id);
            edit->setProperty ("value", (double) e.value);
            edit->setProperty ("label", e.label);
            plan.add (juce::var (edit));
        }
        auto* entry = new juce::DynamicObject();
        entry->setProperty ("name", a.name);
        entry->setProperty ("text", a.text);
        entry->setProperty ("plan", plan);
        entries.add (juce::var (entry));
    }
    auto* root = new juce::DynamicObject();
    root->setProperty ("format", format);
    root->setProperty ("actions", entries);
    return juce::var (root);
}

juce::String CustomActions::add (const juce::String& description)
{
    const auto d = description.trim();
    if (d.isEmpty())
        return "Type a description first, then save it as an action.";

    reload();
    // Trimmed again because the cut at 32 may fall just after a space.
    const auto base = d.substring (0, 32).trim();
    const auto text500 = d.substring (0, maxText);
    auto candidate = base;
    // Tries "Warm", then "Warm (2)", "Warm (3)" and so on. With at most 64 actions read, the
    // number reaches 65 at most, so a name has no more than 32 + 5 = 37 code points and sanitised
    // does not cut the suffix off.
    for (int n = 2;; ++n)
    {
        const auto clash = std::find_if (actions.begin(), actions.end(), named (candidate));
        if (clash == actions.end())
            break;
        // Same name and same text means the action is already there; the same name with other text
        // moves on to the next number.
        if (clash->text == text500)
            return quoted (candidate) + " is already in your actions.";
        candidate = base + " (" + juce::String (n) + ")";
    }

    const CustomAction action { candidate, d, {} };
    const auto clean = sanitised (action);
    if (clean.name.isEmpty())
        return "Give the action a name.";
    if (clean.text.isEmpty() && clean.plan.empty())
        return action.plan.empty() ? "The action needs a description or a list of changes."
                                   : "An action can only change the knobs, modes, details, Expression, key, mixer and Studio pins.";

    // Held until the function returns, so no other holder of the lock can write between the read
    // and the save.
    const UserFileLock guard (file);
    if (! guard.locked)
        return lockTimedOut;

    // Decided again on the file as it is now: another copy may have saved meanwhile.
    auto state = FileState::missing;
    // The state belongs to exactly this read and goes on to save, which needs it for the
    // overwrite.
    auto fresh = readFile (&state);
    if (const auto same = std::find_if (fresh.begin(), fresh.end(), named (clean.name)); same != fresh.end())
        *same = clean;
    else if ((int) fresh.size() < maxActions)
        fresh.push_back (clean);
    else
        return "You can keep up to " + juce::String (maxActions) + " custom actions. Delete one first.";

    return save (*this, fresh, state, "Saved " + quoted (candidate) + " to your actions.");
}

juce::String CustomActions::remove (int index)
{
    if (index < 0)
        return {};
    if (index >= (int) actions.size())
        return "No such action.";

    // The index refers to the list as last shown, while the file may have changed order since. The
    // name is therefore copied and searched for in the fresh list.
    const auto name = actions[(size_t) index].name;
    const auto done = "Deleted " + quoted (name) + ".";
    const UserFileLock guard (file);
    if (! guard.locked)
        return lockTimedOut;

    auto state = FileState::missing;
    auto fresh = readFile (&state);
    const auto entry = std::find_if (fresh.begin(), fresh.end(), named (name));
    if (entry == fresh.end())
        return done;   // another copy deleted it already
    fresh.erase (entry);
    return save (*this, fresh, state, done);
}

Suggestion CustomActions::run (int index, const Context& ctx) const
{
    if (index < 0 || index >= (int) actions.size())
        return {};
    const auto& action = actions[(size_t) index];
    // Text wins over a stored plan, so the same action can give different edits for a different
    // ctx.
    if (action.text.isNotEmpty())
        return describe (action.text, ctx);

    // A stored plan is returned as it stands, without looking at ctx.
    Suggestion s;
    s.edits = action.plan;
    s.lines.add ("Your action " + quoted (action.name));
    return s;
}
} // namespace jv::assistant
