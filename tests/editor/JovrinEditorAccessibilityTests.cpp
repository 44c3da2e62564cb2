/*
 * Checks the editor's titles, descriptions and tooltips as plain strings on its child components,
 * and the texts its choice boxes show for given parameter values. The first test walks the
 * children once under general rules, then checks the exceptions by name. The second sets
 * parameters on the processor and reads the boxes straight afterwards.
 */
#include "EditorRig.h"

namespace
{
class EditorAccessibility : public jv::testing::EditorTest {};
} // namespace

TEST_F (EditorAccessibility, EveryControlIsNamedAndItsTooltipIsItsDescription)
{
    auto& e = open();
    // JUCE makes accessibility handlers only for components on screen; they read these same texts.
    EXPECT_EQ (e.getTitle(), "Brannoc Jovrin");

    int controls = 0;
    for (auto* child : e.getChildren())
    {
        auto* tips = dynamic_cast<juce::SettableTooltipClient*> (child);
        if (dynamic_cast<juce::Label*> (child) != nullptr)
        {
            EXPECT_TRUE (tips == nullptr || tips->getTooltip().isEmpty()) << child->getTitle() << ": labels have no tooltip";
            continue;
        }
        // The dismiss button has a title but no tooltip, so the general rule would fail on it; it
        // gets its own checks after the loop.
        if (tips == nullptr || child == &e.dismissButton)
            continue;
        ++controls;
        EXPECT_FALSE (child->getTitle().isEmpty()) << "an unnamed control at " << child->getBounds().toString();
        EXPECT_EQ (tips->getTooltip(), child->getDescription()) << child->getTitle();
        EXPECT_FALSE (tips->getTooltip().isEmpty()) << child->getTitle();
    }
    // A lower bound lets new controls arrive without a change here, yet fails if the walk skipped
    // nearly everything and so proved nothing.
    EXPECT_GE (controls, 40) << "header, footer and main page controls";

    EXPECT_EQ (e.dismissButton.getTitle(), "Dismiss load report");
    EXPECT_TRUE (e.dismissButton.getTooltip().isEmpty());
    EXPECT_EQ (e.reportBanner.getTitle(), "Load report");
    EXPECT_EQ (e.inMeter.getTitle(), "Input level");
    EXPECT_TRUE (e.inMeter.getDescription().isEmpty()) << "the meters have titles but no description";
    EXPECT_TRUE (e.knobs[4].getDescription().startsWith ("Layers: the green lamp"));
}

TEST_F (EditorAccessibility, ChoiceBoxesListTheirParametersChoices)
{
    auto& e = open();
    // The values are choice indexes counted from 0: key 11 is the twelfth entry, B, and key 0 is
    // C.
    processor.set ("key", 11.0f);
    processor.set ("scale", 6.0f);
    EXPECT_EQ (e.keyBox.getText(), "B");
    EXPECT_EQ (e.scaleBox.getText(), "Dorian");
    processor.set ("key", 0.0f);
    processor.set ("scale", 0.0f);
    EXPECT_EQ (e.keyBox.getText(), "C");
    EXPECT_EQ (e.scaleBox.getText(), "Chromatic");
    EXPECT_EQ (e.qualityBox.getNumItems(), 2);
}
