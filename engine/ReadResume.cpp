#include "engine/ReadResume.h"

#include "data/SystemRec.h"

namespace {

int RingDistance(int from, int to) {
    return ((to - from) % kEventRingSize + kEventRingSize) % kEventRingSize;
}

} // namespace

std::uint16_t ResumeReadIndex(std::uint16_t stored, std::uint16_t ctrlIn, std::uint16_t ctrlOut) {
    if (stored >= kEventRingSize || ctrlIn >= kEventRingSize || ctrlOut >= kEventRingSize)
        return ctrlOut;
    const int behind = RingDistance(stored, ctrlOut);
    // Entries from ctrlIn up to ctrlOut have been read and not yet written over.
    const int kept = ctrlIn == ctrlOut ? kEventRingSize : RingDistance(ctrlIn, ctrlOut);
    if (behind == 0 || behind > kResumeWindow || behind > kept)
        return ctrlOut;
    return stored;
}
