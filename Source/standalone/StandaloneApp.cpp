// The standalone app: JUCE's wrapper window and settings, started and ended the way a program run from a
// Linux terminal is expected to behave.
#include <juce_audio_plugin_client/juce_audio_plugin_client.h>
#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_audio_utils/juce_audio_utils.h>
#include <juce_gui_extra/juce_gui_extra.h>
#include <juce_audio_plugin_client/Standalone/juce_StandaloneFilterWindow.h>

#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace jv::standalone
{
namespace
{
int quitPipe[2] = { -1, -1 };

extern "C" void onQuitSignal (int)
{
    const auto savedErrno = errno;
    const char byte = 1;
    [[maybe_unused]] const auto written = ::write (quitPipe[1], &byte, 1);
    errno = savedErrno;
}
} // namespace

/** Turns SIGINT and SIGTERM into the quit a closed window makes, so that the session is saved. The handler
    only wakes the message loop through a pipe; the quit itself runs on the message thread. */
class QuitOnSignals
{
public:
    QuitOnSignals()
    {
        if (::pipe2 (quitPipe, O_CLOEXEC | O_NONBLOCK) != 0)
            return;
        juce::LinuxEventLoop::registerFdCallback (quitPipe[0], [] (int fd) {
            char bytes[16];
            while (::read (fd, bytes, sizeof (bytes)) > 0) {}
            if (auto* app = juce::JUCEApplicationBase::getInstance())
                app->systemRequestedQuit();
        });
        struct sigaction action {};
        action.sa_handler = onQuitSignal;
        sigemptyset (&action.sa_mask);
        for (auto sig : { SIGINT, SIGTERM })
            sigaction (sig, &action, nullptr);
    }

    ~QuitOnSignals()
    {
        if (quitPipe[0] < 0)
            return;
        for (auto sig : { SIGINT, SIGTERM })
            std::signal (sig, SIG_DFL);
        juce::LinuxEventLoop::unregisterFdCallback (quitPipe[0]);
        ::close (quitPipe[0]);
        ::close (quitPipe[1]);
        quitPipe[0] = quitPipe[1] = -1;
    }

    JUCE_DECLARE_NON_COPYABLE (QuitOnSignals)
};

class App final : public juce::JUCEApplication
{
public:
    App()
    {
        juce::PropertiesFile::Options options;
        options.applicationName = getApplicationName();
        options.filenameSuffix = ".settings";
        options.folderName = "~/.config";
        appProperties.setStorageParameters (options);
    }

    const juce::String getApplicationName() override { return juce::CharPointer_UTF8 (JucePlugin_Name); }
    const juce::String getApplicationVersion() override { return JucePlugin_VersionString; }
    bool moreThanOneInstanceAllowed() override { return true; }
    void anotherInstanceStarted (const juce::String&) override {}

    void initialise (const juce::String&) override
    {
        // Without a display the wrapper's window code has no screen to place itself on and crashes.
        if (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() == nullptr)
        {
            std::fputs ("Jovrin needs a graphical display; set DISPLAY or use xvfb-run\n", stderr);
            setApplicationReturnValue (1);
            quit();
            return;
        }

        window = std::make_unique<juce::StandaloneFilterWindow> (
            getApplicationName(),
            juce::LookAndFeel::getDefaultLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId),
            appProperties.getUserSettings(), false);
        window->setVisible (true);
        // Only once the saved session is loaded, so that a signal never saves a session that was not read.
        quitOnSignals = std::make_unique<QuitOnSignals>();
    }

    void shutdown() override
    {
        quitOnSignals = nullptr;
        window = nullptr;
        appProperties.saveIfNeeded();
    }

    void systemRequestedQuit() override
    {
        if (window != nullptr)
            window->pluginHolder->savePluginState();

        if (juce::ModalComponentManager::getInstance()->cancelAllModalComponents())
        {
            juce::Timer::callAfterDelay (100, [] {
                if (auto* app = juce::JUCEApplicationBase::getInstance())
                    app->systemRequestedQuit();
            });
            return;
        }
        quit();
    }

private:
    juce::ApplicationProperties appProperties;
    std::unique_ptr<juce::StandaloneFilterWindow> window;
    std::unique_ptr<QuitOnSignals> quitOnSignals;
};
} // namespace jv::standalone

juce::JUCEApplicationBase* juce_CreateApplication();
juce::JUCEApplicationBase* juce_CreateApplication() { return new jv::standalone::App(); }
