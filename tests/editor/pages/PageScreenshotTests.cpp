/*
 * Runs the processor on a second thread, at about the pace of real audio, while the test thread
 * switches the open editor between pages and tabs. After each switch it lets the editor run for a
 * while, takes a snapshot, checks visibility, keyboard focus and two outline pixels, and writes
 * the PNG. The atomic flag playing is what ends the audio loop.
 */
#include "editor/EditorRig.h"

#include "EditorPalette.h"
#include "StudioPanel.h"
#include "support/Signals.h"

#include <atomic>
#include <thread>

// The Mixer page and every Studio tab in the open window at 1280 x 720 while a voice plays, written as
// PNGs for a person to look at.
namespace
{
class PageShots : public jv::testing::OnScreen<jv::testing::EditorTest> {};
} // namespace

TEST_F (PageShots, MixerAndEveryStudioTabFillTheBandAndAChosenTabShowsNoStrayFocusRing)
{
    // The processor is prepared before the thread starts to call processBlock, with the same block
    // size of 512 that the thread's buffer has.
    processor.prepareToPlay (48000.0, 512);
    processor.set ("layers_mode", 3.0f);   // Harmony, so the readout has voices to name
    processor.set ("layers", 0.8f);
    processor.setPinned (jv::EP::AirDb, 4.5f);
    processor.setPinned (jv::EP::ReverbSize, 0.7f);
    std::atomic<bool> playing { true };
    std::thread audio ([&]
    {
        const auto voice = jv::testing::syllables (196.0, 4.0, 48000.0, 0.2);
        juce::AudioBuffer<float> buffer (2, 512);
        juce::MidiBuffer midi;
        size_t at = 0;
        while (playing)
        {
            // The position wraps at the end of the voice, so the phrase repeats for as long as the
            // shots take. Both channels get the same sample.
            for (int i = 0; i < 512; ++i, at = (at + 1) % voice.size())
                buffer.setSample (0, i, voice[at]), buffer.setSample (1, i, voice[at]);
            processor.processBlock (buffer, midi);
            // One block lasts 512 / 48000 of a second, 10666 microseconds in whole numbers.
            std::this_thread::sleep_for (std::chrono::microseconds (512 * 1000000 / 48000));
        }
    });

    auto& e = showOnScreen (0);
    settle (e);
    auto* studio = dynamic_cast<jv::ui::StudioPanel*> (e.studio.get());
    ASSERT_NE (studio, nullptr);

    const auto folder = juce::File (JOVRIN_TEST_OUTPUT_DIR);
    ASSERT_TRUE (folder.createDirectory());
    struct Shot { const char* name; int page, tab; };
    // A tab of -1 marks a page without tabs, for which the tab steps below are left out.
    for (auto shot : { Shot { "mixer", 1, -1 }, Shot { "studio-processors", 2, 0 }, Shot { "studio-performance", 2, 1 },
                       Shot { "studio-rack", 2, 2 } })
    {
        e.showPage (shot.page, true);
        if (shot.tab >= 0)
            studio->tabs.setCurrentTabIndex (shot.tab);
        run (700);
        const auto image = e.createComponentSnapshot (e.getLocalBounds());

        auto* page = shot.page == 1 ? e.mixer.get() : e.studio.get();
        EXPECT_TRUE (page->isShowing()) << shot.name;
        if (shot.tab >= 0)
        {
            auto* tab = studio->tabs.getCurrentContentComponent();
            EXPECT_TRUE (tab->isShowing()) << shot.name;
            auto* focused = juce::Component::getCurrentlyFocusedComponent();
            EXPECT_FALSE (focused != nullptr && tab->isParentOf (focused)) << shot.name << ": no control of a chosen tab shows a focus ring";
        }
        // The page's own outline runs just inside the band, where the main page would show its grey plate.
        EXPECT_EQ (image.getPixelAt (0, 400), jv::ui::track) << shot.name;
        EXPECT_EQ (image.getPixelAt (640, 60), jv::ui::track) << shot.name;

        const auto file = folder.getChildFile (juce::String (shot.name) + "-1280x720.png");
        // An existing file would be appended to, not replaced.
        file.deleteFile();
        juce::FileOutputStream out (file);
        ASSERT_TRUE (juce::PNGImageFormat().writeImageToStream (image, out));
        std::cout << "screenshot: " << file.getFullPathName() << "\n";
    }

    // The flag must be cleared before the join, which would otherwise wait for a loop that does
    // not end.
    playing = false;
    audio.join();
}
