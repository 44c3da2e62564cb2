// The rack host: the rack frame, the eight slots around their units, latency and module moves.
#include "PluginProcessor.h"

#include "JvRackParams.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace
{
// Turns the rack parameters into a frame, runs chunks of audio through the slots in series, and
// changes slot order or latency behind a fade once the guard is primed. A frame is taken only from
// an even, unchanged rackVersion, and moves that are due must go through before it replaces the
// old one. In processRack a slot that is not skipped runs its unit, mixes wet with dry and hands
// audio and sends to the next. updateRackLatency compares the latency the units ask for with what
// the slots apply. It shares guard, latencyState and hold with moveGate.
constexpr int maxLatency = brannoc::rack::SlotState<jv::rack::numControls>::maxLatency;

// std::clamp hands a NaN back unchanged, and casting that to int is undefined, so raw values pass
// through here before any clamp or rounding.
float finiteOr0 (float v) noexcept { return std::isfinite (v) ? v : 0.0f; }

/** Every sample finite: no exponent of all ones. One pass without an early exit, so it vectorises. */
bool allFinite (const float* x, int n) noexcept
{
    std::uint32_t bad = 0;
    for (int i = 0; i < n; ++i)
    {
        std::uint32_t bits;
        std::memcpy (&bits, x + i, sizeof (bits));
        // 1.0f is 0x3f800000 and adds 0; infinity is 0x7f800000 and adds 1, as does a NaN, whose
        // mantissa bits the mask drops.
        bad |= (bits & 0x7f800000u) == 0x7f800000u ? 1u : 0u;
    }
    return bad == 0;
}

/** Ties go to even, so a stored 2.5 lands on the same type in every host. */
int roundHalfEven (float v) noexcept { return (int) std::nearbyint (v); }
} // namespace

// Null covers several cases at once: no type yet (-1), an empty slot (0), a type past the table, a
// missing unit and one not yet prepared. Callers therefore pass processType or a frame type
// without checking it first.
jv::rack::Unit* JovrinProcessor::usableUnit (int slot, int type) const noexcept
{
    if (type < 1 || type >= jv::rack::numTypes)
        return nullptr;
    auto* u = units.get (slot, type);
    // The acquire load keeps later reads of the unit from moving ahead of the flag.
    return u != nullptr && u->prepared.load (std::memory_order_acquire) ? u : nullptr;
}

