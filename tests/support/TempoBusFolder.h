#pragma once

#include "support/ScopedHome.h"
#include "xplugin/TempoReader.h"

#include <juce_core/juce_core.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

namespace jv::testing
{
/** Points HOME and XDG_CONFIG_HOME at a fresh temporary folder for its lifetime and clears the session id,
    so no test reads or writes the user's real session bus. */
class TempoBusFolder
{
public:
    TempoBusFolder()
    {
        ScopedHome::keep ("BRANNOC_SESSION_ID", savedSession);
        ::unsetenv ("BRANNOC_SESSION_ID");
    }

    ~TempoBusFolder() { ScopedHome::restore ("BRANNOC_SESSION_ID", savedSession); }

    TempoBusFolder (const TempoBusFolder&) = delete;
    TempoBusFolder& operator= (const TempoBusFolder&) = delete;

    juce::File config() const { return home.config(); }
    juce::File busFolder() const { return config().getChildFile ("Brannoc Audio/cross-plugin"); }

    juce::File write (const juce::String& text, const juce::String& name = "tempo-bus.json") const
    {
        auto f = busFolder().getChildFile (name);
        brannoc::xplugin::createFolder (f.getParentDirectory());   // the poller may be making it too
        f.replaceWithText (text);
        return f;
    }

    /** A tempo file stamped a minute ahead, so it stays fresh for the whole test. */
    static juce::String fresh (double bpm, juce::int64 transientId = 7)
    {
        return "{\"timestampMs\": " + juce::String (brannoc::xplugin::detail::wallClockMs() + 60000) + ", \"bpm\": "
               + juce::String (bpm) + ", \"transientId\": " + juce::String (transientId) + "}";
    }

    template <typename Pred>
    static bool eventually (Pred pred, int ms = 3000)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds (ms);
        while (std::chrono::steady_clock::now() < end)
        {
            if (pred())
                return true;
            std::this_thread::sleep_for (std::chrono::milliseconds (5));
        }
        return pred();
    }

private:
    ScopedHome home;
    ScopedHome::Saved savedSession;
};
} // namespace jv::testing
