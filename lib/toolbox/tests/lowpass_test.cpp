/*
 * Checks that the filter returns alpha * previous + (1 - alpha) * input, first on single values
 * and then by feeding the output back in.
 */
#include <gtest/gtest.h>
#include <toolbox/lowpass.h>

#include <cmath>

namespace {

TEST(LowPass, WeighsThePreviousOutputByAlpha) {
    struct Case {
        float input, prev, alpha, output;
    };
    // With alpha 0.25 the result is 0.25 * 4 + 0.75 * 8 = 7.
    const Case cases[] = {
        {8.0f, 4.0f, 0.0f, 8.0f},   // no filtering
        {8.0f, 4.0f, 1.0f, 4.0f},   // frozen
        {8.0f, 4.0f, 0.25f, 7.0f},
        {8.0f, 4.0f, 0.75f, 5.0f},
        {-2.0f, 2.0f, 0.5f, 0.0f},
    };
    for(const auto& c : cases) {
        EXPECT_FLOAT_EQ(dsp_low_pass(c.input, c.prev, c.alpha), c.output)
            << c.input << " " << c.prev << " " << c.alpha;
    }
}

TEST(LowPass, StepResponseApproachesTheInput) {
    float output = 0.0f;
    for(int n = 1; n <= 50; n++) {
        // The distance to the input shrinks by a factor of 0.9 per step, so the output is 0.1,
        // then 0.19. The tolerance allows for rounding that adds up.
        output = dsp_low_pass(1.0f, output, 0.9f);
        EXPECT_NEAR(output, 1.0f - std::pow(0.9f, static_cast<float>(n)), 1e-5f) << "step " << n;
    }
}

}  // namespace