//==============================================================================
void JovrinProcessor::readFrame (bool always) noexcept
{
    // An odd version marks a change in progress. The old frame then stays in use and the next call
    // tries again, even when always is set.
    const auto v = rackVersion.load (std::memory_order_acquire);
    if ((v & 1) != 0)
        return;
    // Counted before the values are read: a change that lands while they are read is read again next frame.
    const auto changes = parameterChanges.load (std::memory_order_acquire);
    // A waiting move forces a read although no value changed, because moveGate is reached only
    // from the end of this method.
    if (! always && frameRead && changes == frameChanges && v == frameVersion && moves.empty())
        return;

    RackFrame next;
    for (int s = 0; s < numSlots; ++s)
    {
        const auto& r = rackRaw.slots[(size_t) s];
        // The inner clamp keeps the int cast in range, the outer one bounds the type: 2.5 rounds
        // to 2, 3.5 to 4, and 40 ends as 16. A type at or above numTypes can still get through,
        // and processRack treats it as having no unit.
        next.types[(size_t) s] = std::clamp (roundHalfEven (std::clamp (finiteOr0 (read (r.type)), -1.0f, 100.0f)), 0, 16);
        next.bypass[(size_t) s] = read (r.bypass) >= 0.5f;
        for (int c = 0; c < numControls; ++c)
            next.controls[(size_t) s][(size_t) c] = std::clamp (finiteOr0 (read (r.controls[(size_t) c])), 0.0f, 1.0f);
    }

    // Macros write over the slot controls read above, so they must come after them. Where two
    // macros aim at the same control, the later one wins.
    for (const auto& macro : rackRaw.macros)
    {
        const auto amount = finiteOr0 (read (macro.value));
        for (int m = 0; m < 2; ++m)
        {
            const auto t = roundHalfEven (std::clamp (finiteOr0 (read (macro.target[(size_t) m])), -1.0f, 1000.0f));
            if (t < 1)
                continue;
            // Targets count from 1 across slots of eight controls: target 10 gives i = 9, which is
            // slot 1, control 1. A target below 1 means none, and one above 64 lands on the last
            // control.
            const auto i = std::min (t, 64) - 1;
            const auto low = finiteOr0 (read (macro.low[(size_t) m]));
            const auto high = finiteOr0 (read (macro.high[(size_t) m]));
            // With low 0.2, high 0.8 and amount 0.5 the control becomes 0.5. A low above high is
            // allowed and makes the macro run backwards.
            next.controls[(size_t) (i / 8)][(size_t) (i % 8)] = std::clamp (low + (high - low) * amount, 0.0f, 1.0f);
        }
    }

    // If the version moved while the values were read, they may mix old and new state, so the
    // whole set is dropped and the old frame stays.
    if (rackVersion.load (std::memory_order_acquire) != v)
        return;
    // The new types belong to the slot order after the move. Taking the frame before the units are
    // swapped would pair types with the wrong rows, so a closed gate leaves the old frame and its
    // markers untouched, and the next call reads again.
    if (! moveGate (v))
        return;
    frame = next;
    ++frameSerial;
    frameEmptySlots = 0;
    for (int s = 0; s < numSlots; ++s)
        frameEmptySlots |= next.types[(size_t) s] == 0 ? 1u << s : 0u;
    // No slot has yet checked its controls against the new serial, so even resting slots run once
    // at the next frame start.
    onFrameSlots = 0;
    frameRead = true;
    frameChanges = changes;
    frameVersion = v;
}

// True means the frame may be taken: no move is due, or the due ones have just been applied. False
// means the caller keeps its old frame and asks again. A move is due once the version has passed
// the one it was queued at, so one queued at 6 waits at 6 and is due at 8.
bool JovrinProcessor::moveGate (int version) noexcept
{
    if (moves.empty() || version - moves.front().version <= 0)
        return true;

    // Swapping delays and units under sounding audio would click, so the guard first fades to
    // silence. moveWaiting replaces only idle; a fade or hold begun for latency keeps its own
    // state.
    if (guard.isPrimed() && ! guard.isSilent())
    {
        guard.setTarget (0.0f);
        if (latencyState == idle)
            latencyState = moveWaiting;
        return false;
    }
    if (! applyMoves (version, false))
        return false;
    if (guard.isPrimed())
    {
        // The moved slots must refill their delays before sound returns. updateSlotLatencies
        // counts this hold down and then raises the guard.
        latencyState = holding;
        hold = totalRackLatency.load() + frameLength;
    }
    return true;
}

bool JovrinProcessor::queueMove (int fromSlot, int toSlot) noexcept
{
    if (fromSlot < 0 || fromSlot >= numSlots || toSlot < 0 || toSlot >= numSlots)
        return false;
    // The version is stored at the time of queueing, so the move waits for a parameter change that
    // comes after it. The result is that of the push, and a slot out of range is refused before
    // it.
    return moves.push ({ rackVersion.load(), fromSlot, toSlot });
}

// Applies moves in the order queued, since a later one refers to slots as the earlier ones left
// them. It stops at the first move not yet due, unless force is set. False means the table lock
// was busy and nothing was changed; the try never waits.
bool JovrinProcessor::applyMoves (int version, bool force) noexcept
{
    if (moves.empty())
        return true;
    if (! unitTableLock.tryEnter())
        return false;
    while (! moves.empty())
    {
        const auto m = moves.front();
        if (! force && version - m.version < 1)
            break;
        swapSlots (m.from, m.to);
        moves.pop();
    }
    unitTableLock.exit();
    return true;
}

