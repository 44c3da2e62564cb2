#pragma once

#include <functional>
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

namespace jv::testing
{
/** A second process forked from the test, running body and exiting with its result without returning
    into the test. The two sides step each other along with one byte at a time, so a test can say "hold
    the lock now" and "let go now". Fork only while no lock the child needs is held. */
class OtherProcess
{
public:
    explicit OtherProcess (std::function<int (OtherProcess&)> body)
    {
        int toChild[2], toParent[2];
        if (::pipe (toChild) != 0 || ::pipe (toParent) != 0)
        {
            ADD_FAILURE() << "no pipe";
            return;
        }
        pid = ::fork();
        if (pid == 0)
        {
            ::close (toChild[1]);
            ::close (toParent[0]);
            in = toChild[0];
            out = toParent[1];
            ::_exit (body (*this));
        }
        ::close (toChild[0]);
        ::close (toParent[1]);
        in = toParent[0];
        out = toChild[1];
        if (pid < 0)
            ADD_FAILURE() << "no fork";
    }

    ~OtherProcess()
    {
        if (pid > 0 && ! waited)
            finish();
        ::close (in);
        ::close (out);
    }

    OtherProcess (const OtherProcess&) = delete;
    OtherProcess& operator= (const OtherProcess&) = delete;

    void send (char c = '.') { [[maybe_unused]] auto n = ::write (out, &c, 1); }

    /** The next byte from the other side; 0 when it has gone. */
    char receive()
    {
        char c = 0;
        return ::read (in, &c, 1) == 1 ? c : 0;
    }

    /** Waits for the child and gives its exit code, -1 when it did not exit normally. */
    int finish()
    {
        int status = 0;
        waited = true;
        if (::waitpid (pid, &status, 0) != pid)
            return -1;
        return WIFEXITED (status) ? WEXITSTATUS (status) : -1;
    }

private:
    pid_t pid = -1;
    int in = -1, out = -1;
    bool waited = false;
};
} // namespace jv::testing
