/*
 * Reads the steady clock in whole microseconds, unaffected by changes to the wall clock.
 */
#include "bx/timer.h"

#include <chrono>

namespace bx {

int64_t getHPCounter() {
    using namespace std::chrono;
    return duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
}

int64_t getHPFrequency() {
    return 1000000;
}

} // namespace bx
