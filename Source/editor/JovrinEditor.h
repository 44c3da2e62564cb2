#pragma once

#include "DetailStrip.h"
#include "EditorLook.h"
#include "LiveScope.h"
#include "MapPad.h"
#include "MenuButton.h"
#include "Meter.h"
#include "ModeSelector.h"
#include "ParamSlider.h"
#include "PluginProcessor.h"
#include "ScopeLook.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <functional>
#include <memory>
#include <vector>

/** The plug-in's window. It lays its children out in a 1280 x 720 design space and shows them through one
    uniform scale; everything, the pages included, is built once in the constructor and pages switch by
    visibility only. It polls the processor from a 33 ms timer and repaints only what changed.

    The members are the window's parts, in construction order; tests and the pages read them. */
class JovrinEditor : public juce::AudioProcessorEditor,
                     private juce::Timer
{
public:
    explicit JovrinEditor (JovrinProcessor& p);
    ~JovrinEditor() override;

    void mouseDown (const juce::MouseEvent& e) override;
    void paint (juce::Graphics& g) override;
    void resized() override;
    void timerCallback() override;

    /** Places and shows the children for the current page, display, selected knob, details toggle and
        Assistant visibility; never reads the window's real size. */
    void layout();

    void refreshDetailsButton();
    void syncMorphTarget();
    void refreshHistoryButtons();
    void refreshMorphHint();

    // Actions the header and the main page install on their controls.
    /** The factory presets in category sub-menus and the user's preset files; re-reads the files. */
    juce::PopupMenu buildPresetMenu();
    void showPresetMenu();
    /** What the preset menu's result does: a factory id 1..999 or a user file id 1000.. loads it, 0 nothing. */
    void presetChosen (int id);
    void savePreset();
    /** What the save dialog's result does: 1 saves under the typed name; either way the dialog goes. */
    void saveDialogFinished (int result);
    void showPage (int n, bool on);
    void chooseDisplay (int d);
    void selectKnob (int k);
    void dismissReport();

    /** Design space and the page band between header and footer. */
    static constexpr int designWidth = 1280, designHeight = 720;
    static constexpr int minWidth = 960, maxWidth = 1920;
    static constexpr int assistantWidth = 360;
    static constexpr int firstUserPresetId = 1000;

    /** The factory part of the preset menu: a "Factory" header, then one sub-menu per category ("Factory"
        when it has none) in the order the categories first appear. The loaded preset is ticked while the
        working preset still carries its name. */
    static void addFactoryPresets (juce::PopupMenu& menu, const std::vector<jv::Preset>& presets, int currentIndex,
                                   const juce::String& workingName);

    //==============================================================================
    std::function<juce::String()> stateReport { [] { return juce::String(); } };
    JovrinProcessor& proc;
    jv::ui::Look look;
    /** Look of the lab-style children, built in the constructor before any of them. */
    std::unique_ptr<jv::ui::ScopeLook> labLook;
    juce::TooltipWindow tooltips { this, 600 };

    juce::Label titleLabel, versionLabel, presetCaption, qualityCaption, keyCaption, scaleCaption, sceneCaption, compareCaption;
    jv::ui::MenuButton presetButton;
    juce::ComboBox qualityBox, keyBox, scaleBox;
    juce::TextButton saveButton { "Save" }, undoButton { "Undo" }, redoButton { "Redo" };
    std::array<juce::TextButton, JovrinProcessor::numScenes> sceneButtons;
    juce::TextButton aButton { "A" }, bButton { "B" };
    juce::TextButton copyButton { "Copy" }, matchButton { "Match" };
    juce::ToggleButton bypassButton { "Bypass" };
    juce::TextButton mixerButton { "Mixer" }, studioButton { "Studio" }, scopeButton { "Scope" }, assistantButton { "Assistant" };

    std::array<jv::ui::ParamSlider, jv::numKnobs> knobs;
    std::array<juce::Label, jv::numKnobs> knobNameLabels, knobValueLabels;
    std::vector<std::unique_ptr<jv::ui::ModeSelector>> modeSelectors;
    std::array<juce::Rectangle<int>, jv::numKnobs> knobAreas;
    juce::Rectangle<int> plateArea, displayArea;
    int selectedKnob = 0;
    juce::Label modeCaption, shapingCaption;
    std::vector<std::unique_ptr<jv::ui::DetailStrip>> detailStrips;
    juce::TextButton detailsButton;
    std::array<juce::TextButton, 3> displayButtons;
    int display = 0;   // 0 waveform, 1 pitch, 2 Performance Map
    jv::ui::ParamSlider expressionKnob, inGainKnob, outGainKnob;
    juce::Label expressionCaption, inCaption, outCaption;
    jv::ui::MapPad mapPad { proc };
    jv::ui::Meter inMeter, outMeter;
    juce::Label morphCaption, smartLockCaption, morphHint;
    juce::ComboBox morphBox;
    jv::ui::ParamSlider morphKnob;
    std::array<juce::ToggleButton, jv::numSmartLocks> smartLockButtons;
    juce::Label reportBanner;
    juce::TextButton dismissButton { "Dismiss" };
    juce::String dismissedReport;

    // Each page is one line in the constructor; a page toggle stays disabled while its page is null.
    std::unique_ptr<juce::Component> mixer, studio, scopePanel, assistant;
    std::unique_ptr<jv::ui::LiveScope> liveScope;
    int page = 0;   // 0 main, 1 Mixer, 2 Studio, 3 Scope
    std::vector<juce::Component*> mainPageComponents;
    juce::Array<juce::File> userPresetFiles;
    std::unique_ptr<juce::AlertWindow> saveDialog;

    std::vector<std::unique_ptr<juce::SliderParameterAttachment>> sliderAttachments;
    std::vector<std::unique_ptr<juce::ComboBoxParameterAttachment>> comboAttachments;
    std::vector<std::unique_ptr<juce::ButtonParameterAttachment>> buttonAttachments;
    int lastRevision = -1;
    int tickCount = 0;
    bool ready = false;

private:
    void buildHeaderAndFooter();
    void buildKnob (int i);
    void buildMainPage();
    void addChoiceBox (juce::ComboBox& box, const juce::String& id, const juce::StringArray& items,
                       const juce::String& title, const juce::String& description);
    void addLabLabel (juce::Label& label, const juce::String& text, float height, bool bold);
    void showKnobValue (int k);
    void morphTargetChosen();
    void checkReport();
    void layoutHeader();
    void layoutFooter();
    void layoutMainPage (int pageWidth);
    void paintWindow (juce::Graphics& g);
    void paintPlate (juce::Graphics& g);
    juce::String workingPresetName();
    void refreshPresetName();
    void showPresetWarning (const juce::String& message);

    std::array<std::atomic<float>*, jv::numDetails> detailValues {};
    std::atomic<float>* morphTargetValue = nullptr;
    std::atomic<float>* expressionValue = nullptr;
    /** What paint draws, as the last layout left it, and the window's picture of it at its real pixel size:
        the tick's small repaints (knob lamps, meters, the map) copy from it instead of drawing gradients. */
    struct Painted
    {
        int page = -1, selectedKnob = -1, waveKeyX = 0;
        juce::Rectangle<int> plateArea, displayArea;
        std::array<juce::Rectangle<int>, jv::numKnobs> knobAreas;
        bool operator== (const Painted& o) const
        {
            return page == o.page && selectedKnob == o.selectedKnob && waveKeyX == o.waveKeyX && plateArea == o.plateArea
                   && displayArea == o.displayArea && knobAreas == o.knobAreas;
        }
    };
    Painted painted;
    juce::Image picture;

    /** Delivery position, activity and Expression as the map pad last drew them. */
    std::array<float, 4> mapPadDrawn { -1.0f, -1.0f, -1.0f, -1.0f };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (JovrinEditor)
};
