/*
 * Each test makes the panel open its question, through Apply as B or by calling confirm()
 * directly, and takes the window from getConfirmWindow(). It is then answered with a key press,
 * replaced by another question or destroyed with the panel. The checks that follow look at the
 * session, the two sides and the callbacks, since only an accepted question may change anything.
 */
#include "PanelRig.h"

// The one question of the panel, before Apply as B replaces a different version on the other side. Its
// alert window is a window of its own, so these tests need a display.

using jv::testing::buttonTexts;
using jv::testing::runPostedMessages;

namespace
{
class PanelQuestion : public jv::testing::OnScreen<jv::testing::PanelRig>
{
protected:
    void TearDown() override
    {
        // The panel goes first, while the display set-up that the base class tears down still
        // exists.
        panel.reset();
        OnScreen::TearDown();
    }

    void present (std::vector<jv::Edit> edits) { panel->present (planOf (std::move (edits))); }
};
} // namespace

TEST_F (PanelQuestion, ApplyAsBOverADifferentVersionAsksAndEscapeChangesNothing)
{
    giveTheOtherSideADifferentVersion();
    const auto before = session();
    const auto steps = undoSteps();
    present ({ setTo ("impact", 0.9f) });
    const auto shown = status();

    click (view().applyAsBButton);
    auto* question = panel->getConfirmWindow();
    ASSERT_NE (question, nullptr);
    EXPECT_EQ (question->getName(), "Replace B?");
    EXPECT_TRUE (question->getDescription().endsWith ("B holds a different version. Replace it with the current sound plus these changes?"));
    EXPECT_EQ (question->getAlertType(), juce::MessageBoxIconType::QuestionIcon);
    EXPECT_EQ (buttonTexts (*question), juce::StringArray ("Replace B", "Cancel"));
    EXPECT_TRUE (question->isCurrentlyModal (false));
    // Opening the question alone must leave the session as it was; the change waits for the
    // answer.
    expectSameSession (session(), before);

    press (*question, juce::KeyPress (juce::KeyPress::escapeKey));
    EXPECT_EQ (panel->getConfirmWindow(), nullptr);
    expectSameSession (session(), before);
    EXPECT_EQ (undoSteps(), steps);
    EXPECT_EQ (status(), shown);
    EXPECT_TRUE (view().isVisible()) << "the plan stays for another try";
}

TEST_F (PanelQuestion, ReturnInTheQuestionReplacesTheOtherSide)
{
    struct Case { int side; const char* title; };
    // The title names the side that is not live: starting on A it asks about B, and starting on B
    // it asks about A.
    for (auto c : { Case { 0, "Replace B?" }, Case { 1, "Replace A?" } })
    {
        if (c.side == 1)
            p.selectAB (1);
        // Set after the switch of side, so that 0.3 is the live sound on whichever side the pass
        // starts from.
        set ("impact", 0.3f);
        giveTheOtherSideADifferentVersion();
        const auto steps = undoSteps();

        present ({ setTo ("impact", 0.9f) });
        click (view().applyAsBButton);
        auto* question = panel->getConfirmWindow();
        ASSERT_NE (question, nullptr) << c.title;
        EXPECT_EQ (question->getName(), c.title);
        EXPECT_EQ (buttonTexts (*question), juce::StringArray (juce::String (c.title).dropLastCharacters (1), "Cancel"));

        press (*question, juce::KeyPress (juce::KeyPress::returnKey));
        EXPECT_EQ (panel->getConfirmWindow(), nullptr);
        // Both passes end alike, with B live and edited and A holding the sound from before.
        // Started from B, this means that A's old version is the one replaced.
        EXPECT_EQ (p.currentSide(), 1) << c.title;
        EXPECT_NEAR (valueIn (p.comparisonSnapshot (0), "impact"), 0.3f, 1.0e-4f) << c.title << ": A holds the sound before";
        EXPECT_NEAR (valueIn (p.comparisonSnapshot (0), "space"), 0.1f, 1.0e-4f) << c.title;
        EXPECT_NEAR (value ("impact"), 0.9f, 1.0e-4f) << c.title;
        EXPECT_EQ (undoSteps(), steps + 1) << c.title;
        p.selectAB (0);
    }
}

TEST_F (PanelQuestion, AQuestionOpenWhenThePanelClosesGoesWithItAndAppliesNothing)
{
    giveTheOtherSideADifferentVersion();
    const auto before = session();
    present ({ setTo ("impact", 0.9f) });
    click (view().applyAsBButton);
    ASSERT_NE (panel->getConfirmWindow(), nullptr);

    panel.reset();
    // Serves whatever the closing window has posted, so a late answer would show up in the checks
    // below.
    runPostedMessages();
    expectSameSession (session(), before);
    EXPECT_EQ (juce::ModalComponentManager::getInstance()->getNumModalComponents(), 0);
    EXPECT_EQ (juce::Desktop::getInstance().getNumComponents(), 0) << "no question window left on screen";
}

TEST_F (PanelQuestion, ASecondQuestionReplacesTheFirstWhoseAnswerThenDoesNothing)
{
    giveTheOtherSideADifferentVersion();
    int first = 0, second = 0;
    // The counters are captured by reference and tell which of the two callbacks ran.
    panel->confirm ("One", "First question", "Yes", [&] { ++first; });
    auto* one = panel->getConfirmWindow();
    panel->confirm ("Two", "Second question", "Yes", [&] { ++second; });
    auto* two = panel->getConfirmWindow();
    ASSERT_NE (two, nullptr);
    EXPECT_NE (one, two);
    // The first window's dismissal may arrive as a posted message, after the second is already
    // open; it must not clear the panel's hold on the second.
    runPostedMessages();
    EXPECT_EQ (panel->getConfirmWindow(), two) << "the first one's dismissal leaves the second open";

    press (*two, juce::KeyPress (juce::KeyPress::returnKey));
    EXPECT_EQ (first, 0);
    EXPECT_EQ (second, 1);
}
