#pragma once

#include <array>
#include <cstddef>
#include <vector>

// Four-times up-sampling of two channels through two half-band equiripple FIR
// stages: the filters, the delay and, sample for sample, the output of
// juce::dsp::Oversampling<float> with two such stages at maximum quality
// (its processSamplesUp). The filters are designed by JUCE's FilterDesign
// with the widths and attenuations that class gives its stages; only the
// evaluation differs. JUCE keeps one serial sum per output and shifts its
// whole state every sample; here a run of consecutive outputs is summed in
// the lanes of a SIMD register over a linear history, each lane adding its
// terms in JUCE's order, so that the results are the same floats.
class HalfBandUpsampler
{
public:
    static constexpr int numChannels = 2;
    static constexpr int factor = 4;

    // The widest kernel the processor runs (AVX where it has it), or the
    // baseline every build has (SSE2 on x86-64, plain loops elsewhere). They
    // give the same floats; the choice is there so that both can be tested.
    enum class Kernel
    {
        widest,
        baseline
    };

    // Designs the filters and sizes every buffer for blocks of up to
    // maxBlock samples; allocates. Starts from silence.
    void prepare(int maxBlock, Kernel kernel = Kernel::widest);
    void reset() noexcept;

    // Up-samples numSamples (at most maxBlock) of each channel; output(ch)
    // then holds factor x numSamples samples, until the next call.
    void process(const float* left, const float* right, int numSamples) noexcept;
    const float* output(int channel) const noexcept { return outputs[(std::size_t) channel].data(); }
    float* output(int channel) noexcept { return outputs[(std::size_t) channel].data(); }

private:
    // One 2x stage. A half-band filter of 4n + 3 taps has zeros at every odd
    // tap but the centre, and is symmetric: an even output is the sum of
    // n + 1 products (x[older] + x[newer]) x tap, the odd output the input of
    // n samples before times the centre tap.
    struct Stage
    {
        std::vector<float> pairTaps; // taps 0, 2, ... 2n, the order they are summed in
        float centreTap = 0.5f;
        int historyLength = 0;       // 2n + 1 past inputs
        void (*filter)(const float* x, int numInput, const float* pairTaps, int numPairTaps, float centreTap,
                       float* out) noexcept = nullptr;
        // Per channel: the doubled past inputs, then room for a block.
        std::array<std::vector<float>, numChannels> inputs;

        void design(float normalisedTransitionWidth, float stopbandDb);
        void prepare(int maxInput);
        void reset() noexcept;
        // Where the next block of a channel is written before run().
        float* blockInput(int channel) noexcept { return inputs[(std::size_t) channel].data() + historyLength; }
        // Filters the numInput samples at blockInput(channel) into 2 x
        // numInput outputs, and keeps what the next block needs of them.
        void run(int channel, int numInput, float* out) noexcept;
    };

    Stage first, second;
    std::array<std::vector<float>, numChannels> outputs;
};
