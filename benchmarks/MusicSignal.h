#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

// Deterministic music-like stereo material for timing: a few harmonics with
// a slow swell, quiet and loud passages, transients and noise, so that both
// stages and every branch of the limiter are exercised.
struct MusicSignal
{
    std::vector<float> left, right;

    MusicSignal(double rate, double seconds)
    {
        const auto n = (size_t) (rate * seconds);
        left.resize(n);
        right.resize(n);
        std::uint32_t noise = 12345;
        const double twoPi = 6.283185307179586;
        for (size_t i = 0; i < n; ++i)
        {
            const double t = (double) i / rate;
            const double bar = std::fmod(t, 4.0);
            const double level = bar < 1.0 ? 0.02 : (bar < 3.0 ? 0.5 : 1.2); // quiet, normal, hot
            const double beat = std::exp(-8.0 * std::fmod(t, 0.5));          // a transient every 500 ms
            noise = noise * 1664525u + 1013904223u;
            const double white = ((double) (noise >> 8) / 16777216.0 - 0.5) * 0.1;
            const double tone = 0.5 * std::sin(twoPi * 110.0 * t) + 0.25 * std::sin(twoPi * 220.0 * t + 0.3)
                                + 0.15 * std::sin(twoPi * 3520.0 * t) + 0.1 * std::sin(twoPi * 11000.0 * t);
            left[i] = (float) (level * (tone * (0.6 + 0.4 * beat) + white));
            right[i] = (float) (level * (0.9 * tone * (0.6 + 0.4 * beat) - white));
        }
    }
};
