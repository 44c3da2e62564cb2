#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>

// log10f and powf (10, x) inline, giving the very floats the system's libm gives on a CPU with FMA:
// its logf and exp2 tables and polynomials, fused where it fuses, and the float log10 around logf.
// The detectors call them per sample, where the libm calls were most of their cost. Products the
// libm rounds before adding are pinned, so no compiler fuses them.
namespace jv::decibels
{
/** True where the CPU has FMA and the inline forms gave the libm's floats over a sweep of inputs;
    else callers stay on std::log10 and std::pow. The first call sweeps: call it from prepare. */
bool inlineMatchesLibm() noexcept;

namespace detail
{
inline constexpr double logTable[16][2] = {
    { 0x1.661ec79f8f3bep+0, -0x1.57bf7808caadep-2 },
    { 0x1.571ed4aaf883dp+0, -0x1.2bef0a7c06ddbp-2 },
    { 0x1.49539f0f010b0p+0, -0x1.01eae7f513a67p-2 },
    { 0x1.3c995b0b80385p+0, -0x1.b31d8a68224e9p-3 },
    { 0x1.30d190c8864a5p+0, -0x1.6574f0ac07758p-3 },
    { 0x1.25e227b0b8ea0p+0, -0x1.1aa2bc79c8100p-3 },
    { 0x1.1bb4a4a1a343fp+0, -0x1.a4e76ce8c0e5ep-4 },
    { 0x1.12358f08ae5bap+0, -0x1.1973c5a611cccp-4 },
    { 0x1.0953f419900a7p+0, -0x1.252f438e10c1ep-5 },
    { 0x1.0000000000000p+0, 0x0.0p+0 },
    { 0x1.e608cfd9a47acp-1, 0x1.aa5aa5df25984p-5 },
    { 0x1.ca4b31f026aa0p-1, 0x1.c5e53aa362eb4p-4 },
    { 0x1.b2036576afce6p-1, 0x1.526e57720db08p-3 },
    { 0x1.9c2d163a1aa2dp-1, 0x1.bc2860d224770p-3 },
    { 0x1.886e6037841edp-1, 0x1.1058bc8a07ee1p-2 },
    { 0x1.767dcf5534862p-1, 0x1.4043057b6ee09p-2 },
};
inline constexpr double log2Table[16][2] = {
    { 0x1.661ec79f8f3bep+0, -0x1.efec65b963019p-2 },
    { 0x1.571ed4aaf883dp+0, -0x1.b0b6832d4fca4p-2 },
    { 0x1.49539f0f010b0p+0, -0x1.7418b0a1fb77bp-2 },
    { 0x1.3c995b0b80385p+0, -0x1.39de91a6dcf7bp-2 },
    { 0x1.30d190c8864a5p+0, -0x1.01d9bf3f2b631p-2 },
    { 0x1.25e227b0b8ea0p+0, -0x1.97c1d1b3b7af0p-3 },
    { 0x1.1bb4a4a1a343fp+0, -0x1.2f9e393af3c9fp-3 },
    { 0x1.12358f08ae5bap+0, -0x1.960cbbf788d5cp-4 },
    { 0x1.0953f419900a7p+0, -0x1.a6f9db6475fcep-5 },
    { 0x1.0000000000000p+0, 0x0.0p+0 },
    { 0x1.e608cfd9a47acp-1, 0x1.338ca9f24f53dp-4 },
    { 0x1.ca4b31f026aa0p-1, 0x1.476a9543891bap-3 },
    { 0x1.b2036576afce6p-1, 0x1.e840b4ac4e4d2p-3 },
    { 0x1.9c2d163a1aa2dp-1, 0x1.40645f0c6651cp-2 },
    { 0x1.886e6037841edp-1, 0x1.88e9c2c1b9ff8p-2 },
    { 0x1.767dcf5534862p-1, 0x1.ce0a44eb17bccp-2 },
};
inline constexpr double log2Poly[5] = { 0x1.27616c9496e0bp-2, -0x1.71969a075c67ap-2, 0x1.ec70a6ca7baddp-2, -0x1.7154748bef6c8p-1, 0x1.71547652ab82bp+0 };
inline constexpr std::uint64_t exp2Table[32] = {
    0x3ff0000000000000u, 0x3fefd9b0d3158574u, 0x3fefb5586cf9890fu, 0x3fef9301d0125b51u,
    0x3fef72b83c7d517bu, 0x3fef54873168b9aau, 0x3fef387a6e756238u, 0x3fef1e9df51fdee1u,
    0x3fef06fe0a31b715u, 0x3feef1a7373aa9cbu, 0x3feedea64c123422u, 0x3feece086061892du,
    0x3feebfdad5362a27u, 0x3feeb42b569d4f82u, 0x3feeab07dd485429u, 0x3feea47eb03a5585u,
    0x3feea09e667f3bcdu, 0x3fee9f75e8ec5f74u, 0x3feea11473eb0187u, 0x3feea589994cce13u,
    0x3feeace5422aa0dbu, 0x3feeb737b0cdc5e5u, 0x3feec49182a3f090u, 0x3feed503b23e255du,
    0x3feee89f995ad3adu, 0x3feeff76f2fb5e47u, 0x3fef199bdd85529cu, 0x3fef3720dcef9069u,
    0x3fef5818dcfba487u, 0x3fef7c97337b9b5fu, 0x3fefa4afa2a490dau, 0x3fefd0765b6e4540u,
};
inline constexpr double exp2Shift = 0x1.8p+47;
inline constexpr double exp2Poly[3] = { 0x1.c6af84b912394p-5, 0x1.ebfce50fac4f3p-3, 0x1.62e42ff0c52d6p-1 };

inline std::uint32_t bitsOf (float x) noexcept { std::uint32_t u; std::memcpy (&u, &x, 4); return u; }
inline float floatOf (std::uint32_t u) noexcept { float x; std::memcpy (&x, &u, 4); return x; }
inline std::uint64_t bitsOf (double x) noexcept { std::uint64_t u; std::memcpy (&u, &x, 8); return u; }
inline double doubleOf (std::uint64_t u) noexcept { double x; std::memcpy (&x, &u, 8); return x; }

/** The value, rounded, in a register: nothing after it can fuse it into a multiply-add. */
template <typename T>
inline T rounded (T v) noexcept
{
    asm ("" : "+x" (v));
    return v;
}

/** logf of a normal positive float. */
[[gnu::target ("fma")]] inline float logNormal (float x) noexcept
{
    const auto ix = bitsOf (x);
    const auto tmp = ix - 0x3f330000u;
    const auto i = (int) ((tmp >> 19) % 16);
    const auto k = (std::int32_t) tmp >> 23;
    const auto z = (double) floatOf (ix - (tmp & 0xff800000u));
    const auto r = __builtin_fma (z, logTable[i][0], -1.0);
    const auto y0 = __builtin_fma ((double) k, 0x1.62e42fefa39efp-1, logTable[i][1]);
    const auto r2 = r * r;
    auto y = __builtin_fma (0x1.5575b0be00b6ap-2, r, -0x1.ffffef20a4123p-2);
    y = __builtin_fma (-0x1.00ea348b88334p-2, r2, y);
    return (float) __builtin_fma (y, r2, y0 + r);
}

/** log2 of a normal positive float as powf takes it, in double. */
[[gnu::target ("fma")]] inline double log2Normal (std::uint32_t ix) noexcept
{
    const auto tmp = ix - 0x3f330000u;
    const auto i = (int) ((tmp >> 19) % 16);
    const auto top = tmp & 0xff800000u;
    const auto z = (double) floatOf (ix - top);
    const auto r = __builtin_fma (z, log2Table[i][0], -1.0);
    const auto y0 = log2Table[i][1] + (double) ((std::int32_t) top >> 23);
    const auto r2 = r * r;
    const auto y = __builtin_fma (log2Poly[0], r, log2Poly[1]);
    const auto p = __builtin_fma (log2Poly[2], r, log2Poly[3]);
    const auto q = __builtin_fma (p, r2, __builtin_fma (log2Poly[4], r, y0));
    return __builtin_fma (y, r2 * r2, q);
}

/** log2Normal of 10, the constant powf (10, y) multiplies y by. */
inline constexpr double log2Ten = 0x1.a934f0979b22dp+1;
} // namespace detail

/** std::log10 (x). */
[[gnu::target ("fma")]] inline float log10 (float x) noexcept
{
    using namespace detail;
    auto hx = (std::int32_t) bitsOf (x);
    if (! (hx >= 0x00800000 && hx < 0x7f800000))
        return std::log10 (x);
    if (hx == 0x3f800000)
        return 0.0f;
    const auto k = (hx >> 23) - 127;
    const auto i = (int) (((std::uint32_t) k & 0x80000000u) >> 31);
    hx = (hx & 0x007fffff) | ((0x7f - i) << 23);
    const auto y = (float) (k + i);
    const auto z = rounded (y * 7.9034151668e-07f) + rounded (4.3429449201e-01f * logNormal (floatOf ((std::uint32_t) hx)));
    return z + rounded (y * 3.0102920532e-01f);
}

/** std::pow (10.0f, y). */
[[gnu::target ("fma")]] inline float pow10 (float y) noexcept
{
    using namespace detail;
    const auto xd = rounded ((double) y * log2Ten);
    // Zero, infinities, NaN and results near overflow or underflow take the library's own path.
    if (y == 0.0f || ! ((bitsOf (xd) >> 47 & 0xffff) < (bitsOf (126.0) >> 47)))
        return std::pow (10.0f, y);
    auto kd = xd + exp2Shift;
    const auto ki = bitsOf (kd);
    kd -= exp2Shift;
    const auto r = xd - kd;
    const auto s = doubleOf (exp2Table[ki % 32] + (ki << 47));
    const auto z = __builtin_fma (exp2Poly[0], r, exp2Poly[1]);
    const auto v = __builtin_fma (z, r * r, __builtin_fma (exp2Poly[2], r, 1.0));
    return (float) (v * s);
}
} // namespace jv::decibels
