#include "EditorRig.h"

// The window on a real display (the test script starts Xvfb when there is none), driven through the
// peer's own mouse and focus paths as X events arrive.
namespace
{
using jv::testing::PaintProbe;

class EditorWindow : public jv::testing::OnScreen<jv::testing::EditorTest>
{
protected:
    void mouse (juce::Point<float> at, juce::ModifierKeys mods)
    {
        auto* peer = editor->getPeer();
        ASSERT_NE (peer, nullptr);
        peer->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, at, mods, juce::MouseInputSource::defaultPressure,
                                juce::MouseInputSource::defaultOrientation, juce::Time::currentTimeMillis());
    }

    /** Press, optional drag and release, in window coordinates. */
    void drag (juce::Point<float> from, juce::Point<float> to)
    {
        mouse (from, {});
        mouse (from, juce::ModifierKeys::leftButtonModifier);
        for (int i = 1; i <= 8; ++i)
            mouse (from + (to - from) * ((float) i / 8.0f), juce::ModifierKeys::leftButtonModifier);
        mouse (to, {});
        jv::testing::serveMessages (50);
    }
};
} // namespace

TEST_F (EditorWindow, FocusOnAKnobSelectsItWithoutAnUndoStep)
{
    auto& e = openOnScreen();
    ASSERT_FALSE (processor.canUndo());
    e.knobs[3].grabKeyboardFocus();
    jv::testing::serveMessages (50);
    EXPECT_TRUE (e.knobs[3].hasKeyboardFocus (false));
    EXPECT_EQ (e.selectedKnob, 3);
    EXPECT_FALSE (processor.canUndo()) << "focus alone records nothing";

    const auto centre = shown (e.knobs[1]).getCentre();
    drag (centre, centre + juce::Point<float> (0.0f, -30.0f));
    EXPECT_EQ (e.selectedKnob, 1) << "a drag selects its knob";
    EXPECT_TRUE (processor.canUndo()) << "and the drag is one undo step";
}

TEST_F (EditorWindow, ClickOnAKnobCellSelectsIt)
{
    auto& e = openOnScreen();
    const auto cell = e.knobAreas[4].toFloat();
    const auto f = (float) e.getWidth() / 1280.0f;
    const juce::Point<float> inCellBesideKnob ((cell.getX() + 8.0f) * f, (cell.getY() + 60.0f) * f);
    drag (inCellBesideKnob, inCellBesideKnob);
    EXPECT_EQ (e.selectedKnob, 4);
    EXPECT_TRUE (e.modeSelectors[4]->isVisible());
    EXPECT_FALSE (e.modeSelectors[0]->isVisible());
}

TEST_F (EditorWindow, CornerDragKeepsSixteenByNineWithinTheLimits)
{
    auto& e = openOnScreen();
    juce::Component* corner = nullptr;
    for (auto* child : e.getChildren())
        if (dynamic_cast<juce::ResizableCornerComponent*> (child) != nullptr)
            corner = child;
    ASSERT_NE (corner, nullptr);

    struct Case { float dx, dy; int width; int height; };
    for (auto c : { Case { 500.0f, 0.0f, 1780, 1001 }, Case { 2000.0f, 2000.0f, 1920, 1080 }, Case { -1500.0f, -1000.0f, 960, 540 } })
    {
        const auto grip = corner->getBounds().toFloat().getCentre();
        drag (grip, grip + juce::Point<float> (c.dx, c.dy));
        EXPECT_NEAR (e.getWidth(), c.width, 2) << c.dx;
        EXPECT_NEAR (e.getHeight(), c.height, 2) << c.dx;
        EXPECT_NEAR ((double) e.getWidth() / e.getHeight(), 16.0 / 9.0, 0.003);
        EXPECT_NEAR (shown (e.bypassButton).getRight(), 1268.0f * (float) e.getWidth() / 1280.0f, 0.01f);
    }
    EXPECT_EQ (processor.editorWidth.load(), e.getWidth());
}

TEST_F (EditorWindow, IdleTickRepaintsOnlyWhatChanged)
{
    auto& e = openOnScreen();
    // Probes where nothing moves (header, plate, footer, the map while the delivery stays put) and one over
    // the input meter.
    click (e.displayButtons[2]);
    ASSERT_TRUE (e.mapPad.isShowing());
    PaintProbe header, plate, footer, map, meter;
    const std::pair<PaintProbe*, juce::Rectangle<int>> probes[] = {
        { &header, { 720, 8, 20, 12 } }, { &plate, { 790, 300, 8, 8 } }, { &footer, { 856, 690, 6, 6 } },
        { &map, e.mapPad.getBounds().withSizeKeepingCentre (8, 8) }, { &meter, e.inMeter.getBounds().reduced (2, 10) } };
    for (auto [probe, area] : probes)
    {
        e.addAndMakeVisible (*probe);
        probe->setBounds (area);
    }
    e.resized();
    jv::testing::serveMessages (400);
    settle (e);

    // Ticks made by hand beside the window's own, each served until the meter is painted, so a machine that
    // paints slowly drops none of them; the level moves before each, as a voice moves it every block.
    for (auto* p : { &header, &plate, &footer, &map, &meter })
        p->paints = 0;
    for (int i = 0; i < 30; ++i)
    {
        processor.inputMeter.store (0.05f + 0.4f * (float) (i % 7) / 7.0f);
        const auto before = meter.paints;
        e.timerCallback();
        jv::testing::serveMessagesUntil ([&] { return meter.paints > before; }, 500);
    }

    EXPECT_GE (meter.paints, 15) << "the moving meter is repainted about every tick";
    EXPECT_LE (header.paints, 1) << "no full-window repaint per tick";
    EXPECT_LE (plate.paints, 1);
    EXPECT_LE (footer.paints, 1);
    EXPECT_LE (map.paints, 1) << "the map shows nothing new";

    processor.padX.store (0.9f);
    const auto mapBefore = map.paints;
    e.timerCallback();
    jv::testing::serveMessagesUntil ([&] { return map.paints > mapBefore; });
    EXPECT_GE (map.paints, 1) << "a moved delivery is drawn";
    for (auto* p : { &header, &plate, &footer, &map, &meter })
        e.removeChildComponent (p);
}
