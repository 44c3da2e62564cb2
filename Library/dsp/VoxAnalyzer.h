#pragma once

#include "dsp/Fft.h"
#include "dsp/PitchDetector.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <immintrin.h>
#include <vector>

namespace brannoc::dsp
{
/** Short-time analysis of a sung voice: every 256 samples one frame with voicing, pitch, level and
    spectral centroid of the latest audio. Memory is allocated in prepare only. */
class VoxAnalyzer
{
public:
    struct Config
    {
        float minHz = 65.0f, maxHz = 1050.0f;
        float minConfidence = 0.5f;     // detector confidence needed to accept a pitch
        float trustConfidence = 0.9f;   // from here on an octave jump is believed
    };

    struct Frame
    {
        int32_t offset = 0;   // sample index inside the processed block at which the hop completed
        bool voiced = false;
        float pitchHz = 0.0f;
        float midi = -1.0f;
        float confidence = 0.0f;
        float level = 0.0f;
        float centroidHz = 0.0f;
    };

    static constexpr int fftSize = 1024;
    static constexpr int hop = 256;
    static constexpr int bins = fftSize / 2 + 1;

    /** Tests only: the magnitudes are taken one at a time. */
    static inline bool plainMagnitudes = false;

    /** The frames completed by the latest process call come first. */
    std::vector<Frame> frames;

    VoxAnalyzer() = default;
    explicit VoxAnalyzer (Config c) : config (c) {}

    const Config& getConfig() const noexcept { return config; }
    double getSampleRate() const noexcept { return sampleRate; }

    void prepare (double newSampleRate)
    {
        sampleRate = newSampleRate > 0.0 ? newSampleRate : 48000.0;
        binHz = (float) (sampleRate / fftSize);

        ring.assign (fftSize, 0.0f);
        window.resize (fftSize);
        for (int i = 0; i < fftSize; ++i)
            window[(size_t) i] = (float) (0.5 - 0.5 * std::cos (2.0 * pi * i / (fftSize - 1)));
        re.assign (fftSize, 0.0f);
        im.assign (fftSize, 0.0f);
        windowed.assign (fftSize, 0.0f);
        zeros.assign (fftSize, 0.0f);
        mag.assign (bins, 0.0f);
        hopBuffer.assign (hop, 0.0f);

        fft.prepare (fftSize);

        frames.resize (64 / hop + 4);

        detector.useFft = true;
        detector.energyHop = hop;
        detector.prepare (sampleRate, config.minHz, config.maxHz, 0.0f);
        reset();
    }

    void reset() noexcept
    {
        std::fill (ring.begin(), ring.end(), 0.0f);
        std::fill (detector.ring.begin(), detector.ring.end(), 0.0f);
        ringPos = 0;
        hopPos = 0;
        unvoicedFrames = 100000;
        envelope = 0.0f;
        previousPitch = 0.0f;
        pitchHistory[0] = pitchHistory[1] = 0.0f;
    }

    /** Pushes n samples; returns how many frames were completed (at most frames.size(); further
        hops of the same call are not analysed). */
    int process (const float* samples, int n) noexcept
    {
        if (samples == nullptr || ring.empty())
            return 0;

        // A run at a time up to the end of the hop. The ring holds whole hops and its position
        // moves with the hop's, so a run never wraps it.
        static_assert (fftSize % hop == 0);
        int completed = 0;
        for (int i = 0; i < n;)
        {
            const int run = std::min (n - i, hop - hopPos);
            std::copy (samples + i, samples + i + run, hopBuffer.begin() + hopPos);
            std::copy (samples + i, samples + i + run, ring.begin() + ringPos);
            ringPos = (ringPos + run) % fftSize;
            hopPos += run;
            i += run;
            if (hopPos == hop)
            {
                hopPos = 0;
                if (completed < (int) frames.size())
                    frames[(size_t) completed++] = analyseFrame (i - 1);
            }
        }
        return completed;
    }

private:
    static constexpr double pi = 3.14159265358979323846;

