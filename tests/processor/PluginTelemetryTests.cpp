#include "PluginTelemetry.h"

#include <gtest/gtest.h>

#include <type_traits>

namespace
{
// Records of an odd and an even count of words: each word comes back from its own place, the last
// one of an odd count too.
TEST (SequencedWords, EveryWordReadsBackFromItsOwnPlace)
{
    auto check = [] (auto& record)
    {
        using Record = std::decay_t<decltype (record)>;
        typename Record::Words w {};
        for (size_t i = 0; i < w.size(); ++i)
            w[i] = 0x01000000u * (std::uint32_t) (i + 1) + (std::uint32_t) i;
        record.publish (w);
        EXPECT_EQ (record.read(), w) << w.size() << " words";
        EXPECT_EQ (record.sequence.load() % 2, 0);
    };
    jv::SequencedWords<9> odd;
    jv::SequencedWords<10> even;
    jv::SequencedWords<1> one;
    check (odd);
    check (even);
    check (one);
}
} // namespace
