#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace jv::ui
{
/** A row of lab keys, one per choice of a choice parameter, the current choice lit. Clicking a dark key
    calls onChange (the owner records its undo step there) and sets the parameter as one gesture; the lit
    key follows the parameter wherever its change came from. */
class ModeSelector : public juce::Component
{
public:
    /** One key, named by its choice. */
    class ModeButton : public juce::Button
    {
    public:
        explicit ModeButton (const juce::String& choice);
        ~ModeButton() override;

        void paintButton (juce::Graphics&, bool highlighted, bool down) override;
    };

    ModeSelector (juce::RangedAudioParameter& parameter, const juce::StringArray& choices, const juce::String& name,
                  std::function<void()> onChange);
    ~ModeSelector() override;

    void resized() override;

    int getSelected() const noexcept { return selected; }
    int getNumKeys() const noexcept { return buttons.size(); }
    ModeButton& getKey (int index) { return *buttons.getUnchecked (index); }

private:
    void keyClicked (int index);
    void parameterChanged (float value);

    juce::OwnedArray<ModeButton> buttons;
    std::function<void()> onChange;
    int selected = -1;
    juce::ParameterAttachment attachment;   // last, so its listener goes before the keys
};
} // namespace jv::ui