// Whatever belongs to a slot's running sound must travel together: units, run state, send delay
// and the latency that delay was filled at. Leaving one behind would give a unit another slot's
// history.
void JovrinProcessor::swapSlots (int a, int b) noexcept
{
    if (a == b)
        return;
    units.swapRows (a, b);
    slotStates[(size_t) a].swapRun (slotStates[(size_t) b]);
    // Swapping 1 and 3 clears mask 0b1010, so both slots run in full and earn their resting bit
    // again.
    restingSlots &= ~((1u << a) | (1u << b));
    sendDelays[(size_t) a].swap (sendDelays[(size_t) b]);
    std::swap (sendDelayLatency[(size_t) a], sendDelayLatency[(size_t) b]);
}

// During a type change two units may be involved, the one still sounding and the one the frame
// asks for, so both are reset, but a shared one only once.
void JovrinProcessor::resetSlot (int slot) noexcept
{
    auto& st = slotStates[(size_t) slot];
    if (auto* u = usableUnit (slot, st.processType))
        u->resetUnit();
    if (auto* u = usableUnit (slot, frame.types[(size_t) slot]); u != nullptr && frame.types[(size_t) slot] != st.processType)
        u->resetUnit();
    st.clearRun();
    restingSlots &= ~(1u << slot);
}

