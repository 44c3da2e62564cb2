/*
 * Checks that refresh() repaints just the parts of the readout whose values changed. Probes laid
 * over small areas of the page count their paints; a test publishes a frame, refreshes, lets the
 * window settle and reads the counts. Here publish() only hands over the frame, so each test calls
 * refresh() itself.
 */
#include "PerformancePage.h"
#include "support/EditRig.h"
#include "support/UiRig.h"

// The page in a window of its own, so what a tick repaints is what the peer paints.
namespace
{
using Telemetry = JovrinProcessor::Telemetry;
using jv::testing::PaintProbe;
using jv::testing::serveMessages;

class PerformanceOnScreen : public jv::testing::OnScreen<jv::testing::EditRig>
{
protected:
    jv::ui::PerformancePage page { p };
    juce::OwnedArray<PaintProbe> probes;

    void SetUp() override
    {
        OnScreen::SetUp();
        // A skip in the base class does not leave this function, so it has to be asked for before
        // the page is opened.
        if (IsSkipped())
            return;
        page.setBounds (0, 0, 1268, 574);
        page.addToDesktop (0);
        page.setVisible (true);
        settle (page);
    }

    void TearDown() override
    {
        // This runs after a skip too, when the page was not put on the desktop and the call does
        // nothing.
        page.removeFromDesktop();
        OnScreen::TearDown();
    }

    PaintProbe& probe (juce::Rectangle<int> area) { return jv::testing::addProbe (probes, page, area); }

    void publish (float energy, float loudness)
    {
        auto w = Telemetry::initial();
        w[Telemetry::firstDelivery + 1] = Telemetry::fromFloat (energy);
        w[Telemetry::loudnessA] = Telemetry::fromFloat (loudness);
        p.telemetry.publish (w);
    }
};
} // namespace

TEST_F (PerformanceOnScreen, ATickRepaintsTheMovedEndOfABarAndTheChangedLinesOnly)
{
    const auto layout = jv::ui::PerformancePage::readoutLayout (page.readoutArea);
    const auto energy = layout.bars[1];
    publish (0.30f, -20.0f);
    page.refresh();
    serveMessages (100);

    // The bar is 664 wide, so going from 0.30 to 0.32 moves its end from about pixel 199 to 212.
    // The probe covers 205 to 209, inside that stretch.
    auto& movedEnd = probe ({ energy.getX() + (int) (0.31f * (float) energy.getWidth()), energy.getY(), 4, energy.getHeight() });
    auto& farEnd = probe ({ energy.getRight() - 40, energy.getY(), 20, energy.getHeight() });
    auto& otherBar = probe ({ layout.bars[4].getX() + 200, layout.bars[4].getY(), 20, 6 });
    auto& leadLine = probe (layout.lines[0].withWidth (60));
    auto& loudnessLine = probe (layout.lines[4].withWidth (60));
    // Adding the probes causes paints of its own, so these are let through before the counts are
    // cleared.
    settle (page);
    for (auto* each : probes)
        each->paints = 0;

    publish (0.32f, -18.0f);
    page.refresh();
    settle (page);
    EXPECT_GE (movedEnd.paints, 1);
    EXPECT_GE (loudnessLine.paints, 1);
    EXPECT_EQ (farEnd.paints, 0) << "the bar's unchanged part";
    EXPECT_EQ (otherBar.paints, 0);
    EXPECT_EQ (leadLine.paints, 0);

    for (auto* each : probes)
        each->paints = 0;
    page.refresh();
    settle (page);
    for (auto* each : probes)
        EXPECT_EQ (each->paints, 0) << "nothing changed";
}
