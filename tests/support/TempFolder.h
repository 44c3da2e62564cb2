#pragma once

#include <juce_core/juce_core.h>

namespace jv::testing
{
/** A fresh folder of the test's own under a random name, so tests running at once in other processes
    never share it; removed with all it holds afterwards. */
struct TempFolder
{
    juce::File folder = juce::File::createTempFile ("folder");

    TempFolder() { folder.createDirectory(); }
    ~TempFolder()
    {
        folder.setReadOnly (false, true);
        folder.deleteRecursively();
    }

    TempFolder (const TempFolder&) = delete;
    TempFolder& operator= (const TempFolder&) = delete;
};
} // namespace jv::testing