//==============================================================================
void JovrinProcessor::processRack (int n, int start, bool frameStart) noexcept
{
    using State = brannoc::rack::SlotState<numControls>;
    auto& ctx = stageContext;
    ctx.sendsPublished = false;
    ctx.rampAllOnes = true;

    // Empty slots at rest, their controls settled on this very frame: every step below would leave
    // them, the audio and the sends as they are. A frame start asks their controls again.
    constexpr auto allSlots = (1u << numSlots) - 1u;
    const auto skipped = skipRestingSlots ? restingSlots & frameEmptySlots & ~slotResetMask
                                                & (frameStart ? settledSlots & onFrameSlots : allSlots)
                                          : 0u;
    // The context has already been set to no sends and a ramp of ones, so the return leaves the
    // same state as a full pass.
    if (skipped == allSlots)
    {
        ctx.layersRan = false;
        return;
    }

    // The slots' work in a frame of its own, so the resting rack's return above costs only its test.
    [&] () __attribute__ ((noinline))
    {
        // Falls by each slot's latency on the way down the rack: with start 64 and a first slot of
        // 100 samples, the second slot hears audio from position -36.
        auto heardLate = start;   // how far into the host's block the audio a slot hears was played
        juce::AudioBuffer<float> chunk (work.getArrayOfWritePointers(), 2, n);
        float* const* out = work.getArrayOfWritePointers();
        float* const* dry = dryWork.getArrayOfWritePointers();

        for (int s = 0; s < numSlots; ++s)
        {
            if (((skipped >> s) & 1u) != 0)
            {
                ctx.layersRan = false;
                continue;
            }

            auto& st = slotStates[(size_t) s];
            const auto type = frame.types[(size_t) s];
            // Between frame starts a slot with a control interval keeps its cached values; one
            // without an interval updates on each chunk.
            const auto update = st.processType == -1 || frameStart || st.controlInterval <= 0;

            jv::rack::Unit* unit = nullptr;
            if (type >= jv::rack::numTypes)
                deferredWork.store (true);
            else if (type > 0 && (unit = usableUnit (s, type)) == nullptr)
                deferredWork.store (true);

            const auto published = n > 0 && ctx.sendsPublished;

            ctx.layersRan = false;
            std::array<float, jv::rack::maxChunk> mixOut;   // the mix below writes the chunk's n values before any read

            const auto wasNew = st.processType == -1;
            bool typeSwitched = false;
            const jv::rack::Controls* values = &st.cached;
            if (update)
            {
                // The old unit keeps running while its mix is above zero, so a change of type
                // fades out first. The switch happens at the first update that finds the mix at
                // zero. An empty slot has nothing to fade and switches at once.
                st.fadingFromPrevious = st.processType > 0 && st.processType != type && st.mix.current > 0.0f;
                if (st.processType != type && ! st.fadingFromPrevious)
                {
                    if (auto* old = usableUnit (s, st.processType))
                        old->resetUnit();
                    if (unit != nullptr)
                        unit->resetUnit();
                    typeSwitched = ! wasNew;
                    st.processType = type;
                    // The ramps still hold the old unit's values. Jumping keeps the new unit from
                    // gliding away from settings that were never its own.
                    for (int i = 0; i < numControls; ++i)
                        st.controls[(size_t) i].jump (frame.controls[(size_t) s][(size_t) i]);
                }
                const auto& asked = frame.controls[(size_t) s];
                // Settled controls asked the very same values again, of the same unit: nothing would move
                // (a stepped control's jump would land where it stands).
                const auto still = ! st.fadingFromPrevious && ! typeSwitched && ! wasNew && st.controlsSettled
                                && st.settledUnit == unit && st.controlInterval > 0
                                && (st.settledFrame == frameSerial
                                    || std::memcmp (st.settledOn.data(), asked.data(), sizeof (asked)) == 0);
                if (! still)
                {
                    const auto advance = st.controlInterval > 0 ? st.controlInterval : n;
                    auto settled = true;
                    for (int i = 0; i < numControls; ++i)
                    {
                        auto& ramp = st.controls[(size_t) i];
                        // While the old unit fades out, the new targets are held back, since they
                        // are meant for the next type. The ramps only finish the way they were on.
                        if (! st.fadingFromPrevious)
                        {
                            const auto c = asked[(size_t) i];
                            if (unit != nullptr && unit->stepped (i))
                                ramp.jump (c);
                            else
                                ramp.moveTo (c);
                        }
                        ramp.advance (advance);
                        st.applied[(size_t) i] = ramp.current;
                        settled = settled && ! ramp.moving();
                    }
                    st.controlsSettled = settled && ! st.fadingFromPrevious && st.controlInterval > 0;
                    st.settledOn = asked;
                    st.settledUnit = unit;
                }
                st.settledFrame = frameSerial;
                // Settled, the cache already holds what the ramps stand on.
                if (st.controlInterval > 0 && ! still)
                    st.cached = st.applied;
                values = &st.applied;
            }

            const auto latency = std::clamp (st.latency, 0, maxLatency);
            auto* running = usableUnit (s, st.processType);
            // Nothing runs and nothing is delayed: dry and wet are the input itself, so neither is copied.
            const auto passThrough = running == nullptr && latency == 0;
            const auto processed = running != nullptr;

            // The mix is decided before the unit runs: nothing below changes what it depends on.
            if (typeSwitched)
                st.holdCountdown = st.latency;
            if (update)
            {
                const auto silent = st.holdCountdown > 0 || type == 0 || type >= jv::rack::numTypes
                                 || frame.bypass[(size_t) s] || ! processed;
                const auto target = st.fadingFromPrevious || silent ? 0.0f : 1.0f;
                st.mix.moveTo (target);
                // A slot's first chunk has no earlier sound to fade from, so its mix may start at
                // the target.
                if (wasNew && st.snapFirstMix)
                    st.mix.jump (target);
            }
            st.holdCountdown = std::max (0, st.holdCountdown - n);
            if (update || st.controlInterval <= 0)
                st.mixState = st.mix.moving() ? State::mixing
                            : (st.mix.target <= 0.0f ? State::dry : (st.mix.target >= 1.0f ? State::wet : State::mixing));

            // Without latency both delays pass their input through, and what they would keep is never
            // read: a change of latency clears them first. A wet slot reads no dry signal at all.
            if (! passThrough && (latency > 0 || st.mixState != State::wet))
                for (int ch = 0; ch < 2; ++ch)
                    std::copy (out[ch], out[ch] + n, dry[ch]);
            // The dry signal is delayed like the wet one so that they line up when mixed. The
            // delay is fed even when the slot is wholly wet, or a later fade to dry would begin
            // with stale audio.
            if (latency > 0)
                st.dryDelay.process (dry, 2, n, latency);

            // The sends a slot before published are read back only where this slot's unit replaces them
            // and its mix is not wholly wet, and only the chunk's samples.
            if (published && ! skipRestingSlots)
            {
                savedSends = ctx.sends;
                // While rampAllOnes is set the flag stands in for the ramp's contents, so ones are
                // written out instead of copying the array.
                if (ctx.rampAllOnes)
                    savedRamp.fill (1.0f);
                else
                    savedRamp = ctx.sendRamp;
            }
            else if (published && running != nullptr && st.mixState != State::wet)
            {
                for (int k = 0; k < jv::rack::numSends; ++k)
                    std::copy (ctx.sends[(size_t) k].begin(), ctx.sends[(size_t) k].begin() + n, savedSends[(size_t) k].begin());
                if (ctx.rampAllOnes)
                    std::fill (savedRamp.begin(), savedRamp.begin() + n, 1.0f);
                else
                    std::copy (ctx.sendRamp.begin(), ctx.sendRamp.begin() + n, savedRamp.begin());
            }

            int unitLatency = 0;
            if (running != nullptr)
            {
                running->apply (*values);
                emptyMidi.clear();
                running->process (chunk, emptyMidi, jv::rack::unitTransport (hostTransport, heardLate, sampleRate));
                unitLatency = running->unitLatency();
            }
            // The wet path is topped up to the slot's latency: slot 256 and unit 200 add 56
            // samples. The clamp covers a unit that already reports more than the slot has been
            // given. With no unit running, the full latency is added.
            if (latency > 0)
                st.wetDelay.process (out, 2, n, std::clamp (latency - unitLatency, 0, maxLatency));
            heardLate -= latency;

            switch (st.mixState)
            {
                case State::dry:
                    if (! passThrough)
                        for (int ch = 0; ch < 2; ++ch)
                            std::copy (dry[ch], dry[ch] + n, out[ch]);
                    // The mix is read below only after Layers ran.
                    if (ctx.layersRan)
                        std::fill (mixOut.begin(), mixOut.begin() + n, 0.0f);
                    break;
                case State::wet:
                    if (ctx.layersRan)
                        std::fill (mixOut.begin(), mixOut.begin() + n, 1.0f);
                    break;
                default:
                    for (int i = 0; i < n; ++i)
                    {
                        // The mix moves per sample even when the audio passes through, or the slot
                        // would never reach its target and rest. With dry 0.2, wet 0.6 and m =
                        // 0.25 the output is 0.3.
                        st.mix.advance (1);
                        const auto m = st.mix.current;
                        mixOut[(size_t) i] = m;
                        if (! passThrough)
                            for (int ch = 0; ch < 2; ++ch)
                                out[ch][i] = dry[ch][i] + (out[ch][i] - dry[ch][i]) * m;
                    }
                    break;
            }

            if (ctx.layersRan)
            {
                const auto allOnes = std::all_of (mixOut.begin(), mixOut.begin() + n, [] (float m) { return m == 1.0f; });
                if (allOnes)
                    ctx.rampAllOnes = true;
                else
                {
                    auto any = false;
                    for (int i = 0; i < n; ++i)
                    {
                        const auto m = mixOut[(size_t) i];
                        for (int k = 0; k < jv::rack::numSends; ++k)
                        {
                            const auto before = published ? savedSends[(size_t) k][(size_t) i] : 0.0f;
                            auto& send = ctx.sends[(size_t) k][(size_t) i];
                            // The send fades between what earlier slots published and what this
                            // one wrote: before 0.8, new 0.4 and m = 0.25 give 0.7. With nothing
                            // published before, it fades from silence.
                            send = before * (1.0f - m) + send * m;
                        }
                        // The ramp tells how far sends are present at all. At m = 0.25 it stays 1
                        // over a full earlier ramp, but is 0.25 where nothing came before.
                        ctx.sendRamp[(size_t) i] = m + (1.0f - m) * (published ? savedRamp[(size_t) i] : 0.0f);
                        any = any || ctx.sendRamp[(size_t) i] > 0.0f;
                    }
                    ctx.sendsPublished = any;
                    ctx.rampAllOnes = false;
                }
            }
            else if (st.latency > 0)
            {
                auto& delay = sendDelays[(size_t) s];
                if (sendDelayLatency[(size_t) s] != st.latency)
                {
                    // What the delay holds was stored for another latency and would come out at
                    // the wrong time.
                    delay.clear();
                    sendDelayLatency[(size_t) s] = st.latency;
                }
                if (ctx.sendsPublished && ctx.rampAllOnes)
                    std::fill (ctx.sendRamp.begin(), ctx.sendRamp.begin() + n, 1.0f);
                if (! ctx.sendsPublished)
                {
                    for (auto& send : ctx.sends)
                        std::fill (send.begin(), send.begin() + n, 0.0f);
                    std::fill (ctx.sendRamp.begin(), ctx.sendRamp.begin() + n, 0.0f);
                }
                std::array<float*, jv::rack::numSends + 1> channels;
                for (int k = 0; k < jv::rack::numSends; ++k)
                    channels[(size_t) k] = ctx.sends[(size_t) k].data();
                channels[jv::rack::numSends] = ctx.sendRamp.data();
                // Before any publisher the sends are silence, and so is all a silent ring gives back:
                // the ramp of n zeros it was handed.
                auto stillSilent = false;
                if (! ctx.sendsPublished && skipRestingSlots)
                    stillSilent = delay.processSilence (channels.data(), (int) channels.size(), n, latency);
                else
                    delay.process (channels.data(), (int) channels.size(), n, latency);
                // Both flags are worked out again after the delay, which can still give back sends
                // from earlier chunks or hold back those just handed in.
                ctx.sendsPublished = ! stillSilent && std::any_of (ctx.sendRamp.begin(), ctx.sendRamp.begin() + n, [] (float r) { return r > 0.0f; });
                ctx.rampAllOnes = stillSilent ? n <= 0 : std::all_of (ctx.sendRamp.begin(), ctx.sendRamp.begin() + n, [] (float r) { return r >= 1.0f; });
            }

            // A slot that passes its input through cannot be the first to make it non-finite.
            const auto finite = passThrough || (allFinite (out[0], n) && allFinite (out[1], n));
            if (((slotResetMask >> s) & 1u) != 0 || ! finite)
            {
                // The bit stays set past this chunk, and while it is set the slot puts out silence
                // and is not skipped. Later slots get zeros in place of the bad samples.
                slotResetMask |= 1u << s;
                for (int ch = 0; ch < 2; ++ch)
                    std::fill (out[ch], out[ch] + n, 0.0f);
                ctx.sendsPublished = false;
                chunkAllFinite = false;
            }

            const auto bit = 1u << s;
            // Any fade, hold, latency or missing control interval keeps the slot awake, because
            // skipping it would freeze a countdown or ramp halfway.
            const auto atRest = st.processType == 0 && ! st.fadingFromPrevious && st.latency == 0 && st.holdCountdown == 0
                             && st.mixState == State::dry && st.mix.target == 0.0f && ! st.mix.moving() && st.controlInterval > 0;
            restingSlots = atRest ? restingSlots | bit : restingSlots & ~bit;
            settledSlots = st.controlsSettled && st.settledUnit == nullptr ? settledSlots | bit : settledSlots & ~bit;
            onFrameSlots = st.settledFrame == frameSerial ? onFrameSlots | bit : onFrameSlots & ~bit;
        }
        // Sends are good for this chunk only and must not be seen as published after the last
        // slot.
        ctx.sendsPublished = false;
    }();
}

