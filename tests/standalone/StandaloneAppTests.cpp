// The built standalone app started as a user starts it from a terminal: with no display, and ended by
// Ctrl-C or kill after a session was loaded.
#include "PluginProcessor.h"
#include "support/JuceTest.h"
#include "support/ScopedHome.h"
#include "support/SnapshotTrees.h"

#include <gtest/gtest.h>
#include <juce_audio_devices/juce_audio_devices.h>

#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

extern char** environ;

namespace
{
/** The current environment with DISPLAY replaced (or removed when display is empty). */
std::vector<std::string> environmentWithDisplay (const std::string& display)
{
    std::vector<std::string> env;
    for (auto** e = environ; *e != nullptr; ++e)
        if (std::string (*e).rfind ("DISPLAY=", 0) != 0)
            env.emplace_back (*e);
    if (! display.empty())
        env.push_back ("DISPLAY=" + display);
    return env;
}

/** A child process with its output in a file; killed if still running when it goes. */
class Child
{
public:
    Child (std::vector<std::string> args, const std::vector<std::string>& env, const juce::File& output)
    {
        std::vector<char*> argv, envp;
        for (auto& a : args)
            argv.push_back (a.data());
        argv.push_back (nullptr);
        auto envCopy = env;
        for (auto& e : envCopy)
            envp.push_back (e.data());
        envp.push_back (nullptr);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init (&actions);
        posix_spawn_file_actions_addopen (&actions, 1, output.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_adddup2 (&actions, 1, 2);
        if (posix_spawnp (&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0)
            pid = -1;
        posix_spawn_file_actions_destroy (&actions);
    }

    ~Child()
    {
        if (pid > 0 && ! status)
        {
            ::kill (pid, SIGKILL);
            ::waitpid (pid, nullptr, 0);
        }
    }

    bool started() const { return pid > 0; }
    void signal (int sig) const { ::kill (pid, sig); }

    /** The raw wait status once the process has ended, or nothing after the timeout. */
    std::optional<int> waitForExit (int timeoutMs)
    {
        for (int waited = 0; ! status && waited <= timeoutMs; waited += 20)
        {
            int s = 0;
            if (::waitpid (pid, &s, WNOHANG) == pid)
                status = s;
            else
                juce::Thread::sleep (20);
        }
        return status;
    }

    /** Whether the process has a handler installed for sig (its caught-signal mask in /proc). */
    bool catches (int sig) const
    {
        const auto lines = juce::StringArray::fromLines (juce::File ("/proc/" + juce::String (pid) + "/status").loadFileAsString());
        for (auto& line : lines)
            if (line.startsWith ("SigCgt:"))
                return (line.fromFirstOccurrenceOf (":", false, false).trim().getHexValue64() >> (sig - 1) & 1) != 0;
        return false;
    }

    pid_t pid = -1;

private:
    std::optional<int> status;
};

/** A private X server for the app, so that the test needs no display of its own. It takes a number far from
    :0, where programs without DISPLAY connect, so that no other test finds it and loses it when it goes. */
class Xvfb
{
public:
    explicit Xvfb (const juce::File& log)
    {
        for (int attempt = 0; attempt < 20 && display.empty(); ++attempt)
        {
            const auto number = 1000 + (int) ((::getpid() + attempt * 7919) % 30000);
            int fds[2];
            if (::pipe (fds) != 0)
                return;
            server.emplace (std::vector<std::string> { "Xvfb", ":" + std::to_string (number), "-displayfd", std::to_string (fds[1]),
                                                       "-screen", "0", "1920x1200x24", "-nolisten", "tcp" },
                            environmentWithDisplay ({}), log);
            ::close (fds[1]);
            // The server writes its number once it accepts clients, or closes the pipe when it gives up.
            pollfd p { fds[0], POLLIN, 0 };
            char digits[16] = {};
            if (::poll (&p, 1, 10000) == 1 && ::read (fds[0], digits, sizeof (digits) - 1) > 0)
                display = ":" + juce::String (digits).trim().toStdString();
            ::close (fds[0]);
            if (display.empty())
                server.reset();
        }
    }

    ~Xvfb()
    {
        if (server && server->started())
        {
            server->signal (SIGTERM);
            server->waitForExit (5000);
        }
    }

    std::string display;

private:
    std::optional<Child> server;
};

constexpr int exitTimeoutMs = 20000;

class StandaloneApp : public jv::testing::JuceTest
{
protected:
    jv::testing::ScopedHome home;

    juce::File settingsFile() const { return home.folder().getChildFile (".config/Jovrin.settings"); }
    juce::File log (const char* name) const { return home.folder().getChildFile (name); }

    std::unique_ptr<Child> startApp (const std::string& display)
    {
        auto app = std::make_unique<Child> (std::vector<std::string> { JOVRIN_STANDALONE_BINARY },
                                            environmentWithDisplay (display), log ("app.log"));
        EXPECT_TRUE (app->started());
        return app;
    }
};

/** A session as the app keeps it in its settings file: the processor's state, base64 under "filterState". */
void writeSettingsWithSession (const juce::File& file, const juce::MemoryBlock& state)
{
    juce::PropertiesFile::Options options;
    options.applicationName = "Jovrin";
    options.filenameSuffix = ".settings";
    juce::PropertiesFile settings (file, options);
    settings.setValue ("filterState", state.toBase64Encoding());
    ASSERT_TRUE (settings.save());
}

std::optional<juce::MemoryBlock> sessionIn (const juce::File& file)
{
    if (! file.existsAsFile())
        return std::nullopt;
    juce::PropertiesFile::Options options;
    juce::PropertiesFile settings (file, options);
    juce::MemoryBlock state;
    if (! state.fromBase64Encoding (settings.getValue ("filterState")) || state.getSize() == 0)
        return std::nullopt;
    return state;
}
} // namespace

TEST (StandaloneAudio, OffersJackBesideAlsa)
{
    // The app's audio settings list the device types its device manager creates.
    juce::ScopedJuceInitialiser_GUI juceInitialiser;
    juce::AudioDeviceManager manager;
    juce::OwnedArray<juce::AudioIODeviceType> types;
    manager.createAudioDeviceTypes (types);
    juce::StringArray names;
    for (auto* t : types)
        names.add (t->getTypeName());
    EXPECT_TRUE (names.contains ("ALSA")) << names.joinIntoString (", ");
    EXPECT_TRUE (names.contains ("JACK")) << names.joinIntoString (", ");
}

TEST_F (StandaloneApp, WithoutADisplaySaysSoAndExitsWithOne)
{
    auto app = startApp ({});
    const auto status = app->waitForExit (exitTimeoutMs);
    ASSERT_TRUE (status.has_value()) << "still running";
    ASSERT_TRUE (WIFEXITED (*status)) << "ended by signal " << WTERMSIG (*status);
    EXPECT_EQ (WEXITSTATUS (*status), 1);
    EXPECT_EQ (log ("app.log").loadFileAsString(), "Jovrin needs a graphical display; set DISPLAY or use xvfb-run\n");
}

TEST_F (StandaloneApp, InterruptOrTerminateSavesTheSessionAsClosingTheWindowDoes)
{
    Xvfb x (log ("xvfb.log"));
    ASSERT_FALSE (x.display.empty()) << log ("xvfb.log").loadFileAsString();

    // A session the app keeps a step away from how it was written: an input gain between two 0.1 dB steps
    // comes back on the step. So the settings hold that session afterwards only if the app saved its own.
    juce::MemoryBlock given;
    {
        JovrinProcessor edited;
        edited.getParameterTree().getParameter ("impact")->setValueNotifyingHost (0.81f);
        edited.getStateInformation (given);
        auto root = juce::ValueTree::readFromData (given.getData(), given.getSize());
        auto live = root.getChildWithName ("Jovrin");
        jv::testing::paramOf (live, "in_gain").setProperty ("value", 3.33, nullptr);
        given.reset();
        juce::MemoryOutputStream out (given, false);
        root.writeToStream (out);
    }

    for (auto sig : { SIGTERM, SIGINT })
    {
        SCOPED_TRACE (strsignal (sig));
        writeSettingsWithSession (settingsFile(), given);

        auto app = startApp (x.display);
        // The app handles the signals once it has loaded the session.
        for (int waited = 0; ! app->catches (SIGTERM); waited += 20)
        {
            ASSERT_LT (waited, exitTimeoutMs) << log ("app.log").loadFileAsString();
            ASSERT_FALSE (app->waitForExit (0).has_value()) << log ("app.log").loadFileAsString();
            juce::Thread::sleep (20);
        }

        app->signal (sig);
        const auto status = app->waitForExit (exitTimeoutMs);
        ASSERT_TRUE (status.has_value()) << "still running";
        ASSERT_TRUE (WIFEXITED (*status)) << "ended by signal " << WTERMSIG (*status);
        EXPECT_EQ (WEXITSTATUS (*status), 0);

        const auto saved = sessionIn (settingsFile());
        ASSERT_TRUE (saved.has_value()) << "no session in the settings";
        EXPECT_FALSE (*saved == given) << "the settings still hold the session the app was given";
        JovrinProcessor reloaded;
        reloaded.setStateInformation (saved->getData(), (int) saved->getSize());
        auto& params = reloaded.getParameterTree();
        EXPECT_NEAR (params.getParameter ("impact")->getValue(), 0.81f, 1.0e-6f);
        EXPECT_NEAR (params.getRawParameterValue ("in_gain")->load(), 3.3f, 1.0e-4f);
    }
}
