// Build step after JUCE writes an LV2 bundle's dsp.ttl: JUCE 7.0.5 gives each enumerated parameter's range in
// plain values (Key 0..11) but its scale points normalised (0, 0.0909...), so hosts label the wrong values.
// Rewrites scale point n of m as minimum + n * (maximum - minimum) / (m - 1), the plain value of step n.
// Running it again changes nothing; a block it cannot read fails the build rather than ship wrong labels.
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace
{
// Reads the number that follows key wherever key stands in the line. std::stod stops at the first
// character that cannot belong to a number, so a trailing " ;" is ignored. A missing key, text
// that is no number and a value out of range all give nullopt.
std::optional<double> numberAfter (const std::string& line, const std::string& key)
{
    const auto at = line.find (key);
    if (at == std::string::npos)
        return std::nullopt;
    try
    {
        return std::stod (line.substr (at + key.size()));
    }
    catch (...)
    {
        return std::nullopt;
    }
}

std::string plainText (double v)
{
    std::ostringstream s;
    s.precision (9);
    s << (std::abs (v - std::round (v)) < 1.0e-9 ? std::round (v) : v);
    return s.str();
}

// The tolerance is 0.00001 while b is within -1..1 and grows with b beyond that, so b must be the
// expected value: 20000 allows a difference of 0.2.
bool closeTo (double a, double b) { return std::abs (a - b) <= 1.0e-5 * std::max (1.0, std::abs (b)); }
} // namespace

int main (int argc, char** argv)
{
    if (argc != 2)
    {
        std::cerr << "usage: " << argv[0] << " path/to/dsp.ttl\n";
        return 2;
    }
    const std::string path = argv[1];
    std::vector<std::string> lines;
    {
        // The scope closes the input before the same path is replaced further down.
        std::ifstream in (path);
        if (! in)
        {
            std::cerr << path << ": cannot read\n";
            return 1;
        }
        for (std::string line; std::getline (in, line);)
            lines.push_back (line);
    }

    const std::string valueKey = "\t\trdf:value ";
    std::optional<double> minimum, maximum;
    std::vector<size_t> points;
    std::string subject;
    bool changed = false;

    for (size_t i = 0; i < lines.size(); ++i)
    {
        const auto& line = lines[i];
        if (line.rfind ("plug:", 0) == 0)
        {
            subject = line;
            // Forgetting the last range keeps a block without its own minimum or maximum from
            // borrowing its neighbour's.
            minimum = maximum = std::nullopt;
            points.clear();
        }
        else if (line.rfind ("\tlv2:minimum ", 0) == 0)
            minimum = numberAfter (line, "lv2:minimum ");
        else if (line.rfind ("\tlv2:maximum ", 0) == 0)
            maximum = numberAfter (line, "lv2:maximum ");
        else if (line.rfind (valueKey, 0) == 0)
            points.push_back (i);

        const bool endOfBlock = line.size() >= 2 && line.compare (line.size() - 2, 2, " .") == 0;
        if (! endOfBlock || points.empty())
            continue;

        // At least two points are needed because the step count, points minus one, is a divisor
        // below.
        if (! minimum || ! maximum || points.size() < 2)
        {
            std::cerr << path << ": " << subject << ": scale points without a readable range\n";
            return 1;
        }
        const auto steps = (double) (points.size() - 1);
        for (size_t n = 0; n < points.size(); ++n)
        {
            auto& pointLine = lines[points[n]];
            const auto written = numberAfter (pointLine, valueKey);
            // With a range of 1 to 4 and four points, point 2 becomes 1 + 2 * 3 / 3 = 3, where the
            // normalised text reads 0.667.
            const auto plain = *minimum + (double) n * (*maximum - *minimum) / steps;
            // Accepting the plain value too is what lets a second run pass. Points count in file
            // order, so one out of sequence stops here, before anything is written.
            if (! written || ! (closeTo (*written, (double) n / steps) || closeTo (*written, plain)))
            {
                std::cerr << path << ": " << subject << ": scale point " << n << " is neither step " << n
                          << " normalised nor plain\n";
                return 1;
            }
            const auto fixed = valueKey + plainText (plain) + " ;";
            // Compares text, not numbers, so "3.0" rewritten as "3" also counts as a change.
            changed = changed || fixed != pointLine;
            pointLine = fixed;
        }
        points.clear();
    }

    if (changed)
    {
        // The original stays whole until the rename; the inner scope closes the new file first.
        const auto temp = path + ".tmp";
        {
            std::ofstream out (temp, std::ios::trunc);
            for (const auto& line : lines)
                out << line << '\n';
            if (! out)
            {
                std::cerr << path << ": cannot write\n";
                return 1;
            }
        }
        if (std::rename (temp.c_str(), path.c_str()) != 0)
        {
            std::cerr << path << ": cannot replace\n";
            return 1;
        }
    }
    return 0;
}
