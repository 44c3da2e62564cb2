#pragma once

#include <cstddef>
#include <cstdint>

namespace brannoc::rack
{
/** Checks a binary value-tree stream against fixed limits before anything is allowed to parse it.
    One forward pass over the bytes, no allocation and no copy; the node limit bounds the pass and the
    depth limit the recursion. A reader is used once per blob: after a refusal its position and node
    count stay wherever the check stopped. */
struct StateReader
{
    StateReader (const void* bytes, std::size_t numBytes) noexcept
        : data (static_cast<const std::uint8_t*> (bytes)), size (numBytes) {}

    /** Validates one node and its whole subtree at the position and moves past it. A stream is sound
        when tree (0) succeeds and the position then equals the size. */
    bool tree (unsigned level) noexcept;
    /** Validates one 0x00-terminated, non-empty UTF-8 name of at most limit bytes and moves past it. */
    bool string (std::size_t limit) noexcept;

    const std::uint8_t* data = nullptr;
    std::size_t size = 0;
    std::size_t position = 0;
    std::uint32_t nodes = 0;

    // The limits a session is held to.
    std::size_t binaryLimit = 0;
    std::uint32_t depthLimit = 4;
    std::uint32_t nodeLimit = 8192;
    std::uint32_t propertyLimit = 8;
    std::size_t nameLimit = 64;
    std::uint32_t textLimit = 524288;   // marker byte and terminating 0x00 included

private:
    std::size_t remaining() const noexcept { return size - position; }
    /** A compressed integer: a count byte of at most 4 and that many bytes, least significant first. */
    bool compressed (std::uint32_t& value, std::uint8_t& countByte) noexcept;
    bool count (std::uint32_t& value) noexcept;
    bool value() noexcept;
};
} // namespace brannoc::rack
