#pragma once

#include <utility>
#include <vector>

namespace brannoc::rack
{
/** Undo and redo lists of whole-state steps, oldest first. The undo list keeps at most Capacity
    steps; every new step empties the redo list, so the two together never exceed Capacity.
    Holds no lock: its owner guards it. */
template <typename Step, int Capacity>
class UndoStack
{
public:
    static_assert (Capacity > 0, "an undo stack holds at least one step");
    static constexpr int capacity = Capacity;

    std::vector<Step> undo, redo;

    /** A new step: appended, the oldest dropped beyond the capacity, the redo list emptied. */
    void push (Step step)
    {
        undo.push_back (std::move (step));
        if ((int) undo.size() > Capacity)
            undo.erase (undo.begin(), undo.begin() + ((int) undo.size() - Capacity));
        redo.clear();
    }

    /** The newest undo step, or null. */
    const Step* newest() const noexcept { return undo.empty() ? nullptr : &undo.back(); }

    bool canUndo() const noexcept { return ! undo.empty(); }
    bool canRedo() const noexcept { return ! redo.empty(); }

    /** Puts current on the redo list and hands back the newest undo step. Only when canUndo(). */
    Step stepBack (Step current)
    {
        return swapNewest (undo, redo, std::move (current));
    }

    /** The mirror of stepBack. Only when canRedo(). */
    Step stepForward (Step current)
    {
        return swapNewest (redo, undo, std::move (current));
    }

    void clear() noexcept
    {
        undo.clear();
        redo.clear();
    }

private:
    static Step swapNewest (std::vector<Step>& from, std::vector<Step>& to, Step current)
    {
        auto taken = std::move (from.back());
        from.pop_back();
        to.push_back (std::move (current));
        return taken;
    }
};
} // namespace brannoc::rack
