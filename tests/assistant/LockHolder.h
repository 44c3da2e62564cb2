#pragma once

#include "AssistantUserFile.h"
#include "support/OtherProcess.h"

namespace jv::testing
{
/** Another process holding the user-file lock on a file until release(), as a second copy of the product
    saving at that moment would. */
class LockHolder
{
public:
    explicit LockHolder (const juce::File& file)
        : process ([file] (OtherProcess& self) {
              const jv::assistant::UserFileLock guard (file);
              self.send (guard.locked ? 'L' : 'x');
              self.receive();   // let go when told
              return 0;
          })
    {
        held = process.receive() == 'L';
    }

    bool held = false;

    /** Lets go and waits for the process; true when it ended cleanly. */
    bool release()
    {
        process.send();
        return process.finish() == 0;
    }

private:
    OtherProcess process;
};
} // namespace jv::testing
