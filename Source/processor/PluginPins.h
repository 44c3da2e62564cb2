#pragma once

namespace jv
{
/** Which Studio-pin edits join the last undo step, so that a slider drag or a quick run of clicks on
    one setting is undone at once. Times are milliseconds of a monotonic clock. */
struct PinUndo
{
    static constexpr double joinMs = 500.0;
    static constexpr double dragJoinMs = 30000.0;

    int pinUndoEp = -1;            // setting of the last pin edit; -1: the next edit starts a step
    double pinUndoUntilMs = 0.0;   // edits of that setting before this join its step
    bool pinDragging = false;
    double pinDragStartMs = 0.0;
    bool pinUndoBreak = false;     // the last step pinned a free setting or unpinned one

    /** Whether setPinned joins the last step instead of capturing one. */
    bool joins (int ep, bool finite, bool wasPinned, double now) const noexcept
    {
        if (! finite || ! wasPinned || pinUndoEp != ep)
            return false;
        return (pinDragging && now - pinDragStartMs < dragJoinMs) || pinUndoUntilMs > now;
    }

    /** After setPinned, once its step (if any) was captured. */
    void pinned (int ep, bool finite, bool wasPinned, bool joined, double now) noexcept
    {
        pinUndoEp = ep;
        if (joined)
        {
            pinUndoUntilMs = now + joinMs;
            pinUndoBreak = false;
        }
        else if (! finite)
        {
            pinDragging = false;
            pinUndoUntilMs = 0.0;
            pinUndoBreak = true;
        }
        else
        {
            pinUndoUntilMs = now + joinMs;
            pinUndoBreak = ! wasPinned;
        }
    }

    /** Whether a drag starting now continues the last step: only right after a plain value edit of
        the same setting. */
    bool dragJoins (int ep, double now) const noexcept
    {
        return pinUndoEp == ep && pinUndoUntilMs > now && ! pinUndoBreak;
    }

    void dragStarted (int ep, double now) noexcept
    {
        pinUndoBreak = false;
        pinDragging = true;
        pinDragStartMs = now;
        pinUndoEp = ep;
    }

    void dragEnded (double now) noexcept
    {
        pinDragging = false;
        pinUndoUntilMs = now + joinMs;
    }

    /** Any other step, an undo or a redo: the next pin edit starts a step of its own. */
    void stepRecorded() noexcept
    {
        if (! pinDragging)
            pinUndoEp = -1;
    }
};
} // namespace jv
