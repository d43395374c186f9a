/*
 * Answers which fast forms may run by combining the detected processor features with two run-time
 * switches, both on at start.
 */
#include "jpeg/codec_forms.h"

#include "platform/processor_features.h"

namespace glimpy::avx2 {

namespace {
bool enabled = true;
bool avx512Enabled = true;
}  // namespace

bool Available() {
    const platform::ProcessorFeatures& has = platform::Processor();
    return has.avx2 && has.bmi2 && enabled;
}

void SetEnabled(bool on) {
    enabled = on;
}

bool Avx512Available() {
    // AVX-512 also needs the AVX2 answer.
    return platform::Processor().avx512 && avx512Enabled && Available();
}

void SetAvx512Enabled(bool on) {
    avx512Enabled = on;
}

}  // namespace glimpy::avx2
