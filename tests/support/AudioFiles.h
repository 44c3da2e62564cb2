#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <memory>
#include <vector>

namespace jv::testing
{
/** Writes channels of samples (all of one length) as an audio file of the given format; false when the
    format refuses the layout. */
inline bool writeAudio (const juce::File& file, juce::AudioFormat& format, const std::vector<std::vector<float>>& channels,
                        double sampleRate, int bits = 16, int quality = 0)
{
    file.deleteFile();
    auto out = std::make_unique<juce::FileOutputStream> (file);
    if (! out->openedOk() || channels.empty())
        return false;
    std::unique_ptr<juce::AudioFormatWriter> writer (
        format.createWriterFor (out.get(), sampleRate, (unsigned int) channels.size(), bits, {}, quality));
    if (writer == nullptr)
        return false;
    out.release();   // the writer owns it now

    std::vector<const float*> pointers;
    for (const auto& c : channels)
        pointers.push_back (c.data());
    return writer->writeFromFloatArrays (pointers.data(), (int) pointers.size(), (int) channels[0].size());
}

inline bool writeWav (const juce::File& file, const std::vector<std::vector<float>>& channels, double sampleRate, int bits = 16)
{
    juce::WavAudioFormat wav;
    return writeAudio (file, wav, channels, sampleRate, bits);
}

/** A folder of its own for written audio files, removed afterwards. */
struct AudioFolder
{
    juce::File dir = juce::File::createTempFile ("audio");
    AudioFolder() { dir.createDirectory(); }
    ~AudioFolder() { dir.deleteRecursively(); }
    AudioFolder (const AudioFolder&) = delete;
    AudioFolder& operator= (const AudioFolder&) = delete;

    juce::File operator[] (const juce::String& name) const { return dir.getChildFile (name); }
};
} // namespace jv::testing
