#pragma once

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
        home = juce::File::createTempFile ("tempo-bus-home");
        home.createDirectory();
        keep ("HOME", savedHome);
        keep ("XDG_CONFIG_HOME", savedXdg);
        keep ("BRANNOC_SESSION_ID", savedSession);
        ::setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);
        ::setenv ("XDG_CONFIG_HOME", config().getFullPathName().toRawUTF8(), 1);
        ::unsetenv ("BRANNOC_SESSION_ID");
    }

    ~TempoBusFolder()
    {
        restore ("HOME", savedHome);
        restore ("XDG_CONFIG_HOME", savedXdg);
        restore ("BRANNOC_SESSION_ID", savedSession);
        home.deleteRecursively();
    }

    TempoBusFolder (const TempoBusFolder&) = delete;
    TempoBusFolder& operator= (const TempoBusFolder&) = delete;

    juce::File config() const { return home.getChildFile ("config"); }
    juce::File busFolder() const { return config().getChildFile ("Brannoc Audio/cross-plugin"); }

    juce::File write (const juce::String& text, const juce::String& name = "tempo-bus.json") const
    {
        auto f = busFolder().getChildFile (name);
        f.getParentDirectory().createDirectory();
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
    struct Saved { bool set = false; std::string value; };

    static void keep (const char* name, Saved& s)
    {
        const char* v = std::getenv (name);
        s.set = v != nullptr;
        s.value = v != nullptr ? v : "";
    }

    static void restore (const char* name, const Saved& s)
    {
        if (s.set)
            ::setenv (name, s.value.c_str(), 1);
        else
            ::unsetenv (name);
    }

    juce::File home;
    Saved savedHome, savedXdg, savedSession;
};
} // namespace jv::testing
