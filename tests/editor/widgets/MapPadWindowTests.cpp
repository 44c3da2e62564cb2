/*
 * Puts the pad in a real window to check that refresh() repaints just what changed and that these
 * partial repaints add up to the right picture. The first test lays probes over parts of the pad
 * and counts their paints. The second compares a screen capture with a fresh pad painted whole.
 * Repaints arrive through the message loop, so messages must be served after a refresh before
 * anything is counted or captured.
 */
#include "MapPad.h"
#include "support/EditRig.h"
#include "support/UiRig.h"
#include "support/XDisplay.h"

// The pad in a window of its own, so what a refresh repaints is what the peer paints.
namespace
{
using jv::testing::PaintProbe;
using jv::testing::serveMessages;

class MapPadOnScreen : public jv::testing::OnScreen<jv::testing::EditRig>
{
protected:
    jv::ui::MapPad pad { p };

    void SetUp() override
    {
        OnScreen::SetUp();
        // The base set-up can skip the test, and a skip does not leave this function by itself.
        // Without the return the pad would still be put on the desktop.
        if (IsSkipped())
            return;
        pad.setBounds (0, 0, 740, 488);
        pad.addToDesktop (0);
        pad.setVisible (true);
        settle (pad);
    }

    void TearDown() override
    {
        pad.removeFromDesktop();
        OnScreen::TearDown();
    }

    PaintProbe& probe (juce::Rectangle<int> area) { return jv::testing::addProbe (probes, pad, area); }

    // Declared after the pad, so the probes are destroyed while the pad they watch still exists.
    juce::OwnedArray<PaintProbe> probes;
};
} // namespace

TEST_F (MapPadOnScreen, AMovedDeliveryRepaintsItsDotLineAndTextButNotTheScreenAroundThem)
{
    // A 740 x 488 pad: screen (24, 22, 692, 444), plot (54, 56, 632, 376), centre (370, 244).
    move ("expression", 0.2f);
    p.padX = 0.5f;
    p.padY = 0.5f;
    p.voiceActivity = 0.5f;
    pad.refresh();
    // Lets the repaint from this first position finish before the probes arrive, so it cannot be
    // counted against the move.
    serveMessages (100);

    auto& title = probe ({ 60, 30, 40, 10 });
    auto& corner = probe ({ 70, 70, 30, 10 });
    auto& grid = probe ({ 600, 380, 20, 20 });
    // These 8 px squares are centred on the dot's old and new places: (370, 244) and (560, 169).
    auto& from = probe ({ 366, 240, 8, 8 });
    auto& to = probe ({ 556, 165, 8, 8 });
    auto& text = probe ({ 100, 430, 40, 10 });
    settle (pad);
    // Appearing on screen makes the probes paint as well. The counts start from zero only after
    // that has settled.
    for (auto* each : probes)
        each->paints = 0;

    p.padX = 0.8f;    // x 54 + 0.8 * 632 = 560
    p.padY = 0.7f;    // y 432 - 0.7 * 376 = 169
    pad.refresh();
    settle (pad);
    EXPECT_GE (to.paints, 1) << "where the dot went";
    EXPECT_GE (from.paints, 1) << "where it was";
    EXPECT_GE (text.paints, 1) << "the position text changed";
    EXPECT_EQ (title.paints, 0);
    EXPECT_EQ (corner.paints, 0);
    EXPECT_EQ (grid.paints, 0);

    for (auto* each : probes)
        each->paints = 0;
    pad.refresh();
    settle (pad);
    for (auto* each : probes)
        EXPECT_EQ (each->paints, 0) << "nothing moved";
}

TEST_F (MapPadOnScreen, AfterManyMovesTheScreenShowsWhatAFullPaintWould)
{
    // Only the moved parts were repainted; nothing of an earlier position may be left behind.
    juce::Random random (3);
    for (int i = 0; i < 40; ++i)
    {
        p.padX = random.nextFloat();
        p.padY = random.nextFloat();
        p.voiceActivity = random.nextFloat();
        // The ring changes on four of the forty moves, which mixes repaints of the ring with
        // repaints of the dot alone.
        if (i % 10 == 0)
            move ("expression", random.nextFloat());
        pad.refresh();
        serveMessages (20);
    }
    settle (pad);
    const auto shown = jv::testing::screenImage (pad.getScreenBounds());
    ASSERT_FALSE (shown.isNull());

    // It reads the same delivery values, which have not changed since the last refresh, so both
    // pictures show one position.
    jv::ui::MapPad fresh { p };
    fresh.setSize (pad.getWidth(), pad.getHeight());
    const auto expected = jv::testing::render (fresh, juce::Colours::black);
    int differing = 0;
    for (int y = 0; y < expected.getHeight(); ++y)
        for (int x = 0; x < expected.getWidth(); ++x)
            differing += jv::testing::colourDistance (shown.getPixelAt (x, y), expected.getPixelAt (x, y)) > 3 ? 1 : 0;
    EXPECT_EQ (differing, 0);
}
