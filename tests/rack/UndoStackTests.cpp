/*
 * Pushes, steps back and steps forward through a stack of ints bounded at 40 steps, checking what
 * each call returns and what stays in the undo and redo lists.
 */
#include "rack/UndoStack.h"

#include <gtest/gtest.h>

using Stack = brannoc::rack::UndoStack<int, 40>;

TEST (UndoStack, TheFortyFirstStepDropsTheOldest)
{
    Stack s;
    for (int i = 1; i <= 41; ++i)
        s.push (i);
    ASSERT_EQ (s.undo.size(), 40u);
    EXPECT_EQ (s.undo.front(), 2);
    EXPECT_EQ (*s.newest(), 41);
}

TEST (UndoStack, StepsBackAndForwardInReverseOrder)
{
    Stack s;
    s.push (1);
    s.push (2);
    ASSERT_TRUE (s.canUndo());
    // The caller hands in its present value, here 3. It goes to the redo side and comes back from
    // the last stepForward.
    EXPECT_EQ (s.stepBack (3), 2);
    EXPECT_EQ (s.stepBack (2), 1);
    EXPECT_FALSE (s.canUndo());
    ASSERT_TRUE (s.canRedo());
    EXPECT_EQ (s.stepForward (1), 2);
    EXPECT_EQ (s.stepForward (2), 3);
    EXPECT_FALSE (s.canRedo());
    EXPECT_EQ (s.undo, (std::vector<int> { 1, 2 }));
}

TEST (UndoStack, ANewStepEmptiesRedoAndTheTwoNeverExceedTheCapacity)
{
    Stack s;
    for (int i = 0; i < 40; ++i)
        s.push (i);
    for (int i = 0; i < 10; ++i)
        s.stepBack (100 + i);
    EXPECT_EQ (s.undo.size() + s.redo.size(), 40u);
    // Ten steps back left 30 in undo, so this push makes 31.
    s.push (7);
    EXPECT_TRUE (s.redo.empty());
    EXPECT_EQ (s.undo.size(), 31u);
    s.clear();
    EXPECT_FALSE (s.canUndo());
    EXPECT_EQ (s.newest(), nullptr);
}
