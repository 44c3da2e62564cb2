/*
 * Walks a serialized tree and accepts it only while its counts, sizes and markers fit the bytes
 * left and the limits. tree takes a name, then the properties as name and value pairs, then the
 * children by calling itself; count and value both decode integers through compressed. They share
 * position, so the calls must follow the order of the stream. The first refusal returns false up
 * through all levels.
 */
#include "rack/StateReader.h"

#include "text/Utf8Text.h"

#include <cstring>

namespace brannoc::rack
{
namespace
{
enum Marker : std::uint8_t { int32 = 1, boolTrue = 2, boolFalse = 3, float64 = 4, text = 5, int64 = 6, binary = 8 };
} // namespace

bool StateReader::compressed (std::uint32_t& result, std::uint8_t& countByte) noexcept
{
    // On an exhausted stream remaining() - 1 below would wrap to a huge size, so this check has to
    // come first.
    if (remaining() < 1)
        return false;

    countByte = data[position];
    // 5 or more also catches the sign bit: no count this format writes is negative.
    if (countByte >= 5 || (std::size_t) countByte > remaining() - 1)
        return false;

    ++position;
    result = 0;
    // The bytes 02 2C 01 give 0x2C | (0x01 << 8) = 300; a count byte of 0 gives 0.
    for (std::uint8_t i = 0; i < countByte; ++i)
        result |= (std::uint32_t) data[position++] << (8 * i);
    return true;
}

bool StateReader::count (std::uint32_t& result) noexcept
{
    std::uint8_t n = 0;
    if (! compressed (result, n))
        return false;
    return n < 4 || (result & 0x80000000u) == 0;
}

bool StateReader::string (std::size_t limit) noexcept
{
    // One byte beyond the limit leaves room for the terminator: a 64-byte name under a limit of 64
    // has its zero at index 64.
    const auto window = remaining() < limit + 1 ? remaining() : limit + 1;
    if (window == 0)
        return false;   // also keeps an empty stream's null data away from memchr
    const auto* start = data + position;
    const auto* end = static_cast<const std::uint8_t*> (std::memchr (start, 0, window));

    if (end == nullptr || end == start)
        return false;

    const auto length = (std::size_t) (end - start);
    if (! brannoc::text::isValidUtf8 (start, length))
        return false;

    position += length + 1;
    return true;
}

bool StateReader::value() noexcept
{
    std::uint32_t raw = 0;
    std::uint8_t n = 0;
    if (! compressed (raw, n) || n == 0)
        return false;

    const auto signedSize = (std::int32_t) raw;
    if (signedSize < 1 || (std::size_t) signedSize > remaining())
        return false;

    const auto valueSize = (std::size_t) signedSize;
    const auto* v = data + position;

    switch (v[0])
    {
        case int32:     if (valueSize != 5) return false; break;
        case boolTrue:
        case boolFalse: if (valueSize != 1) return false; break;
        case float64:
        case int64:     if (valueSize != 9) return false; break;
        case binary:    if (valueSize > binaryLimit + 1) return false; break;
        case text:
        {
            if (valueSize == 1 || valueSize > textLimit || v[valueSize - 1] != 0)
                return false;
            // Marker and terminator come off. A size of 1 was refused above, so this cannot wrap;
            // a size of 2 is an empty text.
            const auto content = valueSize - 2;
            if (std::memchr (v + 1, 0, content) != nullptr || ! brannoc::text::isValidUtf8 (v + 1, content))
                return false;
            break;
        }
        default: return false;
    }

    position += valueSize;
    return true;
}

bool StateReader::tree (unsigned level) noexcept
{
    if (level > depthLimit)
        return false;

    if (++nodes > nodeLimit)
        return false;

    if (! string (nameLimit))
        return false;

    std::uint32_t numProperties = 0;
    if (! count (numProperties) || numProperties > propertyLimit)
        return false;

    for (std::uint32_t i = 0; i < numProperties; ++i)
        if (! string (nameLimit) || ! value())
            return false;

    std::uint32_t numChildren = 0;
    // nodes already counts this node and is at most nodeLimit here, so the subtraction cannot
    // wrap. Siblings still to be read are not in it, so each call checks the total again.
    if (! count (numChildren) || numChildren > nodeLimit - nodes)
        return false;

    for (std::uint32_t i = 0; i < numChildren; ++i)
        if (! tree (level + 1))
            return false;

    return true;
}
} // namespace brannoc::rack
