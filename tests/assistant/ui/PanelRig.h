#pragma once

#include "AssistantPanel.h"
#include "support/ProcessorInternals.h"
#include "support/ScopedHome.h"
#include "support/EditRig.h"
#include "support/UiRig.h"

#include <mutex>

namespace jv::testing
{
/** The Assistant panel alone on a real processor, at its size in the window, offscreen. */
class PanelRig : public EditRig
{
protected:
    ScopedHome home;   // before the panel, which reads and writes the user's files
    std::unique_ptr<jv::ui::AssistantPanel> panel = std::make_unique<jv::ui::AssistantPanel> (p);

    PanelRig() { panel->setSize (360, 616); }

    jv::ui::PlanView& view() { return panel->planView; }
    juce::String status() { return panel->status.getText(); }

    /** A click as a user's arrives: posted by the button, then delivered. */
    static void click (juce::Button& b)
    {
        b.triggerClick();
        runPostedMessages();
    }

    /** A key as the focused component receives it; what it posts is delivered. */
    static void press (juce::Component& c, const juce::KeyPress& key)
    {
        c.keyPressed (key);
        runPostedMessages();
    }

    static void type (juce::TextEditor& field, const juce::String& text)
    {
        for (auto ch : text)
            field.keyPressed (juce::KeyPress (0, {}, ch));
        runPostedMessages();
    }

    static jv::Edit setTo (const char* id, float value) { return { jv::Edit::param, id, value, juce::String (id) + " edit" }; }
    static jv::Edit pinAt (const char* id, float value) { return { jv::Edit::pin, id, value, juce::String (id) + " pin" }; }

    static jv::assistant::Suggestion planOf (std::vector<jv::Edit> edits)
    {
        jv::assistant::Suggestion s;
        s.edits = std::move (edits);
        s.lines.add ("A plan made for the test");
        return s;
    }

    /** The whole session as an undo step holds it: live sound, scenes, both sides and indices. */
    JovrinProcessor::HistoryState session() { return p.historyState(); }

    static bool same (const juce::ValueTree& a, const juce::ValueTree& b) { return a == b || a.isEquivalentTo (b); }

    static void expectSameSession (const JovrinProcessor::HistoryState& a, const JovrinProcessor::HistoryState& b)
    {
        EXPECT_TRUE (same (a.live, b.live)) << "live sound";
        EXPECT_TRUE (same (a.sideA, b.sideA)) << "side A";
        EXPECT_TRUE (same (a.sideB, b.sideB)) << "side B";
        EXPECT_EQ (a.abIndex, b.abIndex);
        EXPECT_EQ (a.sceneIndex, b.sceneIndex);
    }

    /** A parameter's value in a stored snapshot tree. */
    static float valueIn (const juce::ValueTree& tree, const juce::String& id)
    {
        for (const auto& child : tree)
            if (child["id"].toString() == id)
                return (float) child["value"];
        ADD_FAILURE() << "no " << id << " in the tree";
        return -1.0f;
    }

    void setSide (int side, const juce::ValueTree& tree)
    {
        const std::lock_guard<JovrinProcessor::Mutex> lock (p.getStateMutex());
        jv::testing::ProcessorInternals::comparisons (p)[side] = tree;
    }

    /** A parameter set as the host sets it, its undo step taken at once. */
    void set (const char* id, float v)
    {
        p.set (id, v);
        p.flushPendingGestureUndo();
    }

    /** The side that is not live holds a version unlike the live sound, whose Space is 0.1. */
    void giveTheOtherSideADifferentVersion()
    {
        const auto other = 1 - p.currentSide();
        set ("space", 0.95f);
        setSide (other, p.snapshot());
        set ("space", 0.1f);
    }

    /** The panel as it paints, scrolled to show a control, as a PNG beside the other test outputs. */
    void screenshot (juce::Component& shown, const juce::String& name)
    {
        panel->viewport.setViewPosition (0, juce::jmax (0, shown.getBottom() - panel->viewport.getHeight() + 40));
        const auto out = juce::File (JOVRIN_TEST_OUTPUT_DIR).getChildFile (name);
        out.getParentDirectory().createDirectory();
        out.deleteFile();
        juce::FileOutputStream stream (out);
        EXPECT_TRUE (juce::PNGImageFormat().writeImageToStream (render (*panel), stream)) << name;
    }
};
} // namespace jv::testing
