#pragma once

#include <juce_data_structures/juce_data_structures.h>

#include <cstdint>
#include <initializer_list>
#include <vector>

namespace jv::testing
{
/** Bytes of a value-tree stream, written by JUCE or by hand where a stream JUCE never writes is wanted. */
struct StreamBytes
{
    std::vector<std::uint8_t> bytes;

    static StreamBytes of (const juce::ValueTree& tree)
    {
        juce::MemoryOutputStream out;
        tree.writeToStream (out);
        StreamBytes s;
        s.bytes.assign ((const std::uint8_t*) out.getData(), (const std::uint8_t*) out.getData() + out.getDataSize());
        return s;
    }

    StreamBytes& raw (std::initializer_list<int> b)
    {
        for (auto x : b)
            bytes.push_back ((std::uint8_t) x);
        return *this;
    }
    StreamBytes& name (const std::string& s)
    {
        bytes.insert (bytes.end(), s.begin(), s.end());
        bytes.push_back (0);
        return *this;
    }
    /** A compressed integer in its shortest form, as JUCE writes it. */
    StreamBytes& count (std::uint32_t v)
    {
        std::vector<std::uint8_t> m;
        for (; v > 0; v >>= 8)
            m.push_back ((std::uint8_t) v);
        bytes.push_back ((std::uint8_t) m.size());
        bytes.insert (bytes.end(), m.begin(), m.end());
        return *this;
    }

    const void* data() const { return bytes.data(); }
    size_t size() const { return bytes.size(); }
};
} // namespace jv::testing
