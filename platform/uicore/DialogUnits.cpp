/*
 * Converts dialog units to pixels through MulDiv, using base units worked out from font
 * measurements.
 */
#include "platform/uicore/DialogUnits.h"

#include <climits>
#include <cstdint>

int MulDiv(int number, int numerator, int denominator) {
    if (denominator == 0) {
        return -1;
    }
    const std::int64_t product = static_cast<std::int64_t>(number) * numerator;
    // Works on magnitudes so that halves round away from zero: 7 * 6 / 4 gives (42 + 2) / 4 = 11,
    // and -7 gives -11.
    std::int64_t magnitude = product < 0 ? -product : product;
    const std::int64_t divisor = denominator < 0 ? -static_cast<std::int64_t>(denominator)
                                                 : static_cast<std::int64_t>(denominator);
    magnitude = (magnitude + divisor / 2) / divisor;
    const bool negative = (product < 0) != (denominator < 0);
    const std::int64_t result = negative ? -magnitude : magnitude;
    if (result > INT_MAX || result < INT_MIN) {
        return -1;
    }
    return static_cast<int>(result);
}

CDialogBaseUnits BaseUnitsFromMetrics(int lettersAdvance, int height) {
    // Halves round up: 338 / 26 = 13, and (13 + 1) / 2 = 7.
    return {(lettersAdvance / 26 + 1) / 2, height};
}

int DialogUnitsToPixelsX(int x, const CDialogBaseUnits& units) {
    return MulDiv(x, units.cx, 4);
}

int DialogUnitsToPixelsY(int y, const CDialogBaseUnits& units) {
    return MulDiv(y, units.cy, 8);
}