    Config config;
    double sampleRate = 48000.0;
    float binHz = 48000.0f / fftSize;
    std::vector<float> ring, window, re, im, windowed, zeros, mag, hopBuffer;
    Fft fft;
    PitchDetector detector;

    int ringPos = 0, hopPos = 0;
    float envelope = 0.0f;
    float previousPitch = 0.0f;
    float pitchHistory[2] { 0.0f, 0.0f };
    int unvoicedFrames = 100000;

    Frame analyseFrame (int offset) noexcept
    {
        Frame frame;
        frame.offset = offset;

        // Oldest sample first, in natural order: the transform reads it in rows.
        const auto older = (size_t) (fftSize - ringPos);
        for (size_t i = 0; i < older; ++i)
            windowed[i] = ring[(size_t) ringPos + i] * window[i];
        for (size_t i = older; i < (size_t) fftSize; ++i)
            windowed[i] = ring[i - older] * window[i];
        fft.forwardNatural (windowed.data(), zeros.data(), re.data(), im.data(), false);
        // The magnitudes apart from the serial sums, so that their square roots go four at a time.
        int k = 0;
        for (; k + 4 <= bins && ! plainMagnitudes; k += 4)
        {
            const auto r = _mm_loadu_ps (re.data() + k), i = _mm_loadu_ps (im.data() + k);
            _mm_storeu_ps (mag.data() + k, _mm_sqrt_ps (_mm_add_ps (_mm_mul_ps (r, r), _mm_mul_ps (i, i))));
        }
        for (; k < bins; ++k)
            mag[(size_t) k] = std::sqrt (re[(size_t) k] * re[(size_t) k] + im[(size_t) k] * im[(size_t) k]);
        double total = 1.0e-9, weighted = 0.0;
        for (k = 0; k < bins; ++k)
        {
            total += mag[(size_t) k];
            weighted += (double) k * binHz * mag[(size_t) k];
        }
        frame.centroidHz = (float) (weighted / total);

        double sumSquares = 0.0;
        for (auto s : hopBuffer)
            sumSquares += (double) s * s;
        const auto level = (float) std::sqrt (sumSquares / hop);
        const auto a = (float) std::exp (-hop / ((level > envelope ? 0.005 : 0.03) * sampleRate));
        envelope += (1.0f - a) * (level - envelope);

        const auto size = (int) detector.ring.size();
        for (int done = 0; done < hop && size > 0;)
        {
            const auto run = std::min (hop - done, size - detector.writePos);
            std::copy (hopBuffer.begin() + done, hopBuffer.begin() + done + run, detector.ring.begin() + detector.writePos);
            detector.writePos = (detector.writePos + run) % size;
            done += run;
        }
        const auto reading = detector.analyse (0.1f);
        const auto median = std::max (std::min (reading.hz, pitchHistory[0]),
                                      std::min (std::max (reading.hz, pitchHistory[0]), pitchHistory[1]));
        pitchHistory[0] = pitchHistory[1];
        pitchHistory[1] = reading.hz;

        float pitch = previousPitch;
        if (reading.confidence >= config.minConfidence && median > 0.0f)
        {
            const auto ratio = previousPitch > 0.0f ? median / previousPitch : 0.0f;
            const auto octaveError = previousPitch > 0.0f && reading.confidence < config.trustConfidence
                                     && (std::abs (ratio - 2.0f) < 0.12f || std::abs (ratio - 0.5f) < 0.06f);
            if (! octaveError)
                pitch = previousPitch = median;
            frame.voiced = true;
            unvoicedFrames = 0;
        }
        else
        {
            frame.voiced = unvoicedFrames < 5 && previousPitch > 0.0f;
            unvoicedFrames = std::min (unvoicedFrames + 1, 100000);
        }

        frame.pitchHz = pitch;
        frame.midi = pitch > 0.0f ? 12.0f * std::log2 (pitch / 440.0f) + 69.0f : -1.0f;
        frame.confidence = reading.confidence;
        frame.level = std::min (1.0f, 4.0f * envelope);
        return frame;
    }
};
} // namespace brannoc::dsp