//==============================================================================
void JovrinProcessor::updateRackLatency (int samples) noexcept
{
    // Empty slots at rest have no latency and ask for none: then only the quality can move it.
    constexpr auto allSlots = (1u << numSlots) - 1u;
    const auto allResting = skipRestingSlots && (restingSlots & frameEmptySlots) == allSlots;
    if (! allResting || latencyState != idle || requestedQuality != appliedQuality)
        updateSlotLatencies (allResting, samples);

    const auto reported = totalLatency();
    if (pendingReportedLatency.load() != reported)
    {
        pendingReportedLatency.store (reported);
        deferredWork.store (true);
    }
}

void JovrinProcessor::updateSlotLatencies (bool allResting, int samples) noexcept
{
    std::array<int, numSlots> latencies {};
    auto changed = requestedQuality != appliedQuality;
    for (int s = 0; s < (allResting ? 0 : numSlots); ++s)
    {
        const auto& st = slotStates[(size_t) s];
        const auto type = frame.types[(size_t) s];
        // While an old unit fades out its latency still counts, so the slot's delays are not
        // changed under its sound.
        const auto sounding = st.processType > 0 && st.processType != type && st.mix.current > 0.0f ? st.processType : type;
        if (auto* u = usableUnit (s, sounding))
            latencies[(size_t) s] = std::clamp (u->unitLatency(), 0, maxLatency);
        changed = changed || latencies[(size_t) s] != st.latency;
    }

    // With a primed guard, a change goes from idle through fadingOut to holding and back.
    // moveWaiting falls to the default, as moveGate alone leads out of it.
    switch (latencyState)
    {
        case idle:
            if (changed)
            {
                if (guard.isPrimed())
                {
                    guard.setTarget (0.0f);
                    latencyState = fadingOut;
                }
                else
                {
                    // An unprimed guard needs no fade, so the change takes effect at once and the
                    // state stays idle.
                    applyLatencies (latencies);
                    hold = 0;
                }
            }
            break;
        case fadingOut:
            if (guard.target() <= 0.0f && guard.currentGain() <= 0.0f)
            {
                applyLatencies (latencies);
                latencyState = holding;
            }
            break;
        case holding:
            // The output is already silent, so a further change needs no new fade; it just sets
            // the hold afresh.
            if (changed)
                applyLatencies (latencies);
            // A hold of 544 samples, from a total of 480 and a frame of 64, lasts nine calls of 64
            // before the guard rises.
            hold -= samples;
            if (hold <= 0)
            {
                guard.setTarget (1.0f);
                latencyState = idle;
            }
            break;
        default:
            break;
    }

}

