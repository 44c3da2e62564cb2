/*
 * Checks that a fixed-size bank fills its slots in order and holds indices outside its range to
 * the nearest slot.
 */
#include "rack/SnapshotBank.h"

#include <gtest/gtest.h>

using brannoc::rack::SnapshotBank;

TEST (SnapshotBank, FillAssignsEverySlotInOrderFromSlotZero)
{
    SnapshotBank<int, 3> bank;
    int calls = 0;
    bank.fill ([&] { return ++calls * 10; });
    EXPECT_EQ (calls, 3);
    EXPECT_EQ (bank[0], 10);
    EXPECT_EQ (bank[1], 20);
    EXPECT_EQ (bank[2], 30);
}

TEST (SnapshotBank, OutOfRangeIndicesStayInsideTheBank)
{
    SnapshotBank<int, 2> bank;
    bank.fill ([n = 0]() mutable { return ++n; });
    struct Case { int index; int value; };
    // The slots hold 1 and 2, so -5 reads the first slot and 99 the last; contains still reports
    // the true range.
    for (auto c : { Case { -5, 1 }, { 0, 1 }, { 1, 2 }, { 2, 2 }, { 99, 2 } })
        EXPECT_EQ (bank[c.index], c.value) << c.index;
    EXPECT_FALSE ((SnapshotBank<int, 2>::contains (2)));
    EXPECT_FALSE ((SnapshotBank<int, 2>::contains (-1)));
    EXPECT_TRUE ((SnapshotBank<int, 2>::contains (1)));
}
