#pragma once

#include <juce_core/juce_core.h>

#include <cstdlib>
#include <string>

namespace jv::testing
{
/** Points HOME and XDG_CONFIG_HOME at a fresh temporary folder for its lifetime, so no test reads or
    writes the user's real files; puts both back afterwards. */
class ScopedHome
{
public:
    ScopedHome()
    {
        home = juce::File::createTempFile ("home");
        home.createDirectory();
        keep ("HOME", savedHome);
        keep ("XDG_CONFIG_HOME", savedXdg);
        ::setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);
        ::setenv ("XDG_CONFIG_HOME", config().getFullPathName().toRawUTF8(), 1);
    }

    ~ScopedHome()
    {
        restore ("HOME", savedHome);
        restore ("XDG_CONFIG_HOME", savedXdg);
        home.deleteRecursively();
    }

    ScopedHome (const ScopedHome&) = delete;
    ScopedHome& operator= (const ScopedHome&) = delete;

    juce::File folder() const { return home; }
    juce::File config() const { return home.getChildFile ("config"); }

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

private:
    juce::File home;
    Saved savedHome, savedXdg;
};
} // namespace jv::testing