void JovrinProcessor::applyLatencies (const std::array<int, numSlots>& latencies) noexcept
{
    auto anySlot = false;
    int total = 0;
    for (int s = 0; s < numSlots; ++s)
    {
        auto& st = slotStates[(size_t) s];
        if (latencies[(size_t) s] != st.latency)
        {
            st.dryDelay.clear();
            st.wetDelay.clear();
            st.latency = latencies[(size_t) s];
            restingSlots &= ~(1u << s);
            anySlot = true;
        }
        // The slots run in series, so their latencies add up, including those that did not change.
        total += st.latency;
    }
    totalRackLatency.store (total);

    const auto slotHold = anySlot ? total + frameLength : 0;
    if (requestedQuality == appliedQuality)
        hold = slotHold;
    else
    {
        applyQuality (requestedQuality);
        // Both waits run at the same time, so the longer one covers the other.
        hold = std::max (limiterLookahead + frameLength, slotHold);
    }
}

void JovrinProcessor::prepareTypesIn (const juce::ValueTree& snapshot)
{
    // Units are prepared from a snapshot only once the processor itself is prepared.
    if (prepared.load())
        prepareTypesOf (snapshot);
}

void JovrinProcessor::prepareTypesOf (const juce::ValueTree& snapshot)
{
    for (int s = 0; s < numSlots; ++s)
    {
        const auto child = snapshot.getChildWithProperty ("id", jv::rack::slotId (s, "type"));
        // A missing value counts as type 0, while a slot with no entry in the snapshot is left as
        // it is.
        if (child.isValid())
            prepareUnit (s, std::clamp ((int) child.getProperty ("value", 0), 0, 16));
    }
}
