#pragma once

#include "JvRack.h"
#include "JvRackBusStrip.h"
#include "JvRackLayersEngine.h"

#include <array>

namespace jv::rack
{
/** Rack unit type 5: the Layers stage. Runs the lead and the four layers through the strips of
    mixer buses 0 to 4, sums them into its output and publishes the strips' effect sends and the
    sung notes in the stage context for the Space stage and the telemetry. Adds no latency. */
class LayersUnit final : public StageUnit
{
public:
    explicit LayersUnit (StageContext& context) noexcept;
    LayersUnit (const LayersUnit&) = delete;
    LayersUnit& operator= (const LayersUnit&) = delete;

    void prepareUnit (double sampleRate, int blockSize, int numChannels) override;
    int unitLatency() const override { return 0; }

    void resetStage() override;
    void applySettings() override;
    void processStage (juce::AudioBuffer<float>& buffer) override;

    const LayersEngine& getEngine() const noexcept { return engine; }

private:
    void processPiece (juce::AudioBuffer<float>& buffer, int offset, int n) noexcept;

    LayersEngine engine;
    LayersEngine::BusBuffers busBuffers {};
    BusStrip leadStrip, doubleStrip, wideStrip, harmonyStrip, choirStrip;   // buses 0 to 4
    std::array<BusStrip*, 5> strips;
    std::array<float, maxChunk> leadLeft {}, leadRight {}, tapLeft {}, tapRight {};
};
} // namespace jv::rack
